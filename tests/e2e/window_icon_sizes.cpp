// Prints the sizes of the images in a top-level window's icon list (_NET_WM_ICON), one
// "<width>x<height>" a line, for the window whose title is the argument.
// Usage: window_icon_sizes <title>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>

#include "x_window.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: window_icon_sizes <title>\n");
    return 2;
  }
  auto [display, window] = e2e::open_window("window_icon_sizes", argv[1]);
  Atom type;
  int format;
  unsigned long count = 0, after;
  unsigned char* data = nullptr;
  XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_ICON", False), 0, 1 << 20,
                     False, XA_CARDINAL, &type, &format, &count, &after, &data);
  // Each image: width, height, then width * height pixels; 32-bit items come as longs.
  const auto* items = reinterpret_cast<const unsigned long*>(data);
  for (unsigned long i = 0; i + 2 <= count;) {
    unsigned long width = items[i], height = items[i + 1];
    std::printf("%lux%lu\n", width, height);
    i += 2 + width * height;
  }
  if (data) XFree(data);
  XCloseDisplay(display);
  return 0;
}
