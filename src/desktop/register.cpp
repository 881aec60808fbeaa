/*
 * Binds the desktop functions to the command names that the interface calls. Most entries are thin
 * lambdas that supply the temporary directory or leave the OCR settings at their defaults; the two
 * image-taking commands have helpers here that add a preview. Failures of those helpers are passed
 * on as texts.
 */
#include "desktop/register.hpp"

#include "app/commands.hpp"
#include "desktop/capture.hpp"
#include "desktop/matching.hpp"
#include "desktop/ocr.hpp"
#include "desktop/permissions.hpp"
#include "desktop/templates.hpp"
#include "platform/paths.hpp"

namespace korvane {
namespace {

// Previews that cross to the interface are at most this wide.
constexpr uint32_t preview_width = 1000;

// The clipboard image has to be written to the path before the preview can be read back from it.
// Width and height are those reported by clipboard_image_to, not those of the preview.
Result<nlohmann::json> read_clipboard_with_preview() {
  std::string path = temp_dir_text() + "/korvane_vision_clip.png";
  auto size = clipboard_image_to(path);
  if (!size) return fail(size.error());
  auto preview = preview_data_url(path, preview_width);
  if (!preview) return fail(preview.error());
  return nlohmann::json{
      {"height", size->second}, {"path", path}, {"preview", *preview}, {"width", size->first}};
}

Result<nlohmann::json> capture_with_preview() {
  auto info = capture_interactive();
  if (!info) return fail(info.error());
  // An answer without a path string is passed on unchanged, with no preview and no error.
  if (info->is_object() && info->contains("path") && (*info)["path"].is_string()) {
    auto preview = preview_data_url((*info)["path"].get<std::string>(), preview_width);
    if (!preview) return fail(preview.error());
    (*info)["preview"] = *preview;
  }
  return info;
}

}  // namespace

void register_desktop_commands(CommandTable& table) {
  table.add_pool("vision_read_clipboard", "join: ", read_clipboard_with_preview);
  table.add_pool("vision_capture_interactive", "join: ", capture_with_preview);
  table.add_calling("vision_permissions", [] { return vision_permissions(); });
  // Prompts for nothing: it returns the same probe that vision_permissions reports as
  // "screen_recording".
  table.add_calling("vision_request_screen_recording", [] { return probe_screen_capture(); });
  table.add_pool("vision_screen_ocr", "join: ", [] { return screen_ocr(temp_dir_text()); });
  table.add_pool(
      "vision_find_text",
      "join: ", [](std::string query) { return screen_find_text(temp_dir_text(), query); },
      arg<std::string>("query"));
  // Returns the helper's value as it is, without the "image" and "scale" members that
  // vision_screen_ocr adds.
  table.add_pool(
      "vision_ocr_image", "join: ", [](std::string path) { return run_ocr_helper(path); },
      arg<std::string>("path"));
  table.add_pool(
      "vision_open_privacy", internal_error_prefix,
      [](std::string pane) { return vision_open_privacy(pane); }, arg<std::string>("pane"));
  // The arg entries follow the order of the lambda's parameters; both are strings, so swapping
  // them would still compile and exchange name and path.
  table.add_pool(
      "vision_learn_image",
      "join: ", [](std::string name, std::string path) { return learn_image_file(name, path); },
      arg<std::string>("name"), arg<std::string>("path"));
  table.add_calling("vision_list_learned", [] { return vision_list_learned(); });
  table.add_calling(
      "vision_delete_learned", [](std::string name) { return vision_delete_learned(name); },
      arg<std::string>("name"));
  table.add_calling(
      "vision_rename_learned",
      [](std::string from, std::string to) { return vision_rename_learned(from, to); },
      arg<std::string>("from"), arg<std::string>("to"));
  // Gets the same directory as vision_find_text, and both searches work beside the same
  // korvane_screen_find.png in it.
  table.add_pool(
      "vision_find_learned",
      "join: ", [](std::string name) { return screen_find_learned(temp_dir_text(), name); },
      arg<std::string>("name"));
}

}  // namespace korvane
