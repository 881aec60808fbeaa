// Feeds arbitrary bytes through the parser, the screen and the detector. The cursor must
// stay in bounds, the rendering must be 60 lines of valid UTF-8, and feeding the input
// in two pieces must give the same screen as feeding it whole.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "session/detector.hpp"
#include "session/screen.hpp"

namespace {

// Strict UTF-8: no overlong forms, surrogates or values above U+10FFFF.
bool valid_utf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    auto byte = static_cast<unsigned char>(text[i]);
    size_t length;
    unsigned char low = 0x80, high = 0xBF;
    if (byte < 0x80) {
      ++i;
      continue;
    } else if (byte >= 0xC2 && byte <= 0xDF) {
      length = 2;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
      length = 3;
      if (byte == 0xE0) low = 0xA0;
      if (byte == 0xED) high = 0x9F;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
      length = 4;
      if (byte == 0xF0) low = 0x90;
      if (byte == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return false;
    }
    i += length;
  }
  return true;
}

void check(const korvane::TerminalScreen& screen) {
  using korvane::TerminalScreen;
  if (screen.cursor_row() >= TerminalScreen::rows) __builtin_trap();
  if (screen.cursor_col() > TerminalScreen::cols) __builtin_trap();
  std::string text = korvane::terminal_text(screen);
  size_t lines = 0;
  for (char c : text) lines += c == '\n';
  if (lines != TerminalScreen::rows || text.empty() || text.back() != '\n') __builtin_trap();
  if (!valid_utf8(text)) __builtin_trap();
  if (screen.printed_tail().size() > TerminalScreen::printed_tail_limit) __builtin_trap();
  if (!valid_utf8(screen.printed_tail())) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  korvane::TerminalScreen whole;
  (void)korvane::terminal_feed(whole, bytes);
  check(whole);

  size_t split = size == 0 ? 0 : data[0] % (size + 1);
  korvane::TerminalScreen pieces;
  (void)korvane::terminal_feed(pieces, bytes.substr(0, split));
  (void)korvane::terminal_feed(pieces, bytes.substr(split));
  check(pieces);
  if (korvane::terminal_text(pieces) != korvane::terminal_text(whole) ||
      pieces.cursor_row() != whole.cursor_row() || pieces.cursor_col() != whole.cursor_col() ||
      pieces.printed_tail() != whole.printed_tail())
    __builtin_trap();
  return 0;
}
