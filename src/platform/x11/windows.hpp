#pragma once

// The desktop's top-level windows as a window list shows them, front to back: each
// with its X id and its application's name, and on request its state, size and title.
// With a window manager the list is its client list; without one, the root's children
// (and, for frames, the client inside).
//
// The application name comes from the class part of WM_CLASS, written the way the
// desktop names the application: words split at "-" and "_", each capitalised
// ("Google-chrome" gives "Google Chrome").

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/x11/display.hpp"
#include "platform/x11/screen.hpp"
#include "util/result.hpp"
#include "util/rgba_image.hpp"

namespace korvane {

// The names of the two steps in the error texts of the window commands.
inline constexpr std::string_view window_list_step = "window list";
inline constexpr std::string_view window_capture_step = "window capture";

struct ListedWindow {
  uint32_t id = 0;
  std::string app_name;  // empty when WM_CLASS cannot be read
  std::string wm_instance;
  std::string wm_class;
};

struct WindowState {
  bool minimized = false;
  ScreenArea area;  // root coordinates, physical pixels
};

std::string app_name_from_wm_class(std::string_view wm_class);

Result<std::vector<ListedWindow>> list_windows(X11Display& display);
// Nothing when the window has gone or cannot be read.
std::optional<WindowState> read_window_state(X11Display& display, uint32_t id);
std::optional<std::string> read_window_title(X11Display& display, uint32_t id);

// The window's picture as it shows on the screen (the part inside the screen).
Result<RgbaImage> capture_window(X11Display& display, const WindowState& state);

}  // namespace korvane
