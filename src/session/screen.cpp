/*
 * Turns a program's terminal output into a text picture of its screen and a log of the characters
 * it printed. feed() hands the bytes to the parser together with this object, whose print, execute
 * and csi_dispatch methods then move the cursor and change the active grid. Printed characters
 * also go to a size-limited tail, which cursor moves and erasing do not touch. terminal_text()
 * renders the active grid and keeps the result until the next non-empty feed().
 */
#include "session/screen.hpp"

#include <algorithm>

namespace korvane {

namespace {

constexpr uint32_t grid_cells = TerminalScreen::rows * TerminalScreen::cols;

// Writes `c`, a Unicode scalar value, as UTF-8 and answers the bytes written.
size_t encode_utf8(char32_t c, char* out) {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

bool continuation_byte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

}  // namespace

TerminalScreen::Grid::Grid() : cells_(grid_cells, U' ') {}

// No cells are moved: the grid is a ring of rows and only its start advances, wrapping to 0 after
// the last. The blanking must come first, since row(0) means another row once `top_` has changed.
void TerminalScreen::Grid::scroll_up() {
  // The old top row comes back as the blank bottom row.
  std::fill_n(row(0), cols, U' ');
  top_ = (top_ + 1) % rows;
}

// Clears columns `from` up to but not including `to`. An empty range does nothing, which covers a
// cursor standing just past the last column.
void TerminalScreen::Grid::clear(uint32_t r, uint32_t from, uint32_t to) {
  if (from < to) std::fill(row(r) + from, row(r) + to, U' ');
}

void TerminalScreen::Grid::clear_rows(uint32_t from, uint32_t to) {
  if (from == 0 && to == rows) {
    std::fill(cells_.begin(), cells_.end(), U' ');
    // With every cell blank the ring may start anywhere, so it is put back to the beginning.
    top_ = 0;
    return;
  }
  for (uint32_t r = from; r < to; ++r) clear(r, 0, cols);
}

TerminalScreen::TerminalScreen() { printed_tail_.reserve(printed_tail_limit); }

TerminalScreen terminal_screen_new() { return TerminalScreen(); }

void TerminalScreen::feed(std::string_view data) {
  // Empty input must not count as output: it changes neither the time of the last output nor the
  // stored rendering.
  if (data.empty()) return;
  fed_ = true;
  last_output_at_ = clock.monotonic();
  rendered_valid_ = false;
  parser_.advance(*this, data);
}

// Trailing blanks of a row are dropped but its line break stays, so the text has one line per
// screen row, even for empty rows. The stored rendering is written here although the screen is
// const.
std::string terminal_text(const TerminalScreen& screen) {
  if (screen.rendered_valid_) return screen.rendered_;
  constexpr uint32_t rows = TerminalScreen::rows;
  constexpr uint32_t cols = TerminalScreen::cols;
  // Room for the widest possible rendering, cut to size at the end.
  std::string text(rows * (cols * 4 + 1), '\0');
  char* out = text.data();
  const TerminalScreen::Grid& grid = screen.active_grid();
  for (uint32_t row = 0; row < rows; ++row) {
    const char32_t* cells = grid.row(row);
    uint32_t length = cols;
    while (length > 0 && cells[length - 1] == U' ') --length;
    for (uint32_t col = 0; col < length; ++col) {
      char32_t c = cells[col];
      if (c < 0x80) {
        *out++ = static_cast<char>(c);
      } else {
        // Needs up to 4 bytes per cell, which the buffer above allows for along with one line
        // break per row.
        out += encode_utf8(c, out);
      }
    }
    *out++ = '\n';
  }
  text.resize(static_cast<size_t>(out - text.data()));
  screen.rendered_ = text;
  screen.rendered_valid_ = true;
  return text;
}

// Also returns to column 0, so a bare line feed acts like carriage return plus line feed. On the
// last row the content scrolls and the cursor stays there.
void TerminalScreen::newline() {
  cursor_col_ = 0;
  if (++cursor_row_ < rows) return;
  active_grid().scroll_up();
  cursor_row_ = rows - 1;
}

// Appends whole characters, first dropping the oldest text whenever the next character
// would take the log past its limit; the result is the same as appending one by one.
void TerminalScreen::append_to_tail(std::string_view utf8) {
  while (!utf8.empty()) {
    // Cannot wrap below zero, as the tail never grows past its limit in this loop.
    size_t room = printed_tail_limit - printed_tail_.size();
    if (utf8.size() <= room) {
      printed_tail_.append(utf8);
      return;
    }
    // Backs up to the start of a character. With 1 byte of room and a 3-byte character next,
    // `fits` drops from 1 to 0, nothing is appended, and the trim below makes the room.
    size_t fits = room;
    while (fits > 0 && continuation_byte(utf8[fits])) --fits;
    printed_tail_.append(utf8.substr(0, fits));
    utf8.remove_prefix(fits);
    // The trim point moves forward past continuation bytes, so the remaining text begins with a
    // whole character.
    size_t cut = printed_tail_trim;
    while (cut < printed_tail_.size() && continuation_byte(printed_tail_[cut])) ++cut;
    printed_tail_.erase(0, cut);
    // Grows by what the tail loses, so the sum of the two is unchanged by a trim and positions in
    // the whole log can still be worked out.
    printed_tail_dropped_ += cut;
  }
}

void TerminalScreen::print_ascii(std::string_view text) {
  size_t done = 0;
  while (done < text.size()) {
    // The wrap waits for the next character: a row filled exactly leaves the cursor at `cols`, and
    // output that stops there does not scroll. Five characters with two columns left go two on
    // this row and three on the next.
    if (cursor_col_ >= cols) newline();
    size_t take = std::min<size_t>(text.size() - done, cols - cursor_col_);
    char32_t* cell = active_grid().row(cursor_row_) + cursor_col_;
    for (size_t k = 0; k < take; ++k) cell[k] = static_cast<unsigned char>(text[done + k]);
    cursor_col_ += static_cast<uint32_t>(take);
    done += take;
  }
  // Wrapping adds no line break to the tail, so text broken across rows on the screen stays in one
  // piece there.
  append_to_tail(text);
}

void TerminalScreen::print(std::u32string_view text) {
  char encoded[256 * 4];
  size_t encoded_size = 0;
  for (char32_t c : text) {
    if (cursor_col_ >= cols) newline();
    active_grid().row(cursor_row_)[cursor_col_] = c;
    ++cursor_col_;
    // Flushes when fewer than 4 bytes are free, the longest encoding, so the next character always
    // fits whole.
    if (encoded_size + 4 > sizeof(encoded)) {
      append_to_tail(std::string_view(encoded, encoded_size));
      encoded_size = 0;
    }
    encoded_size += encode_utf8(c, encoded + encoded_size);
  }
  append_to_tail(std::string_view(encoded, encoded_size));
}

void TerminalScreen::execute(uint8_t control) {
  switch (control) {
    case 0x08:
      if (cursor_col_ > 0) --cursor_col_;
      break;
    // Moves to the next multiple of 8, at most the last column: column 3 goes to 8, and column 8
    // to 16. The cells passed over keep their content.
    case 0x09: cursor_col_ = std::min(cursor_col_ / 8 * 8 + 8, cols - 1); break;
    case 0x0A: newline(); break;
    case 0x0D: cursor_col_ = 0; break;
    default: break;
  }
}

void TerminalScreen::csi_dispatch(const CsiParams& params, std::string_view intermediates, char final_byte) {
  const uint32_t p1 = params.first(0);
  // For moves and positions a parameter of 0 counts as 1. The erase commands below use `p1`
  // instead, because 0 is a mode of its own there.
  const uint32_t n = std::max<uint32_t>(p1, 1);
  const bool is_private = !intermediates.empty() && intermediates[0] == '?';
  Grid& grid = active_grid();
  switch (final_byte) {
    // Compared before subtracting, as the unsigned row would wrap round below zero.
    case 'A': cursor_row_ = cursor_row_ >= n ? cursor_row_ - n : 0; break;
    case 'B': cursor_row_ = std::min(cursor_row_ + n, rows - 1); break;
    case 'C': cursor_col_ = std::min(cursor_col_ + n, cols - 1); break;
    case 'D': cursor_col_ = cursor_col_ >= n ? cursor_col_ - n : 0; break;
    case 'G': cursor_col_ = std::min(n - 1, cols - 1); break;
    case 'd': cursor_row_ = std::min(n - 1, rows - 1); break;
    case 'H':
    case 'f':
      // Positions arrive counted from 1 and are stored from 0, so 1;1 is the top left cell; larger
      // ones stop at the last row and column.
      cursor_row_ = std::min(std::max<uint32_t>(params.first(0), 1) - 1, rows - 1);
      cursor_col_ = std::min(std::max<uint32_t>(params.first(1), 1) - 1, cols - 1);
      break;
    case 'J':
      if (p1 == 0) {
        grid.clear(cursor_row_, cursor_col_, cols);
        grid.clear_rows(cursor_row_ + 1, rows);
      } else if (p1 == 1) {
        grid.clear_rows(0, cursor_row_);
        grid.clear(cursor_row_, 0, std::min(cursor_col_, cols - 1) + 1);
      } else if (p1 == 2 || p1 == 3) {
        grid.clear_rows(0, rows);
      }
      break;
    case 'K': {
      // After a full row the cursor is one past the end; the clamp makes the erase start or end at
      // the last cell.
      const uint32_t col = std::min(cursor_col_, cols - 1);
      if (p1 == 0) {
        grid.clear(cursor_row_, col, cols);
      } else if (p1 == 1) {
        grid.clear(cursor_row_, 0, col + 1);
      } else if (p1 == 2) {
        grid.clear(cursor_row_, 0, cols);
      }
      break;
    }
    case 'h':
    case 'l':
      if (!is_private) break;
      for (size_t i = 0; i < params.size(); ++i) {
        const uint16_t mode = params.first(i);
        if (mode != 47 && mode != 1047 && mode != 1049) continue;
        if (final_byte == 'h') {
          alt_active_ = true;
          // Names the alternate grid directly, because `grid` was bound before the switch and may
          // be the main one. Entering starts blank with the cursor at the top left; the main
          // grid's cells are left alone and show again on leaving.
          alt_grid_.clear_rows(0, rows);
          cursor_row_ = 0;
          cursor_col_ = 0;
        } else {
          alt_active_ = false;
        }
      }
      break;
    default: break;
  }
}

}  // namespace korvane
