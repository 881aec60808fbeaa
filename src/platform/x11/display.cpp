#include "platform/x11/display.hpp"

#include <map>
#include <mutex>
#include <type_traits>

#include <X11/Xlib.h>
#include <X11/extensions/Xge.h>
#undef Status

static_assert(std::is_same_v<korvane::X11Window, Window>);
static_assert(std::is_same_v<korvane::X11KeySym, KeySym>);
static_assert(std::is_same_v<korvane::X11KeyCode, KeyCode>);

namespace korvane {
namespace {

struct ConnectionState {
  const X11Display* owner = nullptr;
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

// Xext keeps its record of the displays that use the Generic Event extension in one
// process-wide object, made when the first display takes up an extension and freed,
// without a lock, when the last of them closes. Connections opened and closed on several
// threads at once (concurrent screenshots) would then write into the freed record and
// corrupt the heap. A connection that registers with it first and stays open for the
// life of the process keeps the record from ever being freed.
void keep_generic_event_record() {
  static std::mutex lock;
  static bool kept = false;
  std::lock_guard guard(lock);
  if (kept) return;
  Display* keeper = XOpenDisplay(nullptr);
  if (keeper == nullptr) return;
  int event_base = 0, error_base = 0;
  XGEQueryExtension(keeper, &event_base, &error_base);
  kept = true;
}

}  // namespace

Result<std::unique_ptr<X11Display>> X11Display::open() {
  install_handler_once();
  keep_generic_event_record();
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    const char* name = XDisplayName(nullptr);
    return fail("cannot open display \"" + std::string(name != nullptr ? name : "") + "\"");
  }
  std::unique_ptr<X11Display> opened(new X11Display(display));
  {
    std::lock_guard lock(errors_lock);
    connections()[display] = {opened.get()};
  }
  XSetIOErrorExitHandler(display, mark_lost, nullptr);
  return opened;
}

X11Display::~X11Display() {
  XCloseDisplay(display_);
  std::lock_guard lock(errors_lock);
  // Another thread may have opened a connection at the same address since the close:
  // its state is not ours to drop.
  auto found = connections().find(display_);
  if (found != connections().end() && found->second.owner == this) connections().erase(found);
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
