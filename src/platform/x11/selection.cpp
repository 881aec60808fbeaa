/*
 * Reads the clipboard from its owner through the X selection protocol, and lets the user drag out
 * a rectangle of the screen. read_clipboard has the owner write the content to a property of a
 * helper window, waits for the events against a deadline and takes the property whole or, for an
 * INCR transfer, part by part. select_region grabs pointer and keyboard, follows the drag until a
 * choice or a cancel, then releases the grabs and clips the result to the screen. Both take events
 * off the given connection and drop those they do not want.
 */
#include "platform/x11/selection.hpp"

#include <poll.h>

#include <algorithm>
#include <array>
#include <climits>
#include <thread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>
#undef Status

namespace korvane {
namespace {

using Clock = std::chrono::steady_clock;

// Waits for the next event that `match` accepts, until `deadline`; false on time-out
// or a lost connection.
template <class Match>
bool next_event_until(X11Display& display, XEvent& event, Clock::time_point deadline, Match match) {
  Display* dpy = display.get();
  for (;;) {
    // Events Xlib has already read are looked at before sleeping, since poll sees only the socket.
    // XPending also sends out requests still in the output buffer, such as the one whose answer is
    // awaited.
    while (!display.lost() && XPending(dpy) > 0) {
      XNextEvent(dpy, &event);
      if (match(event)) return true;
    }
    if (display.lost()) return false;
    // Rounded up: with 0.4 ms left this gives 1, where truncation would give 0 and end the wait
    // early.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    // The result of poll is not needed: after data, a time-out or a signal, the loop checks the
    // queue and the deadline again.
    pollfd ready{ConnectionNumber(dpy), POLLIN, 0};
    (void)::poll(&ready, 1, static_cast<int>(std::min<int64_t>(left.count(), INT_MAX)));
  }
}

struct PropertyChunk {
  Atom type = None;
  int format = 0;
  std::string bytes;
};

// Reads the whole property and deletes it, which is also what asks an INCR sender for
// the next part. More than `max_bytes` is refused, named as the whole transfer's `limit`.
Result<PropertyChunk> take_property(X11Display& display, Window window, Atom property, size_t max_bytes,
                                    size_t limit) {
  PropertyChunk chunk;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  // The length is counted in units of 4 bytes, and one more than max_bytes / 4 is asked for so
  // that content of exactly the limit is read whole: for 10 bytes, 10 / 4 + 1 = 3 units, or 12
  // bytes.
  long words = static_cast<long>(std::min<size_t>(max_bytes / 4 + 1, LONG_MAX / 4));
  int status = XGetWindowProperty(display.get(), window, property, 0, words, True, AnyPropertyType,
                                  &chunk.type, &chunk.format, &items, &after, &data);
  if (status != Success) {
    if (data != nullptr) XFree(data);
    auto error = display.sync();
    return fail(error ? "cannot read the clipboard property" : error.error());
  }
  // Too much shows in two ways: as bytes left unread, or within the rounding above. With a limit
  // of 10, a property of 11 bytes is read whole and leaves `after` at 0, so the items are counted
  // too.
  if (after > 0 || (chunk.format == 8 && items > max_bytes)) {
    XFree(data);
    return fail(std::string(clipboard_too_large) + std::to_string(limit >> 20) + " MiB");
  }
  // Other formats leave `bytes` empty, so callers must look at the type and format before they
  // take that for empty content.
  if (chunk.format == 8 && data != nullptr) chunk.bytes.assign(reinterpret_cast<char*>(data), items);
  if (data != nullptr) XFree(data);
  return chunk;
}

// The window that receives the owner's answer; it is never mapped. Property changes are selected
// from the start, so the parts of an INCR transfer are announced. It keeps a reference to the
// display, which must outlive it.
class HelperWindow {
 public:
  explicit HelperWindow(X11Display& display) : display_(display) {
    window_ = XCreateSimpleWindow(display.get(), display.root(), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(display.get(), window_, PropertyChangeMask);
  }
  ~HelperWindow() { XDestroyWindow(display_.get(), window_); }
  Window get() const { return window_; }

 private:
  X11Display& display_;
  Window window_;
};

}  // namespace

Result<std::optional<std::string>> read_clipboard(X11Display& display, std::string_view target,
                                                  const ClipboardLimits& limits) {
  Display* dpy = display.get();
  Atom clipboard = XInternAtom(dpy, std::string(limits.selection).c_str(), False);
  Atom wanted = XInternAtom(dpy, std::string(target).c_str(), False);
  Atom incr = XInternAtom(dpy, "INCR", False);
  Atom property = XInternAtom(dpy, "KORVANE_CLIPBOARD", False);
  if (XGetSelectionOwner(dpy, clipboard) == None) return std::optional<std::string>();

  HelperWindow window(display);
  XConvertSelection(dpy, clipboard, wanted, property, window.get(), CurrentTime);
  XEvent event{};
  // Matching the requestor keeps a late answer to an earlier call, which had its own window, from
  // being taken for this one.
  bool answered = next_event_until(display, event, Clock::now() + limits.answer_time, [&](const XEvent& e) {
    return e.type == SelectionNotify && e.xselection.requestor == window.get();
  });
  if (!answered) {
    // A time-out and a lost connection both end the wait with false; the sync tells them apart.
    if (auto status = display.sync(); !status) return fail(status.error());
    return fail("the clipboard's owner did not answer within " + std::to_string(limits.answer_time.count()) +
                " ms");
  }
  // The owner refuses a target by naming no property. As with a missing owner, that is an empty
  // result and not an error.
  if (event.xselection.property == None) return std::optional<std::string>();

  auto first = take_property(display, window.get(), property, limits.max_bytes, limits.max_bytes);
  if (!first) return fail(first.error());
  // An owner that answers with another type than asked for (some send their one type
  // for every request) does not offer the type.
  if (first->type != incr) {
    if (first->type != wanted) return std::optional<std::string>();
    if (first->format != 8) return fail("the clipboard's content is not a byte string");
    return std::optional<std::string>(std::move(first->bytes));
  }
  // In parts: each new value of the property is the next part, an empty one the end.
  std::string content;
  for (;;) {
    // Taking a property also raises a PropertyNotify, with state PropertyDelete, so only new
    // values count. The notice for the INCR announcement itself precedes SelectionNotify and was
    // dropped by the first wait. The deadline starts anew for each part, so a long transfer may
    // exceed answer_time in total.
    bool arrived = next_event_until(display, event, Clock::now() + limits.answer_time, [&](const XEvent& e) {
      return e.type == PropertyNotify && e.xproperty.window == window.get() && e.xproperty.atom == property &&
             e.xproperty.state == PropertyNewValue;
    });
    if (!arrived) {
      if (auto status = display.sync(); !status) return fail(status.error());
      return fail("the clipboard's owner stopped sending within " +
                  std::to_string(limits.answer_time.count()) + " ms");
    }
    // The limit covers the whole transfer: with 10 MiB allowed and 4 MiB received, the next part
    // may hold 6 MiB. The full limit is passed along for the message.
    auto part =
        take_property(display, window.get(), property, limits.max_bytes - content.size(), limits.max_bytes);
    if (!part) return fail(part.error());
    // Tested before the type, so an empty part ends the transfer whatever type it carries.
    if (part->bytes.empty()) break;
    if (part->type != wanted) return std::optional<std::string>();
    content += part->bytes;
  }
  return std::optional<std::string>(std::move(content));
}

namespace {

// The rectangle's outline as four thin windows above everything else, which a capture
// taken after they are gone does not show.
class Outline {
 public:
  explicit Outline(X11Display& display) : display_(display) {
    XSetWindowAttributes attributes{};
    // Keeps a window manager from placing or decorating the strips. They stay unmapped, and so
    // invisible, until the first show().
    attributes.override_redirect = True;
    attributes.background_pixel = 0x3399ff;
    attributes.save_under = True;
    for (Window& side : sides_)
      side = XCreateWindow(display.get(), display.root(), 0, 0, 1, 1, 0, CopyFromParent, InputOutput,
                           CopyFromParent, CWOverrideRedirect | CWBackPixel | CWSaveUnder, &attributes);
  }
  ~Outline() {
    for (Window side : sides_) XDestroyWindow(display_.get(), side);
  }

