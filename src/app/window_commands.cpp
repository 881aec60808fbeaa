/*
 * Carries out window actions and clipboard reads against a native window reached through a
 * callable, and computes where a snapped window goes. Each window action runs as a lambda handed
 * to that callable, and a window that is gone comes back as an error result. Toggling and snapping
 * work only through the abstract control: they query its state first and return the first error
 * they meet.
 */
#include "app/window_commands.hpp"

#include <algorithm>
#include <cmath>
#include <future>
#include <memory>

#include "platform/x11/selection.hpp"

namespace korvane {

namespace {

constexpr auto clipboard_wait = std::chrono::seconds(15);

std::string paste_too_large() {
  // The shift turns bytes into whole mebibytes: 16 << 20 gives 16 in the message.
  return "クリップボードのテキストが大きすぎるため貼り付けません (" + std::to_string(max_paste_bytes >> 20) +
         "MB まで)";
}

class NativeWindowControl : public WindowControl {
 public:
  explicit NativeWindowControl(WithNativeWindow with_window) : with_window_(std::move(with_window)) {}

  Result<bool> is_maximized() override {
    return on_window([](NativeWindow& w) -> Result<bool> { return w.is_maximized(); });
  }
  Status maximize() override {
    return on_window([](NativeWindow& w) -> Status {
      w.maximize();
      return {};
    });
  }
  Status unmaximize() override {
    return on_window([](NativeWindow& w) -> Status {
      w.unmaximize();
      return {};
    });
  }
  Result<Rect> work_area() override {
    return on_window([](NativeWindow& w) -> Result<Rect> {
      auto area = w.work_area();
      if (!area) return fail("no monitor");
      return Rect{area->x, area->y, area->width, area->height};
    });
  }
  Status move_resize(Rect rect) override {
    return on_window([rect](NativeWindow& w) -> Status {
      w.move({rect.x, rect.y});
      // A size below one pixel is raised to 1, so a zero or negative width or height never reaches
      // the toolkit.
      w.resize({std::max(rect.width, 1), std::max(rect.height, 1)});
      return {};
    });
  }
  Result<std::optional<std::string>> read_clipboard_text(TextSelection which) override {
    // Read over a connection of our own, which stops at the limit instead of holding a
    // clipboard of any size whole; the toolkit converts what is not offered as UTF-8.
    if (auto display = X11Display::open()) {
      ClipboardLimits limits{.max_bytes = max_paste_bytes,
                             .selection = which == TextSelection::primary ? "PRIMARY" : "CLIPBOARD"};
      auto text = read_clipboard(**display, "UTF8_STRING", limits);
      // Too large is final: falling through would have the toolkit fetch the same text whole. Any
      // other failure, or no text, goes on to the toolkit.
      if (!text && text.error().starts_with(clipboard_too_large)) return fail(paste_too_large());
      if (text && *text) return text;
    }
    using Text = std::optional<std::string>;
    // Shared with the callback, which may answer after the wait below has timed out and this
    // function has returned.
    auto answer = std::make_shared<std::promise<Text>>();
    auto text = answer->get_future();
    bool open = with_window_([&](NativeWindow& w) {
      w.read_clipboard_text(which, [answer](Text t) { answer->set_value(std::move(t)); });
    });
    if (!open) return fail("window not found");
    // The toolkit gives up on an owner that does not answer; this only bounds the wait.
    if (text.wait_for(clipboard_wait) != std::future_status::ready)
      return fail("the clipboard did not answer");
    Text got = text.get();
    // The toolkit's read takes no limit, so the size is checked afterwards; exactly
    // max_paste_bytes still passes.
    if (got && got->size() > max_paste_bytes) return fail(paste_too_large());
    return got;
  }

 private:
  template <class Fn, class R = std::invoke_result_t<Fn&, NativeWindow&>>
  R on_window(Fn fn) {
    // Stays the answer when the callable never runs the lambda. The lambda holds locals by
    // reference, so it must finish before with_window_ returns.
    R result = fail("window not found");
    with_window_([&](NativeWindow& w) { result = fn(w); });
    return result;
  }

  WithNativeWindow with_window_;
};

}  // namespace

std::shared_ptr<WindowControl> native_window_control(WithNativeWindow with_window) {
  return std::make_shared<NativeWindowControl>(std::move(with_window));
}

Status toggle_maximize_no_anim(WindowControl& window) {
  auto maximized = window.is_maximized();
  if (!maximized) return fail(maximized.error());
  return *maximized ? window.unmaximize() : window.maximize();
}

WindowControl::Rect snap_rect(std::string_view mode, WindowControl::Rect area) {
  bool right = mode == "rightHalf" || mode == "right23";
  int width = area.width;
  if (mode == "leftHalf" || mode == "rightHalf") {
    // Halves round away from zero: a width of 1367 gives 684, so left and right halves overlap by
    // one pixel.
    width = static_cast<int>(std::lround(area.width / 2.0));
  } else if (mode == "left23" || mode == "right23") {
    width = static_cast<int>(std::lround(area.width * 2.0 / 3.0));
  }
  // With area.x 100, area.width 1920 and "right23", width is 1280 and x is 740, ending at the
  // area's right edge, 2020.
  int x = right ? area.x + area.width - width : area.x;
  return {x, area.y, width, area.height};
}

Status snap_window(WindowControl& window, std::string_view mode) {
  auto maximized = window.is_maximized();
  if (!maximized) return fail(maximized.error());
  if (*maximized) {
    // A failed restore ends the snap before the window is moved or resized.
    if (auto status = window.unmaximize(); !status) return status;
  }
  auto area = window.work_area();
  if (!area) return fail(area.error());
  return window.move_resize(snap_rect(mode, *area));
}

}  // namespace korvane
