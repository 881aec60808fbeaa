/*
 * Answers questions about the desktop's windows through Xlib and acts on them: which exist, where
 * they lie, what they are called, which has the focus and what they show. Its property lookups go
 * through read_property, which turns an absent, mistyped or unreadable property into nothing, so
 * that callers can fall back to another source. A window may vanish between two requests, so
 * failures are collected with take_error or sync and end in a skipped window, an empty answer or
 * an error. WindowPictures keeps a connection of its own together with the set of windows
 * redirected on it, and ensure_open must have succeeded before capture uses either.
 */
#include "platform/x11/windows.hpp"

#include <algorithm>
#include <cctype>
#include <memory>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#undef Status

#include "platform/x11/xfree.hpp"

namespace korvane {
namespace {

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
  // The length counts 32-bit units, so at most 4 MiB is read; anything beyond that is left out
  // without notice, as `after` is not looked at.
  int status = XGetWindowProperty(display.get(), window, name, 0, 1 << 20, False, type, &actual_type, &format,
                                  &items, &after, &data);
  // Ownership is taken before the checks, so the early return below frees the data too.
  Property property{std::unique_ptr<unsigned char, XFreeDeleter>(data), items, format};
  // take_error stands first so that it runs whatever the other tests would say. The type has to be
  // compared here because Xlib reports success for a property of another type, with the actual
  // type and no items. A property that exists but is empty passes, so callers must check `items`
  // before they index.
  if (!display.take_error() || status != 0 || data == nullptr || actual_type == None ||
      (type != AnyPropertyType && actual_type != type))
    return std::nullopt;
  return property;
}

Atom atom(X11Display& display, const char* name) { return XInternAtom(display.get(), name, False); }

std::vector<Window> window_ids(const Property& property) {
  // Xlib hands out format 32 items as C longs, eight bytes each on 64-bit Linux, so they must not
  // be read as uint32_t. The property must have format 32.
  const auto* ids = reinterpret_cast<const unsigned long*>(property.data.get());
  return std::vector<Window>(ids, ids + property.items);
}

std::optional<std::pair<std::string, std::string>> read_wm_class(X11Display& display, Window window) {
  auto property = read_property(display, window, XA_WM_CLASS, XA_STRING);
  if (!property || property->format != 8) return std::nullopt;
  std::string raw(reinterpret_cast<const char*>(property->data.get()), property->items);
  // WM_CLASS holds two strings, each ended by a NUL: "google-chrome\0Google-chrome\0" splits at 13
  // into the instance "google-chrome" and the class "Google-chrome", whose own NUL is cut off
  // below. Without any NUL the whole text is the instance and the class is empty.
  size_t split = raw.find('\0');
  std::string instance = raw.substr(0, split);
  std::string klass = split == std::string::npos ? "" : raw.substr(split + 1);
  if (auto end = klass.find('\0'); end != std::string::npos) klass.resize(end);
  return std::pair{instance, klass};
}

bool has_wm_state(X11Display& display, Window window) {
  // The property's type is the WM_STATE atom itself, hence the same atom as name and type. Window
  // managers set it on the client windows they manage, which tells a client from a frame.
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
  // XQueryTree lists children bottom to top, so counting down finds the topmost match first. Only
  // direct children are tried; a client nested deeper is not found.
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
      // A Latin-1 byte is its own code point, so two UTF-8 bytes suffice: 0xe9 gives 0xc0 | 3 =
      // 0xc3 and 0x80 | 0x29 = 0xa9.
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
    // Only the first letter of a word changes and the rest keeps its case; a dot does not start a
    // word. The cast to unsigned char matters because toupper is undefined for negative values.
    name += word_start ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    word_start = c == ' ';
  }
  return name;
}

