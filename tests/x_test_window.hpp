#pragma once

// A small X client for the desktop tests: an override-redirect window at a known
// place, painted with a known picture by the server itself, holding the keyboard
// focus, that records the key, button and motion events it receives. Key events carry
// the keysym that the server maps the key to at the moment the event is read, on the
// level that the Shift state selects.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvane::testing {

struct XEventRecord {
  int type = 0;             // KeyPress, KeyRelease, ButtonPress, ButtonRelease, MotionNotify
  unsigned long keysym = 0;  // keys
  unsigned state = 0;        // modifier and button state before the event
  unsigned button = 0;       // buttons
  int x = 0, y = 0;          // root position
};

// The quadrant colours of the test picture, as 0xRRGGBB.
inline constexpr uint32_t top_left_colour = 0xff0000, top_right_colour = 0x00ff00, bottom_left_colour = 0x0000ff,
                          bottom_right_colour = 0xffffff;

class TestWindow {
 public:
  // Nothing when no display can be opened.
  static std::unique_ptr<TestWindow> open(int x, int y, int width, int height) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return nullptr;
    return std::unique_ptr<TestWindow>(new TestWindow(display, x, y, width, height));
  }

  ~TestWindow() {
    uint64_t one = 1;
    (void)::write(stop_, &one, sizeof one);
    reader_.join();
    ::close(stop_);
    XDestroyWindow(display_, window_);
    XFreePixmap(display_, picture_);
    XCloseDisplay(display_);
  }

  unsigned long id() const { return window_; }

  std::vector<XEventRecord> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }
  // Waits until the recorded events satisfy `done`; answers whether they did.
  bool wait_for(const std::function<bool(const std::vector<XEventRecord>&)>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return done(events_); });
  }
  int left() const { return x_; }
  int top() const { return y_; }
  int width() const { return width_; }
  int height() const { return height_; }
  // The picture's colour at a root position inside the window.
  uint32_t colour_at(int root_x, int root_y) const {
    bool right = root_x - x_ >= width_ / 2, bottom = root_y - y_ >= height_ / 2;
    return bottom ? (right ? bottom_right_colour : bottom_left_colour) : (right ? top_right_colour : top_left_colour);
  }

 private:
  TestWindow(Display* display, int x, int y, int width, int height)
      : display_(display), x_(x), y_(y), width_(width), height_(height) {
    Window root = DefaultRootWindow(display_);
    int depth = DefaultDepth(display_, DefaultScreen(display_));
    picture_ = XCreatePixmap(display_, root, width, height, depth);
    GC gc = XCreateGC(display_, picture_, 0, nullptr);
    const uint32_t colours[4] = {top_left_colour, top_right_colour, bottom_left_colour, bottom_right_colour};
    for (int i = 0; i < 4; ++i) {
      XSetForeground(display_, gc, colours[i]);
      XFillRectangle(display_, picture_, gc, (i % 2) * (width / 2), (i / 2) * (height / 2),
                     width - (i % 2) * (width / 2), height - (i / 2) * (height / 2));
    }
    XFreeGC(display_, gc);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixmap = picture_;
    attributes.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                            PointerMotionMask | StructureNotifyMask;
    window_ = XCreateWindow(display_, root, x, y, width, height, 0, CopyFromParent, InputOutput,
                            CopyFromParent, CWOverrideRedirect | CWBackPixmap | CWEventMask,
                            &attributes);
    XMapRaised(display_, window_);
    XEvent event;
    do XNextEvent(display_, &event);
    while (event.type != MapNotify);
    XSetInputFocus(display_, window_, RevertToPointerRoot, CurrentTime);
    XSync(display_, False);
    stop_ = ::eventfd(0, EFD_CLOEXEC);
    reader_ = std::thread([this] { read_events(); });
  }

  void read_events() {
    for (;;) {
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        record(event);
      }
      pollfd ready[2] = {{ConnectionNumber(display_), POLLIN, 0}, {stop_, POLLIN, 0}};
      ::poll(ready, 2, -1);
      if (ready[1].revents != 0) return;
    }
  }

  void record(const XEvent& event) {
    XEventRecord entry;
    entry.type = event.type;
    switch (event.type) {
      case KeyPress:
      case KeyRelease: {
        int per = 0;
        KeySym* symbols = XGetKeyboardMapping(display_, static_cast<KeyCode>(event.xkey.keycode), 1, &per);
        bool shifted = (event.xkey.state & ShiftMask) != 0 && per > 1 && symbols[1] != NoSymbol;
        entry.keysym = symbols != nullptr && per > 0 ? symbols[shifted ? 1 : 0] : NoSymbol;
        if (symbols != nullptr) XFree(symbols);
        entry.state = event.xkey.state;
        entry.x = event.xkey.x_root;
        entry.y = event.xkey.y_root;
        break;
      }
      case ButtonPress:
      case ButtonRelease:
        entry.button = event.xbutton.button;
        entry.state = event.xbutton.state;
        entry.x = event.xbutton.x_root;
        entry.y = event.xbutton.y_root;
        break;
      case MotionNotify:
        entry.state = event.xmotion.state;
        entry.x = event.xmotion.x_root;
        entry.y = event.xmotion.y_root;
        break;
      default:
        return;
    }
    std::lock_guard lock(mutex_);
    events_.push_back(entry);
    changed_.notify_all();
  }

  Display* display_;
  int x_, y_, width_, height_;
  Pixmap picture_ = 0;
  Window window_ = 0;
  int stop_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<XEventRecord> events_;
};

}  // namespace korvane::testing
