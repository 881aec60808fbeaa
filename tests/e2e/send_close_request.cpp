// Asks a top-level window to close as a window manager would: a WM_DELETE_WINDOW
// message to the window whose title is the argument.
// Usage: send_close_request <title>

#include <X11/Xlib.h>

#include <cstdio>

#include "x_window.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: send_close_request <title>\n");
    return 2;
  }
  auto [display, window] = e2e::open_window("send_close_request", argv[1]);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
  XCloseDisplay(display);
  return 0;
}