Result<std::vector<ListedWindow>> list_windows(X11Display& display) {
  std::vector<Window> tops;  // bottom to top
  auto stacking =
      read_property(display, display.root(), atom(display, "_NET_CLIENT_LIST_STACKING"), XA_WINDOW);
  if (stacking && stacking->format == 32) {
    tops = window_ids(*stacking);
  } else {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    // Without a usable client list, the root's children are taken, which come in the same
    // bottom-to-top order.
    if (!XQueryTree(display.get(), display.root(), &root, &parent, &children, &count))
      return fail("cannot read the root window's children");
    std::unique_ptr<Window, XFreeDeleter> owned(children);
    if (auto status = display.take_error(); !status) return fail(status.error());
    tops.assign(children, children + count);
  }
  std::vector<ListedWindow> windows;
  // Walking backwards turns the stacking order into the front-to-back order that callers get.
  for (auto it = tops.rbegin(); it != tops.rend(); ++it) {
    auto client = stacking ? std::optional<Window>(*it) : client_of(display, *it);
    if (!client) continue;
    XWindowAttributes attributes{};
    // A window that has closed since the list was read is left out instead of failing the whole
    // list.
    if (!XGetWindowAttributes(display.get(), *client, &attributes) || !display.take_error()) continue;
    // Withdrawn windows (unmapped and not minimised) are not on the desktop.
    if (attributes.map_state == IsUnmapped) {
      auto state = read_window_state(display, static_cast<uint32_t>(*client));
      if (!state || !state->minimized) continue;
    }
    ListedWindow window;
    window.id = static_cast<uint32_t>(*client);
    if (auto names = read_wm_class(display, *client)) {
      window.wm_instance = names->first;
      window.wm_class = names->second;
      window.app_name = app_name_from_wm_class(names->second);
    }
    windows.push_back(std::move(window));
  }
  // On a lost connection the queries above fail one by one and look like closed windows, so
  // without this check a short or empty list would pass for the real one.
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
  // The attributes give a position relative to the parent, which may be a window manager's frame;
  // translating the window's origin gives root coordinates.
  if (!XTranslateCoordinates(dpy, id, display.root(), 0, 0, &x, &y, &child) || !display.take_error())
    return std::nullopt;
  state.area = {x, y, static_cast<uint32_t>(attributes.width), static_cast<uint32_t>(attributes.height)};
  Atom wm_state = atom(display, "WM_STATE");
  // The first item of WM_STATE is the state. Either this or the hidden atom below is enough to
  // count as minimised; neither one clears what the other has set.
  if (auto property = read_property(display, id, wm_state, wm_state); property && property->items >= 1)
    state.minimized = reinterpret_cast<const long*>(property->data.get())[0] == IconicState;
  if (auto property = read_property(display, id, atom(display, "_NET_WM_STATE"), XA_ATOM)) {
    Atom hidden = atom(display, "_NET_WM_STATE_HIDDEN");
    // Atoms are read with window_ids because Atom and Window are both unsigned long in Xlib.
    for (Window value : window_ids(*property))
      if (value == hidden) state.minimized = true;
  }
  return state;
}

std::optional<std::string> read_window_title(X11Display& display, uint32_t id) {
  // The UTF-8 name wins whenever it exists, even if it is empty. WM_NAME is accepted only as
  // STRING, which is Latin-1 and so needs converting.
  if (auto name = read_property(display, id, atom(display, "_NET_WM_NAME"), atom(display, "UTF8_STRING"));
      name && name->format == 8)
    return std::string(reinterpret_cast<const char*>(name->data.get()), name->items);
  if (auto name = read_property(display, id, XA_WM_NAME, XA_STRING); name && name->format == 8)
    return latin1_to_utf8({reinterpret_cast<const char*>(name->data.get()), name->items});
  return std::nullopt;
}

Result<RgbaImage> capture_window(X11Display& display, const WindowState& state) {
  ScreenArea whole = root_area(display);
  // Clips the window to the root in 64 bits, so that position plus size cannot overflow. A window
  // at x = -100 that is 800 wide gives left 0 and right 700 on a wide enough screen, hence a
  // picture 700 wide.
  int64_t left = std::max<int64_t>(state.area.x, 0), top = std::max<int64_t>(state.area.y, 0);
  int64_t right = std::min<int64_t>(int64_t(state.area.x) + state.area.width, whole.width);
  int64_t bottom = std::min<int64_t>(int64_t(state.area.y) + state.area.height, whole.height);
  if (right <= left || bottom <= top) return fail("the window is not on the screen");
  return capture_area(display, {static_cast<int32_t>(left), static_cast<int32_t>(top),
                                static_cast<uint32_t>(right - left), static_cast<uint32_t>(bottom - top)});
}

namespace {

// Whether a window manager that follows EWMH runs: the root names a check window that
// names itself.
bool manager_runs(X11Display& display) {
  Atom check = atom(display, "_NET_SUPPORTING_WM_CHECK");
  auto named = read_property(display, display.root(), check, XA_WINDOW);
  if (!named || named->format != 32 || named->items < 1) return false;
  Window window = window_ids(*named)[0];
  // The root's property can outlive a manager that has exited. Its check window is gone by then,
  // or the id belongs to some other window, so asking that window to name itself exposes the stale
  // entry.
  auto self = read_property(display, window, check, XA_WINDOW);
  return self && self->format == 32 && self->items >= 1 && window_ids(*self)[0] == window;
}

}  // namespace

