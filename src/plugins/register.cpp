/*
 * Binds command names to the plugin workspace functions and to the audio engine, so a call by name
 * reaches them with its arguments. register_plugin_commands is the entry point; it fills the table
 * it is given in two groups and keeps no state itself. In each entry the arg list follows the
 * order of the handler's parameters and gives the name under which each value arrives.
 */
#include "plugins/register.hpp"

#include "app/command_args.hpp"
#include "app/commands.hpp"
#include "plugins/audio_io.hpp"
#include "plugins/plugins.hpp"

namespace korvane {

namespace {

void register_plugin_workspace_commands(CommandTable& table) {
  table.add_calling("read_dir_files", read_dir_files, arg<std::string>("dir"));
  table.add_calling("plugin_list_installed", plugin_list_installed);
  table.add_calling("plugin_workspace_path", plugin_workspace_path, arg<std::string>("pluginId"));
  table.add_calling("master_workspace_path", master_workspace_path);
  // It reads up to a few megabytes of files: off the dispatch thread, so that the
  // window's other calls are answered meanwhile.
  table.add_pool(
      "plugin_export_files", internal_error_prefix,
      [](const std::string& plugin_id, const std::vector<std::string>& leave_out) {
        return plugin_export_files(plugin_id, leave_out);
      },
      arg<std::string>("pluginId"), arg<std::vector<std::string>>("leaveOut"));
  // Both maps have the same type, so a swap would compile. Their order matters: `templates` files
  // are rewritten on each call, `data` files only when absent, so swapped maps would overwrite the
  // data.
  table.add_calling("plugin_ensure_workspace", plugin_ensure_workspace, arg<std::string>("pluginId"),
                    arg<StringMap>("templates"), arg<StringMap>("data"));
  table.add_calling("write_plugin_file_b64", write_plugin_file_b64, arg<std::string>("path"),
                    arg<std::string>("data"));
  table.add_calling("plugin_uninstall", plugin_uninstall, arg<std::string>("pluginId"));
  table.add_calling("plugin_delete_file", plugin_delete_file, arg<std::string>("pluginId"),
                    arg<std::string>("file"));
  table.add_calling("plugin_rename_file", plugin_rename_file, arg<std::string>("from"),
                    arg<std::string>("to"));
}

void register_audio_commands(CommandTable& table) {
  // The engine is fetched inside each lambda, when the command runs, so filling the table does not
  // touch it.
  table.add_calling("audio_input_devices", [] { return audio_engine().input_devices(); });
  table.add_calling(
      "audio_start",
      [](const std::optional<std::string>& device, uint32_t buffer_frames) {
        return audio_engine().start(device, buffer_frames);
      },
      arg<std::optional<std::string>>("device"), arg<uint32_t>("bufferFrames"));
  table.add_calling("audio_stop", [] { audio_engine().stop(); });
  table.add_calling(
      "audio_set_monitor", [](bool on) { audio_engine().set_monitor(on); }, arg<bool>("on"));
  table.add_calling(
      "audio_set_gain", [](float gain) { audio_engine().set_gain(gain); }, arg<float>("gain"));
  table.add_calling("audio_level", [] { return audio_engine().level(); });
  table.add_calling("audio_rec_start", [] { audio_engine().rec_start(); });
  // The path comes with the stop, not with audio_rec_start, which takes no arguments.
  table.add_calling(
      "audio_rec_stop", [](const std::string& path) { return audio_engine().rec_stop(path); },
      arg<std::string>("path"));
}

}  // namespace

void register_plugin_commands(CommandTable& table) {
  register_plugin_workspace_commands(table);
  register_audio_commands(table);
}

}  // namespace korvane
