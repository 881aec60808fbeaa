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
#include <memory>
#include <mutex>
#include <optional>
#include <set>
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

// The part of the screen that the window covers, as the screen shows it (covering
// windows included).
Result<RgbaImage> capture_window(X11Display& display, const WindowState& state);

// Brings a window to the front with the keyboard focus: through the window manager
// (EWMH `_NET_ACTIVE_WINDOW`, as a pager asks) when one runs, else by raising and
// focusing it directly.
Status activate_window(X11Display& display, uint32_t id);
// The window that has the keyboard focus now (the manager's active window when it
// names one); nothing when none can be told.
std::optional<uint32_t> focused_window(X11Display& display);

// A window's own picture through the Composite extension: the window is redirected
// once (automatic redirection keeps it on the screen as before) and its pixmap read, so
// a covered window, or one partly off the screen, still gives its whole picture at its
// own size. Redirection lasts as long as the connection that asked for it, so one
// connection is kept for every call; callers take turns on it.
class WindowPictures {
 public:
  WindowPictures() = default;
  WindowPictures(const WindowPictures&) = delete;
  WindowPictures& operator=(const WindowPictures&) = delete;

  // Runs `body` with the kept connection, opened (again) when needed; one caller at a
  // time. `body` answers a Result.
  template <class Body>
  auto with_display(Body&& body) -> decltype(body(std::declval<X11Display&>())) {
    std::lock_guard lock(lock_);
    if (auto opened = ensure_open(); !opened) return fail(opened.error());
    return body(*display_);
  }
  // The window's picture; only inside `with_display`, with the connection it gives.
  Result<RgbaImage> capture(X11Display& display, uint32_t id);

 private:
  Status ensure_open();

  std::mutex lock_;  // guards display_ and redirected_, held for one caller's whole turn
  std::unique_ptr<X11Display> display_;
  std::set<uint32_t> redirected_;
};

// The process's one kept connection for window pictures.
WindowPictures& window_pictures();

}  // namespace korvane
