#pragma once

// The desktop's top-level windows as the X server and the window manager describe
// them, front to back, and the current image of one of them.
//
// A window's application name comes from the class part of its WM_CLASS, written the
// way desktop files name the program ("Google-chrome" reads "Google Chrome"), so that
// rules that look for a product's name in it hold on X11 too.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/x11/display.hpp"
#include "util/result.hpp"
#include "util/rgba_image.hpp"

namespace korvane {

// The fixed texts put before the layer's description when listing or capturing fails.
inline constexpr std::string_view window_list_failure = "ウィンドウ一覧の取得に失敗しました";
inline constexpr std::string_view window_capture_failure = "ウィンドウの取り込みに失敗しました";

struct DesktopWindow {
  X11Window id = 0;
  std::string app_name;  // empty when unreadable
  std::string title;     // empty when unreadable
  int32_t x = 0, y = 0;  // on the root window
  uint32_t width = 0, height = 0;
  std::optional<bool> minimized;  // none when its state cannot be read
};

// "Google-chrome" -> "Google Chrome": dashes and underscores become blanks and each
// word starts with a capital letter.
std::string application_name(std::string_view wm_class);

// The client windows that are shown or minimised, the topmost first: the window
// manager's stacking list when there is one, else the root's children that are mapped.
Result<std::vector<DesktopWindow>> list_desktop_windows(X11Display& display);

// The window's client area as it is on the screen now, in device pixels; parts that lie
// off the screen are transparent.
Result<RgbaImage> capture_desktop_window(X11Display& display, X11Window window);

}  // namespace korvane
