#pragma once

// What the end-to-end tests' X helpers share: finding korvane's top-level window by
// its title.

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

namespace e2e {

inline std::string title_of(Display* display, Window window) {
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(display, window, net_name, 0, 1024, False, utf8, &type, &format, &count,
                         &after, &data) == Success &&
      data) {
    title.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
  }
  return title;
}

// The first window below `root` whose title is `wanted`; 0 when there is none.
inline Window find_window(Display* display, Window root, const std::string& wanted) {
  Window parent, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, root, &root, &parent, &children, &count)) return 0;
  Window found = 0;
  for (unsigned int i = 0; i < count && !found; ++i) {
    if (title_of(display, children[i]) == wanted) found = children[i];
    else found = find_window(display, children[i], wanted);
  }
  if (children) XFree(children);
  return found;
}

// The display and the window titled `title`; when either is missing, says so as
// `tool` and exits with status 1.
inline std::pair<Display*, Window> open_window(const char* tool, const char* title) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "%s: no display\n", tool);
    std::exit(1);
  }
  Window window = find_window(display, DefaultRootWindow(display), title);
  if (!window) {
    std::fprintf(stderr, "%s: no window titled %s\n", tool, title);
    std::exit(1);
  }
  return {display, window};
}

}  // namespace e2e
