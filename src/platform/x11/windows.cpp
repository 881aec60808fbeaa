#include "platform/x11/windows.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

#include "platform/x11/screen.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status

namespace korvane {
namespace {

constexpr long iconic_state = 3;  // WM_STATE's IconicState

struct XFreeDeleter {
  void operator()(void* data) const {
    if (data != nullptr) XFree(data);
  }
};

// A property's items of 32-bit format (longs in Xlib's hands); none when it is absent
// or of another type.
std::optional<std::vector<unsigned long>> long_property(Display* dpy, Window window,
                                                        const char* name, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  Atom property = XInternAtom(dpy, name, False);
  if (XGetWindowProperty(dpy, window, property, 0, 1 << 16, False, type, &actual, &format, &count,
                         &after, &data) != Success)
    return std::nullopt;
  std::unique_ptr<unsigned char, XFreeDeleter> owned(data);
  if (actual == None || format != 32) return std::nullopt;
  auto* items = reinterpret_cast<unsigned long*>(data);
  return std::vector<unsigned long>(items, items + count);
}

std::string title_of(Display* dpy, Window window) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(dpy, window, XInternAtom(dpy, "_NET_WM_NAME", False), 0, 1 << 16, False,
                         XInternAtom(dpy, "UTF8_STRING", False), &actual, &format, &count, &after,
                         &data) == Success &&
      data != nullptr) {
    std::unique_ptr<unsigned char, XFreeDeleter> owned(data);
    if (format == 8) return std::string(reinterpret_cast<char*>(data), count);
  }
  char* name = nullptr;
  if (XFetchName(dpy, window, &name) && name != nullptr) {
    std::unique_ptr<char, XFreeDeleter> owned(name);
    return name;
  }
  return {};
}

std::optional<std::string> class_of(Display* dpy, Window window) {
  XClassHint hint{};
  if (!XGetClassHint(dpy, window, &hint)) return std::nullopt;
  std::unique_ptr<char, XFreeDeleter> name(hint.res_name), cls(hint.res_class);
  return cls ? std::string(cls.get()) : std::string();
}

// Iconic by WM_STATE or hidden by _NET_WM_STATE; a window that has neither is judged by
// whether it is shown.
std::optional<bool> minimized_of(Display* dpy, Window window, bool viewable) {
  Atom wm_state = XInternAtom(dpy, "WM_STATE", False);
  auto state = long_property(dpy, window, "WM_STATE", wm_state);
  if (state && !state->empty() && long(state->front()) == iconic_state) return true;
  auto net_state = long_property(dpy, window, "_NET_WM_STATE", XA_ATOM);
  Atom hidden = XInternAtom(dpy, "_NET_WM_STATE_HIDDEN", False);
  if (net_state && std::ranges::find(*net_state, hidden) != net_state->end()) return true;
  if (state || net_state) return false;
  return !viewable;
}

// The client window at or just below a top-level window: the one with WM_CLASS, which a
// reparenting window manager puts inside its frame.
Window client_of(Display* dpy, Window top) {
  if (class_of(dpy, top)) return top;
  Window root_return, parent, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(dpy, top, &root_return, &parent, &children, &count)) return 0;
  std::unique_ptr<Window, XFreeDeleter> owned(children);
  for (unsigned int i = 0; i < count; ++i)
    if (class_of(dpy, children[i])) return children[i];
  return 0;
}

std::optional<DesktopWindow> describe(X11Display& display, Window window) {
  Display* dpy = display.get();
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(dpy, window, &attributes)) return std::nullopt;
  DesktopWindow out;
  out.id = window;
  out.app_name = application_name(class_of(dpy, window).value_or(""));
  out.title = title_of(dpy, window);
  Window child;
  int x = 0, y = 0;
  XTranslateCoordinates(dpy, window, display.root(), 0, 0, &x, &y, &child);
  out.x = x;
  out.y = y;
  out.width = uint32_t(std::max(attributes.width, 0));
  out.height = uint32_t(std::max(attributes.height, 0));
  out.minimized = minimized_of(dpy, window, attributes.map_state == IsViewable);
  return out;
}

}  // namespace

std::string application_name(std::string_view wm_class) {
  std::string out;
  bool word_start = true;
  for (char c : wm_class) {
    if (c == '-' || c == '_') {
      out += ' ';
      word_start = true;
      continue;
    }
    out += word_start ? char(std::toupper(static_cast<unsigned char>(c))) : c;
    word_start = false;
  }
  return out;
}

Result<std::vector<DesktopWindow>> list_desktop_windows(X11Display& display) {
  Display* dpy = display.get();
  std::vector<Window> clients;
  auto stacking = long_property(dpy, display.root(), "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
  if (stacking && !stacking->empty()) {
    clients.assign(stacking->rbegin(), stacking->rend());
  } else {
    Window root_return, parent, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(dpy, display.root(), &root_return, &parent, &children, &count))
      return fail("cannot read the window tree");
    std::unique_ptr<Window, XFreeDeleter> owned(children);
    for (unsigned int i = count; i-- > 0;) {
      XWindowAttributes attributes{};
      if (!XGetWindowAttributes(dpy, children[i], &attributes)) continue;
      if (attributes.override_redirect || attributes.map_state != IsViewable) continue;
      if (Window client = client_of(dpy, children[i])) clients.push_back(client);
    }
  }
  std::vector<DesktopWindow> windows;
  for (Window window : clients)
    if (auto described = describe(display, window)) windows.push_back(std::move(*described));
  // Windows that went away meanwhile leave errors behind that are not the list's.
  (void)display.sync();
  if (display.lost()) return fail("the X server connection was lost");
  return windows;
}

Result<RgbaImage> capture_desktop_window(X11Display& display, X11Window window) {
  Display* dpy = display.get();
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(dpy, window, &attributes)) {
    (void)display.take_error();
    return fail("no window " + std::to_string(window));
  }
  if (attributes.map_state != IsViewable) return fail("the window is not shown");
  Window child;
  int x = 0, y = 0;
  XTranslateCoordinates(dpy, window, display.root(), 0, 0, &x, &y, &child);
  ScreenArea screen = root_area(display);
  int64_t left = std::max<int64_t>(x, 0), top = std::max<int64_t>(y, 0);
  int64_t right = std::min<int64_t>(int64_t(x) + attributes.width, screen.width);
  int64_t bottom = std::min<int64_t>(int64_t(y) + attributes.height, screen.height);
  if (right <= left || bottom <= top) return fail("the window is off the screen");
  ScreenArea area{int32_t(left), int32_t(top), uint32_t(right - left), uint32_t(bottom - top)};
  auto visible = capture_area(display, area);
  if (!visible) return visible;
  if (area.x == x && area.y == y && int(area.width) == attributes.width &&
      int(area.height) == attributes.height)
    return visible;
  RgbaImage whole;
  whole.width = uint32_t(attributes.width);
  whole.height = uint32_t(attributes.height);
  whole.pixels.assign(size_t(whole.width) * whole.height * 4, 0);
  for (uint32_t row = 0; row < visible->height; ++row)
    std::memcpy(&whole.pixels[(size_t(top - y) + row) * whole.row_bytes() + size_t(left - x) * 4],
                &visible->pixels[row * visible->row_bytes()], visible->row_bytes());
  return whole;
}

}  // namespace korvane
