#pragma once

// The shell's commands that act on the calling window.

#include <cstddef>
#include <memory>
#include <string_view>

#include "app/command_call.hpp"
#include "platform/native_window.hpp"
#include "util/result.hpp"

namespace korvane {

// A paste larger than this is refused: it would be held several times over on its way
// to the terminal, and no one types sixteen megabytes into an agent on purpose.
inline constexpr size_t max_paste_bytes = size_t(16) << 20;

// The calling window as the window commands see it, over the toolkit's window; answers
// "window not found" once that window is gone.
std::shared_ptr<WindowControl> native_window_control(WithNativeWindow with_window);

// Maximizes the window, or restores it when it is maximized.
Status toggle_maximize_no_anim(WindowControl& window);

// Where a snap mode puts a window: full height of the work area; "leftHalf" and
// "rightHalf" half its width, "left23" and "right23" two thirds, any other mode the
// full width; the right modes flush with the right edge, the others with the left.
WindowControl::Rect snap_rect(std::string_view mode, WindowControl::Rect work_area);

// Unmaximizes the window when needed and moves it to `snap_rect` of its monitor's work
// area, so the interface's arrow-key shortcuts act from the back end.
Status snap_window(WindowControl& window, std::string_view mode);

}  // namespace korvane
