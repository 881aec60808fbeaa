#include "platform/x11/input.hpp"

#include <algorithm>
#include <mutex>
#include <thread>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status

namespace korvane {
namespace {

// Spare keycodes lent out by any connection of this process, so that two connections
// typing at once never map different characters onto the same key.
std::mutex lent_lock;
std::set<KeyCode>& lent_codes() {
  static std::set<KeyCode> codes;
  return codes;
}

char hex_digit(unsigned value) { return "0123456789ABCDEF"[value & 15]; }

std::string code_point_text(char32_t c) {
  std::string text = "U+";
  int digits = c > 0xFFFF ? 6 : 4;
  for (int i = digits - 1; i >= 0; --i) text += hex_digit(static_cast<unsigned>(c >> (4 * i)));
  return text;
}

KeySym keysym_for(char32_t c) {
  if (c == '\n' || c == '\r') return XK_Return;
  if (c == '\t') return XK_Tab;
  // Latin-1 keysyms are the code points themselves; every other character has the
  // Unicode keysym range.
  if ((c >= 0x20 && c <= 0x7e) || (c >= 0xa0 && c <= 0xff)) return c;
  return 0x01000000 | c;
}

}  // namespace

XTestInput::XTestInput(std::unique_ptr<X11Display> display, InputOptions options)
    : display_(std::move(display)), options_(options) {}

Result<std::unique_ptr<XTestInput>> XTestInput::open(InputOptions options) {
  auto display = X11Display::open();
  if (!display) return fail(display.error());
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension((*display)->get(), &event_base, &error_base, &major, &minor))
    return fail("the X server has no XTest extension");
  std::unique_ptr<XTestInput> input(new XTestInput(std::move(*display), options));
  if (auto loaded = input->load_keyboard_map(); !loaded) return fail(loaded.error());
  return input;
}

XTestInput::~XTestInput() {
  (void)release_all();
  restore_borrowed_keys();
}

Status XTestInput::load_keyboard_map() {
  Display* dpy = display_->get();
  int max_keycode = 0;
  XDisplayKeycodes(dpy, &min_keycode_, &max_keycode);
  int count = max_keycode - min_keycode_ + 1;
  KeySym* symbols = XGetKeyboardMapping(dpy, static_cast<KeyCode>(min_keycode_), count, &syms_per_code_);
  if (symbols == nullptr || syms_per_code_ <= 0) return fail("cannot read the keyboard map");
  keymap_.assign(symbols, symbols + size_t(count) * syms_per_code_);
  XFree(symbols);
  for (int i = 0; i < count; ++i) {
    auto first = keymap_.begin() + ptrdiff_t(i) * syms_per_code_;
    if (std::all_of(first, first + syms_per_code_, [](KeySym s) { return s == NoSymbol; }))
      spare_codes_.push_back(static_cast<KeyCode>(min_keycode_ + i));
  }
  if (auto shift = find_key(XK_Shift_L)) shift_code_ = shift->code;
  return display_->sync();
}

// The unshifted level wins over the shifted one; a key whose second level is empty
// has the upper case of its first there, as the core protocol reads it.
std::optional<XTestInput::Placement> XTestInput::find_key(KeySym symbol) const {
  std::optional<Placement> shifted;
  size_t count = keymap_.size() / size_t(syms_per_code_);
  for (size_t i = 0; i < count; ++i) {
    KeySym first = keymap_[i * syms_per_code_];
    KeySym second = syms_per_code_ > 1 ? keymap_[i * syms_per_code_ + 1] : NoSymbol;
    if (second == NoSymbol) {
      KeySym lower = NoSymbol, upper = NoSymbol;
      XConvertCase(first, &lower, &upper);
      if (lower != upper) first = lower, second = upper;
    }
    auto code = static_cast<KeyCode>(min_keycode_ + i);
    if (first == symbol) return Placement{code, false};
    if (second == symbol && !shifted) shifted = Placement{code, true};
  }
  return shifted;
}

Result<XTestInput::Placement> XTestInput::place_key(KeySym symbol) {
  if (auto found = find_key(symbol)) {
    auto slot = borrowed_.find({found->code, found->shifted ? 1 : 0});
    if (slot != borrowed_.end()) slot->second = round_;
    return *found;
  }
  // A slot used in an earlier round (or not yet) on a key not held down.
  auto reusable = [&]() -> std::optional<std::pair<KeyCode, int>> {
    for (const auto& [slot, round] : borrowed_)
      if (round < round_ && (slot.second == 0 || shift_code_ != 0) &&
          std::find(held_keys_.begin(), held_keys_.end(), slot.first) == held_keys_.end())
        return slot;
    return std::nullopt;
  };
  auto slot = reusable();
  if (!slot) {
    std::lock_guard lock(lent_lock);
    for (KeyCode spare : spare_codes_) {
      if (!lent_codes().contains(spare)) {
        lent_codes().insert(spare);
        slot = {spare, 0};
        break;
      }
    }
  }
  if (!slot) {
    // Every slot was used in this round: once clients have read them all, the next
    // round may map them anew.
    (void)display_->sync();
    std::this_thread::sleep_for(options_.remap_settle);
    ++round_;
    slot = reusable();
    if (!slot)
      return fail("no spare keycode to type " + code_point_text(static_cast<char32_t>(symbol & 0xFFFFFF)));
  }
  auto [code, level] = *slot;
  auto row = keymap_.begin() + ptrdiff_t(code - min_keycode_) * syms_per_code_;
  if (row[0] == NoSymbol) {
    // A fresh key: the symbol on both levels until the shifted one is lent too.
    std::fill(row, row + syms_per_code_, NoSymbol);
    row[0] = symbol;
    if (syms_per_code_ > 1) {
      row[1] = symbol;
      borrowed_.emplace(std::pair{code, 1}, 0);
    }
  } else {
    row[level] = symbol;
  }
  XChangeKeyboardMapping(display_->get(), code, syms_per_code_, &*row, 1);
  borrowed_[*slot] = round_;
  if (auto status = display_->sync(); !status) return fail(status.error());
  return Placement{code, level == 1};
}

