#pragma once

// What the user hands over through the X server: the clipboard's content in a given
// type, and a rectangle of the screen dragged out with the mouse.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/x11/display.hpp"
#include "platform/x11/screen.hpp"
#include "util/result.hpp"

namespace korvane {

struct ClipboardLimits {
  // For the owner's answer, and for each part of a transfer in parts.
  std::chrono::milliseconds answer_time{5000};
  // Larger content is refused rather than held in memory.
  size_t max_bytes = size_t(256) << 20;
  // The selection to read: the clipboard, or "PRIMARY", what was last selected.
  std::string_view selection = "CLIPBOARD";
};

// The start of the error for content over `max_bytes`; the limit in MiB follows.
inline constexpr std::string_view clipboard_too_large = "clipboard content is larger than ";

// The selection that `limits` names (the clipboard unless told) converted to `target` (a type such as "image/png"); nothing
// when the clipboard has no owner or its owner does not offer that type. Large
// content arrives in parts (the INCR protocol).
Result<std::optional<std::string>> read_clipboard(X11Display& display, std::string_view target,
                                                  const ClipboardLimits& limits = {});

// Grabs pointer and keyboard and lets the user drag out a rectangle with the left
// button, outlined while it is dragged. Escape, another button or a rectangle without
// area cancels (nothing). Waits as long as the user takes.
Result<std::optional<ScreenArea>> select_region(X11Display& display);

}  // namespace korvane
