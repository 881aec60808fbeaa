#pragma once

// Mouse and keyboard input through XTest, in physical root-window pixels.
//
// X does not release keys or buttons when the client that pressed them disconnects:
// they stay down for every other program. The connection therefore remembers every key
// and button it holds and releases them when it ends, on every path out.
//
// Characters without a key in the current keyboard map are typed by mapping their
// keysym onto a level (plain, or shifted when Shift exists) of a spare keycode, one
// with no symbols, which is restored when the connection ends. Clients translate a key
// press with the map they fetch when they handle the mapping notice, so the restore
// waits `remap_settle` first; when every spare level has been used, they are all
// mapped anew after the same wait.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "platform/x11/display.hpp"
#include "util/result.hpp"

namespace korvane {

struct InputOptions {
  std::chrono::milliseconds remap_settle{100};
};

class XTestInput {
 public:
  // Opens the display and checks for the XTest extension.
  static Result<std::unique_ptr<XTestInput>> open(InputOptions options = {});
  ~XTestInput();
  XTestInput(const XTestInput&) = delete;
  XTestInput& operator=(const XTestInput&) = delete;

  X11Display& display() { return *display_; }

  Status move_to(int32_t x, int32_t y);
  // The pointer's root-window position.
  Result<std::pair<int32_t, int32_t>> pointer_position();
  // Buttons 1 to 3 are left, middle and right; 4 to 7 are the wheel's up, down, left
  // and right notches.
  Status button(unsigned number, bool down);
  Status click(unsigned number);

  // A key by its symbol; a symbol on the shifted level of its key is pressed with
  // Shift, which `release_key` lets go again. Answers the key pressed.
  Result<X11KeyCode> press_key(X11KeySym symbol);
  Status release_key(X11KeyCode code);
  Status tap(X11KeySym symbol);
  // One Unicode scalar value: a key press and release.
  Status type_character(char32_t character);

  // Releases every key and button still held, in reverse order of pressing.
  Status release_all();

 private:
  struct Placement {
    X11KeyCode code = 0;
    bool shifted = false;
  };

  explicit XTestInput(std::unique_ptr<X11Display> display, InputOptions options);
  Status load_keyboard_map();
  std::optional<Placement> find_key(X11KeySym symbol) const;
  Result<Placement> place_key(X11KeySym symbol);
  Status send_key(X11KeyCode code, bool down);
  void restore_borrowed_keys();

  std::unique_ptr<X11Display> display_;
  InputOptions options_;
  int min_keycode_ = 0;
  int syms_per_code_ = 0;
  std::vector<X11KeySym> keymap_;  // syms_per_code_ symbols per keycode from min_keycode_
  X11KeyCode shift_code_ = 0;
  std::vector<X11KeyCode> spare_codes_;
  // Slots of the spare keycodes lent to this connection (a keycode and its plain or
  // shifted level), each with the round in which it was last used (0: not yet). A slot
  // not used in the current round may be mapped anew without waiting.
  std::map<std::pair<X11KeyCode, int>, uint64_t> borrowed_;
  uint64_t round_ = 1;
  // What this connection holds down, in order of pressing.
  std::vector<X11KeyCode> held_keys_;
  std::vector<unsigned> held_buttons_;
  // Keys pressed together with a Shift that was added for them.
  std::set<X11KeyCode> shifted_for_;
};

}  // namespace korvane