  void show(int x, int y, unsigned width, unsigned height) {
    constexpr unsigned thickness = 2;
    // X refuses windows without width or height, which a drag along a straight line would ask for.
    unsigned w = std::max(width, 1u), h = std::max(height, 1u);
    place(0, x, y, w, thickness);
    // The bottom and right strips lie inside the rectangle: y 100 with height 50 puts the bottom
    // one at 148, on rows 148 and 149. The casts keep the sum signed, so height 1 gives y - 1 and
    // does not wrap.
    place(1, x, y + int(h) - int(thickness), w, thickness);
    place(2, x, y, thickness, h);
    place(3, x + int(w) - int(thickness), y, thickness, h);
    XFlush(display_.get());
  }

 private:
  void place(int i, int x, int y, unsigned width, unsigned height) {
    XMoveResizeWindow(display_.get(), sides_[i], x, y, width, height);
    XMapRaised(display_.get(), sides_[i]);
  }

  X11Display& display_;
  std::array<Window, 4> sides_{};
};

// Another program may hold a grab for a moment (the key press that started us).
bool grab_pointer_and_keyboard(Display* dpy, Window root, Cursor cursor) {
  // 25 attempts with 20 ms between them wait 24 * 20 = 480 ms at most.
  for (int attempt = 0; attempt < 25; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (XGrabPointer(dpy, root, False, ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync,
                     GrabModeAsync, None, cursor, CurrentTime) != GrabSuccess)
      continue;
    if (XGrabKeyboard(dpy, root, False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess)
      return true;
    // Both grabs or neither: without this, a failed keyboard grab would leave the pointer taken
    // from every other program.
    XUngrabPointer(dpy, CurrentTime);
  }
  return false;
}

}  // namespace

Result<std::optional<ScreenArea>> select_region(X11Display& display) {
  Display* dpy = display.get();
  Cursor cursor = XCreateFontCursor(dpy, XC_crosshair);
  if (!grab_pointer_and_keyboard(dpy, display.root(), cursor)) {
    XFreeCursor(dpy, cursor);
    return fail("another program holds the pointer or the keyboard");
  }
  std::optional<ScreenArea> chosen;
  bool dragging = false, done = false;
  int start_x = 0, start_y = 0;
  {
    Outline outline(display);
    auto rectangle = [&](int x, int y) {
      ScreenArea area;
      area.x = std::min(start_x, x);
      // The corner is the smaller coordinate on each axis, so a drag may go in any direction: from
      // (300, 200) to (100, 250) gives 200x50 at (100, 200).
      area.y = std::min(start_y, y);
      area.width = static_cast<uint32_t>(std::abs(x - start_x));
      area.height = static_cast<uint32_t>(std::abs(y - start_y));
      return area;
    };
    XEvent event{};
    while (!done && !display.lost()) {
      XNextEvent(dpy, &event);
      switch (event.type) {
        case ButtonPress:
          // Any other button cancels, also during a drag, since `chosen` is still empty then.
          if (event.xbutton.button != Button1) {
            done = true;
          } else {
            dragging = true;
            start_x = event.xbutton.x_root;
            start_y = event.xbutton.y_root;
          }
          break;
        case MotionNotify:
          if (dragging) {
            ScreenArea area = rectangle(event.xmotion.x_root, event.xmotion.y_root);
            outline.show(area.x, area.y, area.width, area.height);
          }
          break;
        case ButtonRelease:
          if (dragging && event.xbutton.button == Button1) {
            ScreenArea area = rectangle(event.xbutton.x_root, event.xbutton.y_root);
            // A click without movement ends the selection too, but with nothing chosen.
            if (area.width > 0 && area.height > 0) chosen = area;
            done = true;
          }
          break;
        case KeyPress:
          if (XLookupKeysym(&event.xkey, 0) == XK_Escape) done = true;
          break;
        default: break;
      }
    }
  }
  XUngrabKeyboard(dpy, CurrentTime);
  XUngrabPointer(dpy, CurrentTime);
  XFreeCursor(dpy, cursor);
  // Also makes sure that the server has handled the outline's removal and the release of both
  // grabs before the caller goes on.
  if (auto status = display.sync(); !status) return fail(status.error());
  if (!chosen) return std::optional<ScreenArea>();
  // Only what lies on the screen.
  ScreenArea whole = root_area(display);
  int32_t x0 = std::max(chosen->x, 0), y0 = std::max(chosen->y, 0);
  // The far edges are computed in 64 bits, where a negative x and an unsigned width add up
  // correctly: x -10 with width 50 ends at 40, which leaves a width of 40 from x 0.
  int64_t x1 = std::min<int64_t>(int64_t(chosen->x) + chosen->width, whole.width);
  int64_t y1 = std::min<int64_t>(int64_t(chosen->y) + chosen->height, whole.height);
  if (x1 <= x0 || y1 <= y0) return std::optional<ScreenArea>();
  return std::optional<ScreenArea>(ScreenArea{x0, y0, uint32_t(x1 - x0), uint32_t(y1 - y0)});
}

}  // namespace korvane
