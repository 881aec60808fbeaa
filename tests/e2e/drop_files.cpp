// Drags a URI list onto a top-level window and drops it there, as a file manager
// would: an XDND source that enters, moves twice to the same point, drops, and answers
// the window's requests for the list. Fails unless the window accepts the list at every
// position and reports the drop finished and accepted.
// Usage: drop_files <title> <x> <y> <uri>...   (x and y from the window's top left)

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "x_window.hpp"

namespace {

constexpr long xdnd_version = 5;
constexpr auto wait_limit = std::chrono::seconds(10);

struct Drag {
  Display* display;
  Window target;
  Window source;
  std::string uri_list;  // as text/uri-list: each URI ended by CR LF
  Atom atom(const char* name) const { return XInternAtom(display, name, False); }
};

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "drop_files: %s\n", what);
  std::exit(1);
}

void send(const Drag& drag, const char* type, long l1, long l2, long l3, long l4) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = drag.target;
  event.xclient.message_type = drag.atom(type);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(drag.source);
  event.xclient.data.l[1] = l1;
  event.xclient.data.l[2] = l2;
  event.xclient.data.l[3] = l3;
  event.xclient.data.l[4] = l4;
  XSendEvent(drag.display, drag.target, False, NoEventMask, &event);
  XFlush(drag.display);
}

// Hands the list over when the window asks for it; any other form is refused.
void answer(const Drag& drag, const XSelectionRequestEvent& request) {
  XEvent reply{};
  reply.xselection.type = SelectionNotify;
  reply.xselection.requestor = request.requestor;
  reply.xselection.selection = request.selection;
  reply.xselection.target = request.target;
  reply.xselection.time = request.time;
  reply.xselection.property = None;
  Atom property = request.property != None ? request.property : request.target;
  if (request.target == drag.atom("text/uri-list")) {
    XChangeProperty(drag.display, request.requestor, property, request.target, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(drag.uri_list.data()),
                    static_cast<int>(drag.uri_list.size()));
    reply.xselection.property = property;
  } else if (request.target == drag.atom("TARGETS")) {
    Atom targets[] = {drag.atom("text/uri-list"), drag.atom("TARGETS")};
    XChangeProperty(drag.display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(targets), 2);
    reply.xselection.property = property;
  }
  XSendEvent(drag.display, request.requestor, False, NoEventMask, &reply);
  XFlush(drag.display);
}

// Serves the window's requests until it sends the message `type`; answers its second
// data word.
long await(const Drag& drag, const char* type) {
  auto deadline = std::chrono::steady_clock::now() + wait_limit;
  for (;;) {
    while (XPending(drag.display)) {
      XEvent event;
      XNextEvent(drag.display, &event);
      if (event.type == SelectionRequest) answer(drag, event.xselectionrequest);
      else if (event.type == ClientMessage && event.xclient.message_type == drag.atom(type))
        return event.xclient.data.l[1];
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      std::fprintf(stderr, "drop_files: no %s within %llds\n", type,
                   static_cast<long long>(wait_limit.count()));
      std::exit(1);
    }
    pollfd fd{ConnectionNumber(drag.display), POLLIN, 0};
    poll(&fd, 1, static_cast<int>(left.count()));
  }
}

// A server time stamp: the time of a property change on our own window.
Time server_time(Display* display, Window window) {
  Atom stamp = XInternAtom(display, "DROP_FILES_TIME", False);
  XChangeProperty(display, window, stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
  XEvent event;
  do XWindowEvent(display, window, PropertyChangeMask, &event);
  while (event.xproperty.atom != stamp);
  return event.xproperty.time;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: drop_files <title> <x> <y> <uri>...\n");
    return 2;
  }
  auto [display, target] = e2e::open_window("drop_files", argv[1]);
  Window root = DefaultRootWindow(display);
  Drag drag{display, target, 0, {}};
  for (int i = 4; i < argc; ++i) drag.uri_list += std::string(argv[i]) + "\r\n";

  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* aware = nullptr;
  if (XGetWindowProperty(display, drag.target, drag.atom("XdndAware"), 0, 1, False, XA_ATOM, &type,
                         &format, &count, &after, &aware) != Success ||
      !aware || count != 1)
    die("the window takes no drops (no XdndAware)");
  long version = std::min(xdnd_version, static_cast<long>(*reinterpret_cast<Atom*>(aware)));
  XFree(aware);

  drag.source = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
  XSelectInput(display, drag.source, PropertyChangeMask);
  Time time = server_time(display, drag.source);
  XSetSelectionOwner(display, drag.atom("XdndSelection"), drag.source, time);
  if (XGetSelectionOwner(display, drag.atom("XdndSelection")) != drag.source)
    die("cannot own XdndSelection");

  int root_x = 0, root_y = 0;
  Window child;
  XTranslateCoordinates(display, drag.target, root, std::atoi(argv[2]), std::atoi(argv[3]),
                        &root_x, &root_y, &child);
  send(drag, "XdndEnter", version << 24, static_cast<long>(drag.atom("text/uri-list")), 0, 0);
  for (int move = 0; move < 2; ++move) {
    send(drag, "XdndPosition", 0, (long(root_x) << 16) | root_y, static_cast<long>(time),
         static_cast<long>(drag.atom("XdndActionCopy")));
    if ((await(drag, "XdndStatus") & 1) == 0) die("the window refused the list");
  }
  send(drag, "XdndDrop", 0, static_cast<long>(time), 0, 0);
  if ((await(drag, "XdndFinished") & 1) == 0) die("the window did not accept the drop");
  XCloseDisplay(display);
  return 0;
}
