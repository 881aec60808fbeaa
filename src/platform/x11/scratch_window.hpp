#pragma once

// A plain text window of our own for the desktop check program to type into, so that
// its input checks never reach another program's window: black text on white in a
// large font, a line of the characters typed into it. Ctrl+A selects the whole text,
// and Delete or BackSpace then clears it (else removes the last character).
//
// The window has a thread of its own that draws it and reads its key presses; it
// closes when the object goes.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/x11/display.hpp"
#include "platform/x11/screen.hpp"
#include "util/result.hpp"

namespace korvane {

class ScratchWindow {
 public:
  // Opens, maps and focuses a window over `area` (root pixels) with that title.
  static Result<std::unique_ptr<ScratchWindow>> open(const ScreenArea& area, const std::string& title);
  ~ScratchWindow();
  ScratchWindow(const ScratchWindow&) = delete;
  ScratchWindow& operator=(const ScratchWindow&) = delete;

  uint32_t id() const { return window_; }
  const ScreenArea& area() const { return area_; }
  // Whether the window holds the keyboard focus now.
  bool has_focus();
  // Asks for the focus again.
  void take_focus();
  std::string text();

  struct Parts;

 private:
  ScratchWindow() = default;
  void run();
  void paint();

  std::unique_ptr<Parts> parts_;
  uint32_t window_ = 0;
  ScreenArea area_;
  int stop_ = -1;
  std::mutex lock_;  // guards text_ and all_selected_
  std::string text_;
  bool all_selected_ = false;
  std::thread reader_;
};

}  // namespace korvane
