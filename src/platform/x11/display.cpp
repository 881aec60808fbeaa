#include "platform/x11/display.hpp"

#include <map>
#include <mutex>
#include <type_traits>

#include <X11/Xlib.h>
#undef Status

static_assert(std::is_same_v<korvane::X11Window, Window>);
static_assert(std::is_same_v<korvane::X11KeySym, KeySym>);
static_assert(std::is_same_v<korvane::X11KeyCode, KeyCode>);

namespace korvane {
namespace {

struct ConnectionState {
  std::string first_error;
  bool lost = false;
};

// Guards the states of our open connections and the handler we chain to.
std::mutex errors_lock;
std::map<Display*, ConnectionState>& connections() {
  static std::map<Display*, ConnectionState> states;
  return states;
}
XErrorHandler previous_handler = nullptr;

int keep_error(Display* display, XErrorEvent* event) {
  {
    std::lock_guard lock(errors_lock);
    auto found = connections().find(display);
    if (found != connections().end()) {
      if (found->second.first_error.empty()) {
        char text[256] = {};
        XGetErrorText(display, event->error_code, text, sizeof text);
        found->second.first_error = std::string(text) + " (request " + std::to_string(event->request_code) +
                                    "." + std::to_string(event->minor_code) + ")";
      }
      return 0;
    }
  }
  return previous_handler != nullptr ? previous_handler(display, event) : 0;
}

// Called after the process-wide IO handler; returning instead of exiting makes every
// later call on this connection fail.
void mark_lost(Display* display, void*) {
  std::lock_guard lock(errors_lock);
  auto found = connections().find(display);
  if (found != connections().end()) found->second.lost = true;
}

void install_handler_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::lock_guard lock(errors_lock);
    previous_handler = XSetErrorHandler(keep_error);
  });
}

}  // namespace

Result<std::unique_ptr<X11Display>> X11Display::open() {
  install_handler_once();
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    const char* name = XDisplayName(nullptr);
    return fail("cannot open display \"" + std::string(name != nullptr ? name : "") + "\"");
  }
  {
    std::lock_guard lock(errors_lock);
    connections()[display] = {};
  }
  XSetIOErrorExitHandler(display, mark_lost, nullptr);
  return std::unique_ptr<X11Display>(new X11Display(display));
}

X11Display::~X11Display() {
  XCloseDisplay(display_);
  std::lock_guard lock(errors_lock);
  connections().erase(display_);
}

X11Window X11Display::root() const { return DefaultRootWindow(display_); }

int X11Display::screen() const { return DefaultScreen(display_); }

bool X11Display::lost() const {
  std::lock_guard lock(errors_lock);
  return connections()[display_].lost;
}

Status X11Display::take_error() {
  std::lock_guard lock(errors_lock);
  auto& state = connections()[display_];
  if (state.lost) return fail("connection to the X server lost");
  if (state.first_error.empty()) return {};
  std::string error = std::move(state.first_error);
  state.first_error.clear();
  return fail(std::move(error));
}

Status X11Display::sync() {
  if (lost()) return fail("connection to the X server lost");
  XSync(display_, False);
  return take_error();
}

}  // namespace korvane
