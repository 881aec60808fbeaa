// A stand-in window manager that knows one thing: moves of a window by the pointer. It
// announces _NET_WM_MOVERESIZE, so GTK hands a window move to it, and prints each request
// it gets as "moveresize <x> <y> <direction> <button>". A real window manager would then
// move the window with the pointer until that button goes up, and, when it is up already,
// until the next click. It prints "ready" once announced and withdraws the announcement
// when it is ended by SIGTERM or SIGINT.
// Usage: moveresize_recorder

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>

int main() {
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGINT);
  sigprocmask(SIG_BLOCK, &ending, nullptr);
  int signals = signalfd(-1, &ending, SFD_CLOEXEC);
  Display* display = XOpenDisplay(nullptr);
  if (!display || signals < 0) {
    std::fprintf(stderr, "moveresize_recorder: no display\n");
    return 1;
  }
  Window root = DefaultRootWindow(display);
  Window check = XCreateSimpleWindow(display, root, -10, -10, 1, 1, 0, 0, 0);
  Atom supporting = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  Atom supported = XInternAtom(display, "_NET_SUPPORTED", False);
  Atom moveresize = XInternAtom(display, "_NET_WM_MOVERESIZE", False);
  auto* check_bytes = reinterpret_cast<unsigned char*>(&check);
  XChangeProperty(display, check, supporting, XA_WINDOW, 32, PropModeReplace, check_bytes, 1);
  XChangeProperty(display, root, supporting, XA_WINDOW, 32, PropModeReplace, check_bytes, 1);
  XChangeProperty(display, root, supported, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&moveresize), 1);
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, False);
  std::printf("ready\n");
  std::fflush(stdout);

  pollfd watched[2] = {{ConnectionNumber(display), POLLIN, 0}, {signals, POLLIN, 0}};
  while (watched[1].revents == 0) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type != ClientMessage || event.xclient.message_type != moveresize) continue;
      const long* l = event.xclient.data.l;
      std::printf("moveresize %ld %ld %ld %ld\n", l[0], l[1], l[2], l[3]);
      std::fflush(stdout);
    }
    if (poll(watched, 2, -1) < 0) break;
  }
  XDeleteProperty(display, root, supported);
  XDeleteProperty(display, root, supporting);
  XDestroyWindow(display, check);
  XCloseDisplay(display);
  return 0;
}