Status activate_window(X11Display& display, uint32_t id) {
  Display* dpy = display.get();
  if (manager_runs(display)) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = id;
    event.xclient.message_type = atom(display, "_NET_ACTIVE_WINDOW");
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // source: a pager, which managers obey without focus-stealing checks
    event.xclient.data.l[1] = CurrentTime;
    // Sent to the root with the masks that a window manager selects there, so the message reaches
    // the manager and not the window itself.
    XSendEvent(dpy, display.root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  } else {
    XRaiseWindow(dpy, id);
    XSetInputFocus(dpy, id, RevertToParent, CurrentTime);
  }
  // None of these requests has a reply, so their errors only show after a sync. Success means that
  // the request was accepted; the manager may act on it later or not at all.
  return display.sync();
}

std::optional<uint32_t> focused_window(X11Display& display) {
  if (manager_runs(display)) {
    auto active = read_property(display, display.root(), atom(display, "_NET_ACTIVE_WINDOW"), XA_WINDOW);
    // The manager writes 0 when no window is active; the X server's own focus is then asked
    // instead.
    if (active && active->format == 32 && active->items >= 1 && window_ids(*active)[0] != 0)
      return static_cast<uint32_t>(window_ids(*active)[0]);
  }
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display.get(), &focus, &revert);
  // None and PointerRoot are special focus values and not windows.
  if (!display.take_error() || focus == None || focus == PointerRoot) return std::nullopt;
  return static_cast<uint32_t>(focus);
}

Status WindowPictures::ensure_open() {
  if (display_ && !display_->lost()) return {};
  // The redirections ended with the old connection, so remembering them would make capture skip a
  // redirect that it needs.
  redirected_.clear();
  auto opened = X11Display::open();
  if (!opened) return fail(opened.error());
  int event_base = 0, error_base = 0, major = 0, minor = 2;
  // Naming a window's pixmap came with Composite 0.2, so an older version is refused.
  if (!XCompositeQueryExtension((*opened)->get(), &event_base, &error_base) ||
      !XCompositeQueryVersion((*opened)->get(), &major, &minor) || (major == 0 && minor < 2))
    return fail("the X server has no Composite extension");
  // Stored only after the checks have passed, so after a failure the next call tries again.
  display_ = std::move(*opened);
  return {};
}

Result<RgbaImage> WindowPictures::capture(X11Display& display, uint32_t id) {
  Display* dpy = display.get();
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(dpy, id, &attributes) || !display.take_error())
    return fail("the window has gone");
  // Only a viewable window has contents to name.
  if (attributes.map_state != IsViewable) return fail("the window is not shown");
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!redirected_.contains(id)) {
      XCompositeRedirectWindow(dpy, id, CompositeRedirectAutomatic);
      if (auto status = display.sync(); !status) return fail(status.error());
      // Recorded only once the server has accepted the redirect.
      redirected_.insert(id);
      // Its new storage holds what the screen showed; have the owner draw it whole.
      XClearArea(dpy, id, 0, 0, 0, 0, True);
    }
    // Named anew on each call, because a window gets a new pixmap when it is resized or mapped
    // again and an older name would keep showing the old contents.
    Pixmap pixmap = XCompositeNameWindowPixmap(dpy, id);
    if (auto status = display.sync(); !status) {
      // An id reused by a window we never redirected: redirect it and try again.
      redirected_.erase(id);
      if (attempt == 1) return fail(status.error());
      continue;
    }
    // The pixmap includes the window's border, so the contents start one border width in from the
    // left and the top.
    int border = attributes.border_width;
    auto image = capture_drawable(display, pixmap, XVisualIDFromVisual(attributes.visual), attributes.depth,
                                  {border, border, uint32_t(attributes.width), uint32_t(attributes.height)});
    // This frees only the name taken above; the window keeps its storage.
    XFreePixmap(dpy, pixmap);
    (void)display.take_error();
    return image;
  }
  return fail("the window cannot be redirected");
}

WindowPictures& window_pictures() {
  // Never destroyed: the connection goes with the process, after everything that the
  // display layer keeps per connection.
  static WindowPictures* pictures = new WindowPictures();
  return *pictures;
}

}  // namespace korvane
