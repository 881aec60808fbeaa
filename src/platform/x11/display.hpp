#pragma once

// One connection to the X server for one operation, used by one thread at a time.
//
// X reports protocol errors asynchronously to a process-wide handler whose default
// ends the program. The first connection installs a handler that keeps the first
// error of each of our connections for `sync` to answer, and hands errors of other
// connections (the window's) to the handler that was installed before it. A lost
// server connection fails the call instead of ending the program.

#include <memory>
#include <string>

#include "util/result.hpp"

// X's headers define macros with common names (Status, None, Bool, Success), which
// would rename ours and the test framework's: headers here name X types by their plain
// C types, and sources include X's headers last and undefine Status.
struct _XDisplay;

namespace korvane {

using X11Window = unsigned long;
using X11KeySym = unsigned long;
using X11KeyCode = unsigned char;

class X11Display {
 public:
  // Opens the display that DISPLAY names.
  static Result<std::unique_ptr<X11Display>> open();
  ~X11Display();
  X11Display(const X11Display&) = delete;
  X11Display& operator=(const X11Display&) = delete;

  _XDisplay* get() const { return display_; }
  X11Window root() const;
  int screen() const;

  // Waits until the server has handled every request sent so far and answers the
  // first error it reported since the last check, or that the connection is lost.
  Status sync();
  // The same without the round trip: errors already received.
  Status take_error();
  bool lost() const;

 private:
  explicit X11Display(_XDisplay* display) : display_(display) {}
  _XDisplay* display_;
};

}  // namespace korvane
