/*
 * Binds four canvas command names to the canvas functions through small lambdas, which supply the
 * canvases folder so that callers pass just the remaining arguments.
 */
#include "canvas/register.hpp"

#include "app/command_args.hpp"
#include "app/commands.hpp"
#include "canvas/canvas.hpp"

namespace korvane {

void register_canvas_commands(CommandTable& table) {
  table.add_calling(
      "canvas_save",
      [](const std::string& path, const std::optional<std::string>& title,
         const std::optional<std::string>& session_label) {
        // canvases_dir() is asked on each call, not once at registration. The arg entries below
        // follow the lambda's parameter order.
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
}  // namespace korvane
