#pragma once

// Ownership of what Xlib allocates for us, for the X11 layer's sources only: include it
// after Xlib's headers.

#include <memory>

namespace korvane {

struct XFreeDeleter {
  void operator()(void* data) const {
    if (data != nullptr) XFree(data);
  }
};

}  // namespace korvane
