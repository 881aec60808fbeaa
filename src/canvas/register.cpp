#include "canvas/register.hpp"

#include "app/command_args.hpp"
#include "app/commands.hpp"
#include "canvas/canvas.hpp"

namespace korvane {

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
}  // namespace korvane
