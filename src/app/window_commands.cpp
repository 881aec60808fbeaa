#include "app/window_commands.hpp"

#include <cmath>

namespace korvane {

Status toggle_maximize_no_anim(WindowControl& window) {
  auto maximized = window.is_maximized();
  if (!maximized) return fail(maximized.error());
  return *maximized ? window.unmaximize() : window.maximize();
}

WindowControl::Rect snap_rect(std::string_view mode, WindowControl::Rect area) {
  bool right = mode == "rightHalf" || mode == "right23";
  int width = area.width;
  if (mode == "leftHalf" || mode == "rightHalf") {
    width = static_cast<int>(std::lround(area.width / 2.0));
  } else if (mode == "left23" || mode == "right23") {
    width = static_cast<int>(std::lround(area.width * 2.0 / 3.0));
  }
  int x = right ? area.x + area.width - width : area.x;
  return {x, area.y, width, area.height};
}

Status snap_window(WindowControl& window, std::string_view mode) {
  auto maximized = window.is_maximized();
  if (!maximized) return fail(maximized.error());
  if (*maximized) {
    if (auto status = window.unmaximize(); !status) return status;
  }
  auto area = window.work_area();
  if (!area) return fail(area.error());
  return window.move_resize(snap_rect(mode, *area));
}

}  // namespace korvane
