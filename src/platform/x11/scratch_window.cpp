/*
 * Opens a window, shows the characters typed into it and keeps them for the caller to read. The
 * opening thread creates and paints the window on one connection, then leaves that connection to a
 * reader thread, which handles key presses and repaints; focus requests and queries from the
 * caller go through a second connection. The typed text and the select-all flag are shared under a
 * mutex. An eventfd wakes the reader for shutdown, and the destructor joins it before freeing the
 * drawing state.
 */
#include "platform/x11/scratch_window.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>

#include "platform/x11/windows.hpp"
// Last: Xlib's macros would rename names above.
#include <X11/Xatom.h>
#include <X11/Xft/Xft.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#undef Status

namespace korvane {

// The reader thread's connection and drawing state; only that thread touches them once
// the window is open. `query` serves the caller's thread.
struct ScratchWindow::Parts {
  std::unique_ptr<X11Display> events;
  std::unique_ptr<X11Display> query;
  XftFont* font = nullptr;
  XftDraw* draw = nullptr;
  XftColor ink{};
};

Result<std::unique_ptr<ScratchWindow>> ScratchWindow::open(const ScreenArea& area, const std::string& title) {
  auto events = X11Display::open();
  if (!events) return fail(events.error());
  auto query = X11Display::open();
  if (!query) return fail(query.error());
  std::unique_ptr<ScratchWindow> window(new ScratchWindow());
  window->parts_ = std::make_unique<Parts>();
  Parts& parts = *window->parts_;
  parts.events = std::move(*events);
  parts.query = std::move(*query);
  window->area_ = area;
  Display* dpy = parts.events->get();
  int screen = parts.events->screen();
  XSetWindowAttributes attributes{};
  attributes.background_pixel = WhitePixel(dpy, screen);
  attributes.event_mask = KeyPressMask | ExposureMask | StructureNotifyMask;
  Window id =
      XCreateWindow(dpy, parts.events->root(), area.x, area.y, area.width, area.height, 0, CopyFromParent,
                    InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &attributes);
  window->window_ = static_cast<uint32_t>(id);
  XStoreName(dpy, id, title.c_str());
  XChangeProperty(dpy, id, XInternAtom(dpy, "_NET_WM_NAME", False), XInternAtom(dpy, "UTF8_STRING", False), 8,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()), int(title.size()));
  // Placed where asked, also under a window manager.
  XSizeHints hints{};
  hints.flags = USPosition | PPosition | USSize | PSize;
  hints.x = area.x;
  hints.y = area.y;
  hints.width = int(area.width);
  hints.height = int(area.height);
  XSetWMNormalHints(dpy, id, &hints);
  parts.font = XftFontOpenName(dpy, screen, "DejaVu Sans:pixelsize=40");
  if (parts.font == nullptr) {
    XDestroyWindow(dpy, id);
    return fail("no font for the scratch window");
  }
  parts.draw = XftDrawCreate(dpy, id, DefaultVisual(dpy, screen), DefaultColormap(dpy, screen));
  XftColorAllocName(dpy, DefaultVisual(dpy, screen), DefaultColormap(dpy, screen), "black", &parts.ink);
  XMapRaised(dpy, id);
  XEvent event;
  // Drawing into a window that is not mapped yet is lost, so events are consumed until MapNotify,
  // which StructureNotifyMask selects. An Expose swallowed here is made up for by the paint()
  // below.
  do XNextEvent(dpy, &event);
  while (event.type != MapNotify);
  if (auto synced = parts.events->sync(); !synced) return fail(synced.error());
  window->paint();
  window->stop_ = ::eventfd(0, EFD_CLOEXEC);
  // From here on the `events` connection belongs to the reader; take_focus() uses `query`, so the
  // two threads do not meet on one connection.
  window->reader_ = std::thread([raw = window.get()] { raw->run(); });
  window->take_focus();
  return window;
}

ScratchWindow::~ScratchWindow() {
  if (reader_.joinable()) {
    // The write makes stop_ readable, which ends the reader's unlimited poll. The join has to come
    // before the cleanup below, because run() paints with the font, the draw and the window.
    uint64_t one = 1;
    (void)::write(stop_, &one, sizeof one);
    reader_.join();
  }
  if (stop_ >= 0) ::close(stop_);
  if (!parts_) return;
  Display* dpy = parts_->events->get();
  if (parts_->draw != nullptr) XftDrawDestroy(parts_->draw);
  if (parts_->font != nullptr) XftFontClose(dpy, parts_->font);
  XDestroyWindow(dpy, window_);
  (void)parts_->events->sync();
}

bool ScratchWindow::has_focus() {
  auto focused = focused_window(*parts_->query);
  return focused && *focused == window_;
}

void ScratchWindow::take_focus() { (void)activate_window(*parts_->query, window_); }

std::string ScratchWindow::text() {
  std::lock_guard lock(lock_);
  return text_;
}

void ScratchWindow::paint() {
  Display* dpy = parts_->events->get();
  // text() locks and returns a copy, so the lock is not held while drawing. For the same reason
  // callers must not hold lock_, which is not recursive.
  std::string shown = text();
  XClearWindow(dpy, window_);
  XftDrawStringUtf8(parts_->draw, &parts_->ink, parts_->font, 40, 40 + parts_->font->ascent,
                    reinterpret_cast<const FcChar8*>(shown.data()), int(shown.size()));
  XFlush(dpy);
}

void ScratchWindow::run() {
  Display* dpy = parts_->events->get();
  for (;;) {
    // Xlib may already hold events in its own queue, where poll cannot see them, so the queue is
    // emptied before each sleep.
    while (XPending(dpy) > 0) {
      XEvent event;
      XNextEvent(dpy, &event);
      if (event.type == Expose && event.xexpose.count == 0) paint();
      if (event.type != KeyPress) continue;
      char typed[32] = {};
      KeySym symbol = 0;
      int length = XLookupString(&event.xkey, typed, sizeof typed - 1, &symbol, nullptr);
      bool control = (event.xkey.state & ControlMask) != 0;
      {
        std::lock_guard lock(lock_);
        if (control && (symbol == XK_a || symbol == XK_A)) {
          all_selected_ = !text_.empty();
        } else if (symbol == XK_Delete || symbol == XK_BackSpace) {
          if (all_selected_)
            text_.clear();
          else if (!text_.empty())
            text_.pop_back();
          all_selected_ = false;
        } else if (!control && length == 1 && static_cast<unsigned char>(typed[0]) >= ' ' &&
                   typed[0] != 0x7f) {
          // A typed character replaces a selected text. The test above admits one byte from space
          // upwards except DEL: 'A' (65) is added, Return (13) is not.
          if (all_selected_) text_.clear();
          all_selected_ = false;
          text_ += typed[0];
        }
      }
      paint();
    }
    pollfd ready[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {stop_, POLLIN, 0}};
    // An interrupted poll leaves nothing to read in `ready`, so the loop starts over.
    if (::poll(ready, 2, -1) < 0) continue;
    if (ready[1].revents != 0) return;
    if ((ready[0].revents & (POLLERR | POLLHUP)) != 0) return;
  }
}

}  // namespace korvane
