#include "platform/x11/windows.hpp"

#include <algorithm>
#include <cctype>
#include <memory>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status

namespace korvane {
namespace {

struct XFreeDeleter {
  void operator()(void* data) const {
    if (data != nullptr) XFree(data);
  }
};

// One property's raw items; nothing when absent, of another type or unreadable.
struct Property {
  std::unique_ptr<unsigned char, XFreeDeleter> data;
  unsigned long items = 0;
  int format = 0;
};

std::optional<Property> read_property(X11Display& display, Window window, Atom name, Atom type) {
  Atom actual_type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  int status = XGetWindowProperty(display.get(), window, name, 0, 1 << 20, False, type, &actual_type,
                                  &format, &items, &after, &data);
  Property property{std::unique_ptr<unsigned char, XFreeDeleter>(data), items, format};
  if (!display.take_error() || status != 0 || data == nullptr || actual_type == None ||
      (type != AnyPropertyType && actual_type != type))
    return std::nullopt;
  return property;
}

Atom atom(X11Display& display, const char* name) { return XInternAtom(display.get(), name, False); }

std::vector<Window> window_ids(const Property& property) {
  const auto* ids = reinterpret_cast<const unsigned long*>(property.data.get());
  return std::vector<Window>(ids, ids + property.items);
}

std::optional<std::pair<std::string, std::string>> read_wm_class(X11Display& display, Window window) {
  auto property = read_property(display, window, XA_WM_CLASS, XA_STRING);
  if (!property || property->format != 8) return std::nullopt;
  std::string raw(reinterpret_cast<const char*>(property->data.get()), property->items);
  size_t split = raw.find('\0');
  std::string instance = raw.substr(0, split);
  std::string klass = split == std::string::npos ? "" : raw.substr(split + 1);
  if (auto end = klass.find('\0'); end != std::string::npos) klass.resize(end);
  return std::pair{instance, klass};
}

bool has_wm_state(X11Display& display, Window window) {
  Atom wm_state = atom(display, "WM_STATE");
  return read_property(display, window, wm_state, wm_state).has_value();
}

// The client window of a top-level window: itself when it carries WM_CLASS, else a
// child that does (a window manager's frame around the client).
std::optional<Window> client_of(X11Display& display, Window top) {
  if (read_wm_class(display, top)) return top;
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display.get(), top, &root, &parent, &children, &count) || !display.take_error())
    return std::nullopt;
  std::unique_ptr<Window, XFreeDeleter> owned(children);
  for (unsigned i = count; i-- > 0;)
    if (has_wm_state(display, children[i]) || read_wm_class(display, children[i])) return children[i];
  return std::nullopt;
}

std::string latin1_to_utf8(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xc0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3f));
    }
  }
  return out;
}

}  // namespace

std::string app_name_from_wm_class(std::string_view wm_class) {
  std::string name;
  bool word_start = true;
  for (char c : wm_class) {
    if (c == '-' || c == '_') {
      name += ' ';
      word_start = true;
      continue;
    }
    name += word_start ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    word_start = c == ' ';
  }
  return name;
}

Result<std::vector<ListedWindow>> list_windows(X11Display& display) {
  std::vector<Window> tops;  // bottom to top
  auto stacking = read_property(display, display.root(), atom(display, "_NET_CLIENT_LIST_STACKING"), XA_WINDOW);
  if (stacking && stacking->format == 32) {
    tops = window_ids(*stacking);
  } else {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display.get(), display.root(), &root, &parent, &children, &count))
      return fail("cannot read the root window's children");
    std::unique_ptr<Window, XFreeDeleter> owned(children);
    if (auto status = display.take_error(); !status) return fail(status.error());
    tops.assign(children, children + count);
  }
  std::vector<ListedWindow> windows;
  for (auto it = tops.rbegin(); it != tops.rend(); ++it) {
    auto client = stacking ? std::optional<Window>(*it) : client_of(display, *it);
    if (!client) continue;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display.get(), *client, &attributes) || !display.take_error()) continue;
    // Withdrawn windows (unmapped and not minimised) are not on the desktop.
    if (attributes.map_state == IsUnmapped && !read_window_state(display, static_cast<uint32_t>(*client)).value_or(WindowState{}).minimized)
      continue;
    ListedWindow window;
    window.id = static_cast<uint32_t>(*client);
    if (auto names = read_wm_class(display, *client)) {
      window.wm_instance = names->first;
      window.wm_class = names->second;
      window.app_name = app_name_from_wm_class(names->second);
    }
    windows.push_back(std::move(window));
  }
  if (display.lost()) return fail("connection to the X server lost");
  return windows;
}

std::optional<WindowState> read_window_state(X11Display& display, uint32_t id) {
  Display* dpy = display.get();
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(dpy, id, &attributes) || !display.take_error()) return std::nullopt;
  WindowState state;
  Window child = 0;
  int x = 0, y = 0;
  if (!XTranslateCoordinates(dpy, id, display.root(), 0, 0, &x, &y, &child) || !display.take_error())
    return std::nullopt;
  state.area = {x, y, static_cast<uint32_t>(attributes.width), static_cast<uint32_t>(attributes.height)};
  Atom wm_state = atom(display, "WM_STATE");
  if (auto property = read_property(display, id, wm_state, wm_state); property && property->items >= 1)
    state.minimized = reinterpret_cast<const long*>(property->data.get())[0] == IconicState;
  if (auto property = read_property(display, id, atom(display, "_NET_WM_STATE"), XA_ATOM)) {
    Atom hidden = atom(display, "_NET_WM_STATE_HIDDEN");
    for (Window value : window_ids(*property))
      if (value == hidden) state.minimized = true;
  }
  return state;
}

std::optional<std::string> read_window_title(X11Display& display, uint32_t id) {
  if (auto name = read_property(display, id, atom(display, "_NET_WM_NAME"), atom(display, "UTF8_STRING"));
      name && name->format == 8)
    return std::string(reinterpret_cast<const char*>(name->data.get()), name->items);
  if (auto name = read_property(display, id, XA_WM_NAME, XA_STRING); name && name->format == 8)
    return latin1_to_utf8({reinterpret_cast<const char*>(name->data.get()), name->items});
  return std::nullopt;
}

Result<RgbaImage> capture_window(X11Display& display, const WindowState& state) {
  ScreenArea whole = root_area(display);
  int64_t left = std::max<int64_t>(state.area.x, 0), top = std::max<int64_t>(state.area.y, 0);
  int64_t right = std::min<int64_t>(int64_t(state.area.x) + state.area.width, whole.width);
  int64_t bottom = std::min<int64_t>(int64_t(state.area.y) + state.area.height, whole.height);
  if (right <= left || bottom <= top) return fail("the window is not on the screen");
  return capture_area(display, {static_cast<int32_t>(left), static_cast<int32_t>(top),
                                static_cast<uint32_t>(right - left), static_cast<uint32_t>(bottom - top)});
}

}  // namespace korvane
