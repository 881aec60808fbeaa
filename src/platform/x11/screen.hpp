#pragma once

// The screen as the desktop automation sees it: monitors from XRandR, the scale
// factor from the Xft.dpi resource, and captures of the root window in physical
// pixels (MIT-SHM when the server can share memory with us, else a plain GetImage).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/x11/display.hpp"
#include "util/result.hpp"
#include "util/rgba_image.hpp"

namespace korvane {

struct Monitor {
  std::string name;
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  bool primary = false;
};

// A rectangle of the root window, in physical pixels.
struct ScreenArea {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

// The monitors in the server's order. A server without RandR 1.5 has one monitor: the
// whole screen, marked primary.
Result<std::vector<Monitor>> list_monitors(X11Display& display);

// Physical pixels per logical pixel: Xft.dpi / 96, read from the resources loaded
// when the connection opened. Nothing when unset, unreadable or not a positive number.
std::optional<double> scale_from_resources(std::string_view resources);
std::optional<double> display_scale(X11Display& display);

// The root window's size in physical pixels.
ScreenArea root_area(X11Display& display);

// Captures an area, which must lie inside the root window.
Result<RgbaImage> capture_area(X11Display& display, const ScreenArea& area);
// Captures an area of a drawable of that depth and visual (a window's own pixmap).
Result<RgbaImage> capture_drawable(X11Display& display, X11Window drawable, unsigned long visual_id,
                                   int depth, const ScreenArea& area);

}  // namespace korvane
