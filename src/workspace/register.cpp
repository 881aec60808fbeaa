#include "workspace/register.hpp"

#include <mutex>

#include "app/command_args.hpp"
#include "app/commands.hpp"
#include "workspace/audio_io.hpp"
#include "workspace/canvas.hpp"
#include "workspace/file_access.hpp"
#include "workspace/plugins.hpp"

namespace korvane {

namespace {

void register_file_commands(CommandTable& table) {
  table.add_calling("read_text_file", read_text_file, arg<std::string>("path"));
  table.add_calling(
      "write_text_file",
      [](const std::string& path, const std::string& contents) {
        return write_text_file(path, contents);
      },
      arg<std::string>("path"), arg<std::string>("contents"));
  table.add_calling(
      "read_dir",
      [](const std::string& path) -> Result<JsonText> {
        auto items = read_dir(path);
        if (!items) return fail(items.error());
        return JsonText{dir_list_text(*items)};
      },
      arg<std::string>("path"));
  table.add_calling("create_dir", create_dir, arg<std::string>("path"));
  table.add_calling("read_image_data_url", read_image_data_url, arg<std::string>("path"));
  table.add_pool(
      "read_file_data_url", "join error: ",
      [](const std::string& path) -> Result<JsonText> {
        auto file = read_file_data_url(path);
        if (!file) return fail(file.error());
        return JsonText{file_data_url_text(std::move(*file))};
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
  table.add_calling(
      "canvas_save",
      [](const std::string& path, const std::optional<std::string>& title,
         const std::optional<std::string>& session_label) -> Result<JsonText> {
        auto saved = canvas_save(canvases_dir(), path, title, session_label);
        if (!saved) return fail(saved.error());
        return JsonText{canvas_meta_text(*saved)};
      },
      arg<std::string>("path"), arg<std::optional<std::string>>("title"),
      arg<std::optional<std::string>>("sessionLabel"));
  table.add_calling("canvas_list",
                    [] { return JsonText{canvas_list_text(canvas_list(canvases_dir()))}; });
  table.add_calling(
      "canvas_delete", [](const std::string& id) { return canvas_delete(canvases_dir(), id); },
      arg<std::string>("id"));
  table.add_calling("canvas_template_path", [] { return canvas_template_path(canvases_dir()); });
}

}  // namespace

void register_workspace_commands(CommandTable& table) {
  register_file_commands(table);
  register_plugin_commands(table);
  register_canvas_commands(table);
  table.add_calling(
      "audio_set_gain",
      [](float gain) {
        auto& state = audio_state();
        std::lock_guard lock(state.lock);
        state.shared.gain = clamp_gain(gain);
      },
      arg<float>("gain"));
  table.add_calling("audio_level", [] {
    auto& state = audio_state();
    std::lock_guard lock(state.lock);
    return state.shared.level;
  });
}

}  // namespace korvane
