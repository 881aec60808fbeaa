/*
 * Fills the command table with the workspace commands, each given as a name, a function and one
 * arg per parameter, which carries that parameter's type and key. register_workspace_commands
 * calls one helper per group, and the helpers only add entries; the file, plugin, canvas, git and
 * audio functions behind them run later, when a command is called. The args pair with the
 * function's parameters by position, so both lists must keep the same order and types. Entries go
 * in through add_calling or add_pool, and add_pool also takes an error prefix.
 */
#include "workspace/register.hpp"

#include "app/command_args.hpp"
#include "app/commands.hpp"
#include "workspace/audio_io.hpp"
#include "workspace/canvas.hpp"
#include "workspace/file_access.hpp"
#include "workspace/git_panel.hpp"
#include "workspace/plugins.hpp"

namespace korvane {

namespace {

void register_file_commands(CommandTable& table) {
  table.add_calling("read_text_file", read_text_file, arg<std::string>("path"));
  // Path and contents are both strings, so swapping them in just one of the two lists would still
  // compile and would use the text as the path.
  table.add_calling(
      "write_text_file",
      [](const std::string& path, const std::string& contents) {
        return write_text_file(path, contents);
      },
      arg<std::string>("path"), arg<std::string>("contents"));
  table.add_calling(
      "read_dir",
      [](const std::string& path) { return read_dir(path); },
      arg<std::string>("path"));
  table.add_calling("create_dir", create_dir, arg<std::string>("path"));
  table.add_calling("read_image_data_url", read_image_data_url, arg<std::string>("path"));
  // Uses its own "join error: " prefix, where the git commands share internal_error_prefix. The
  // lambda's return type is spelled out because its two returns have different types, which cannot
  // be deduced.
  table.add_pool(
      "read_file_data_url", "join error: ",
      [](const std::string& path) -> Result<RecordText<FileDataUrl>> {
        auto file = read_file_data_url(path);
        // A failed read ends here with its own error; only a file that was read goes on to be
        // converted.
        if (!file) return fail(file.error());
        return file_data_url_text(std::move(*file));
      },
      arg<std::string>("path"));
  table.add_calling(
      "open_url", [](const std::string& url) { return open_url(url); }, arg<std::string>("url"));
}

void register_plugin_commands(CommandTable& table) {
  table.add_calling("read_dir_files", read_dir_files, arg<std::string>("dir"));
  table.add_calling("plugin_list_installed", plugin_list_installed);
  table.add_calling("plugin_workspace_path", plugin_workspace_path, arg<std::string>("pluginId"));
  table.add_calling("master_workspace_path", master_workspace_path);
  // The quoted keys are what callers must send, so renaming one breaks them even though the C++
  // side still compiles.
  table.add_calling("plugin_ensure_workspace", plugin_ensure_workspace,
                    arg<std::string>("pluginId"), arg<StringMap>("templates"),
                    arg<StringMap>("data"));
  table.add_calling("write_plugin_file_b64", write_plugin_file_b64, arg<std::string>("path"),
                    arg<std::string>("data"));
  table.add_calling("plugin_uninstall", plugin_uninstall, arg<std::string>("pluginId"));
  table.add_calling("plugin_delete_file", plugin_delete_file, arg<std::string>("pluginId"),
                    arg<std::string>("file"));
  table.add_calling("plugin_rename_file", plugin_rename_file, arg<std::string>("from"),
                    arg<std::string>("to"));
}

void register_canvas_commands(CommandTable& table) {
  // canvases_dir() is called inside each canvas lambda, so the folder is looked up anew on every
  // call and not fixed at registration. Title and session label are optionals, while the path is a
  // plain string.
  table.add_calling(
      "canvas_save",
      [](const std::string& path, const std::optional<std::string>& title,
         const std::optional<std::string>& session_label) {
        return canvas_save(canvases_dir(), path, title, session_label);
      },
      arg<std::string>("path"), arg<std::optional<std::string>>("title"),
      arg<std::optional<std::string>>("sessionLabel"));
  table.add_calling("canvas_list", [] { return canvas_list(canvases_dir()); });
  table.add_calling(
      "canvas_delete", [](const std::string& id) { return canvas_delete(canvases_dir(), id); },
      arg<std::string>("id"));
  table.add_calling("canvas_template_path", [] { return canvas_template_path(canvases_dir()); });
}

// Every git command takes cwd first, so none of them relies on a current repository kept between
// calls here.
void register_git_commands(CommandTable& table) {
  table.add_pool(
      "git_info", internal_error_prefix,
      [](const std::string& cwd) { return git_info(cwd); },
      arg<std::string>("cwd"));
  table.add_pool(
      "git_status_files", internal_error_prefix,
      [](const std::string& cwd) { return git_status_files(cwd); },
      arg<std::string>("cwd"));
  table.add_pool(
      "git_add", internal_error_prefix,
      [](const std::string& cwd, const std::vector<std::string>& paths) {
        return git_add(cwd, paths);
      },
      arg<std::string>("cwd"), arg<std::vector<std::string>>("paths"));
  table.add_pool(
      "git_reset", internal_error_prefix,
      [](const std::string& cwd, const std::vector<std::string>& paths) {
        return git_reset(cwd, paths);
      },
      arg<std::string>("cwd"), arg<std::vector<std::string>>("paths"));
  table.add_pool(
      "git_commit", internal_error_prefix,
      [](const std::string& cwd, const std::string& message) { return git_commit(cwd, message); },
      arg<std::string>("cwd"), arg<std::string>("message"));
  table.add_pool(
      "git_checkout", internal_error_prefix,
      [](const std::string& cwd, const std::string& branch) { return git_checkout(cwd, branch); },
      arg<std::string>("cwd"), arg<std::string>("branch"));
}

void register_audio_commands(CommandTable& table) {
  // The audio lambdas fetch audio_engine() when they run, so registering the commands does not
  // touch the engine.
  table.add_calling("audio_input_devices", [] { return audio_engine().input_devices(); });
  table.add_calling(
      "audio_start",
      [](const std::optional<std::string>& device, uint32_t buffer_frames) {
        return audio_engine().start(device, buffer_frames);
      },
      arg<std::optional<std::string>>("device"), arg<uint32_t>("bufferFrames"));
  // Without a return the command yields no value; starting, reading the level and stopping a
  // recording do pass the engine's result on.
  table.add_calling("audio_stop", [] { audio_engine().stop(); });
  table.add_calling(
      "audio_set_monitor", [](bool on) { audio_engine().set_monitor(on); }, arg<bool>("on"));
  // The gain is handed over as received: a 9 is still 9 at this point.
  table.add_calling(
      "audio_set_gain", [](float gain) { audio_engine().set_gain(gain); }, arg<float>("gain"));
  table.add_calling("audio_level", [] { return audio_engine().level(); });
  table.add_calling("audio_rec_start", [] { audio_engine().rec_start(); });
  table.add_calling(
      "audio_rec_stop", [](const std::string& path) { return audio_engine().rec_stop(path); },
      arg<std::string>("path"));
}

}  // namespace

void register_workspace_commands(CommandTable& table) {
  register_file_commands(table);
  register_plugin_commands(table);
  register_canvas_commands(table);
  register_git_commands(table);
  register_audio_commands(table);
}

}  // namespace korvane