void XTestInput::restore_borrowed_keys() {
  if (borrowed_.empty()) return;
  std::set<KeyCode> codes;
  for (const auto& [slot, round] : borrowed_) codes.insert(slot.first);
  if (!display_->lost()) {
    (void)display_->sync();
    std::this_thread::sleep_for(options_.remap_settle);
    std::vector<KeySym> empty(size_t(syms_per_code_), NoSymbol);
    for (KeyCode code : codes) XChangeKeyboardMapping(display_->get(), code, syms_per_code_, empty.data(), 1);
    (void)display_->sync();
  }
  std::lock_guard lock(lent_lock);
  for (KeyCode code : codes) lent_codes().erase(code);
  borrowed_.clear();
}

Status XTestInput::send_key(KeyCode code, bool down) {
  XTestFakeKeyEvent(display_->get(), code, down ? True : False, CurrentTime);
  auto held = std::find(held_keys_.begin(), held_keys_.end(), code);
  if (down && held == held_keys_.end()) held_keys_.push_back(code);
  if (!down && held != held_keys_.end()) held_keys_.erase(held);
  return display_->sync();
}

Status XTestInput::move_to(int32_t x, int32_t y) {
  XTestFakeMotionEvent(display_->get(), display_->screen(), x, y, CurrentTime);
  return display_->sync();
}

Result<std::pair<int32_t, int32_t>> XTestInput::pointer_position() {
  ::Window root = 0, child = 0;
  int root_x = 0, root_y = 0, window_x = 0, window_y = 0;
  unsigned mask = 0;
  if (!XQueryPointer(display_->get(), display_->root(), &root, &child, &root_x, &root_y, &window_x, &window_y,
                     &mask))
    return fail("the pointer is on another screen");
  if (auto synced = display_->sync(); !synced) return fail(synced.error());
  return std::pair<int32_t, int32_t>(root_x, root_y);
}

Status XTestInput::button(unsigned number, bool down) {
  if (number < 1 || number > 7) return fail("no mouse button " + std::to_string(number));
  XTestFakeButtonEvent(display_->get(), number, down ? True : False, CurrentTime);
  auto held = std::find(held_buttons_.begin(), held_buttons_.end(), number);
  if (down && held == held_buttons_.end()) held_buttons_.push_back(number);
  if (!down && held != held_buttons_.end()) held_buttons_.erase(held);
  return display_->sync();
}

Status XTestInput::click(unsigned number) {
  if (auto pressed = button(number, true); !pressed) return pressed;
  return button(number, false);
}

Result<KeyCode> XTestInput::press_key(KeySym symbol) {
  auto placed = place_key(symbol);
  if (!placed) return fail(placed.error());
  bool add_shift = placed->shifted && shift_code_ != 0 &&
                   std::find(held_keys_.begin(), held_keys_.end(), shift_code_) == held_keys_.end();
  if (add_shift) {
    if (auto status = send_key(shift_code_, true); !status) return fail(status.error());
    shifted_for_.insert(placed->code);
  }
  if (auto status = send_key(placed->code, true); !status) return fail(status.error());
  return placed->code;
}

Status XTestInput::release_key(KeyCode code) {
  auto status = send_key(code, false);
  if (shifted_for_.erase(code) > 0) {
    auto shift = send_key(shift_code_, false);
    if (status && !shift) status = shift;
  }
  return status;
}

Status XTestInput::tap(KeySym symbol) {
  auto code = press_key(symbol);
  if (!code) return fail(code.error());
  return release_key(*code);
}

Status XTestInput::type_character(char32_t character) { return tap(keysym_for(character)); }

Status XTestInput::release_all() {
  Status first;
  auto keep = [&](Status status) {
    if (first && !status) first = std::move(status);
  };
  while (!held_keys_.empty()) keep(send_key(held_keys_.back(), false));
  shifted_for_.clear();
  while (!held_buttons_.empty()) keep(button(held_buttons_.back(), false));
  return first;
}

}  // namespace korvane
