#pragma once

// A small model of a terminal screen, enough to read what an agent program shows: a
// fixed 60 x 200 grid of code points with a main and an alternate screen, cursor moves,
// erasing, and wrap and scroll at the edges. Colours, attributes, scroll regions,
// insert and delete, and display widths are left out: every character takes one cell.
// The screen also keeps a log of the printed text and the agent detector's state.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session/detector_state.hpp"
#include "session/vt_parser.hpp"

namespace korvane {

class TerminalScreen : private VtPerformer {
 public:
  static constexpr uint32_t rows = 60;
  static constexpr uint32_t cols = 200;
  // The printed-text log never grows past this many bytes; when full it drops at least
  // `printed_tail_trim` bytes from its start, cut at a character boundary.
  static constexpr size_t printed_tail_limit = 262144;
  static constexpr size_t printed_tail_trim = 65536;

  TerminalScreen();

  uint32_t cursor_row() const { return cursor_row_; }
  // Equals `cols` after a character was printed in the last column (deferred wrap).
  uint32_t cursor_col() const { return cursor_col_; }
  bool alt_active() const { return alt_active_; }
  // Every printed character in order as UTF-8, without line breaks or controls.
  const std::string& printed_tail() const { return printed_tail_; }
  // How many bytes have been dropped from the start of `printed_tail` so far.
  uint64_t printed_tail_dropped() const { return printed_tail_dropped_; }
  bool fed() const { return fed_; }
  std::optional<MonotonicTime> last_output_at() const { return last_output_at_; }

  // Parses terminal output into the grid and the printed-text log; empty data changes
  // nothing.
  void feed(std::string_view data);

  ScreenClock clock;
  DetectorState detector;

 private:
  friend std::string terminal_text(const TerminalScreen& screen);

  void print_ascii(std::string_view text) override;
  void print(std::u32string_view text) override;
  void execute(uint8_t control) override;
  void csi_dispatch(const CsiParams& params, std::string_view intermediates, char final_byte) override;

  // The cells of one screen. Its rows form a ring, so scrolling up one line moves where
  // the top row starts and blanks one row instead of moving the whole grid: a program
  // that prints lines fast costs one row per line feed.
  class Grid {
   public:
    Grid();
    char32_t* row(uint32_t r) { return cells_.data() + (top_ + r) % rows * cols; }
    const char32_t* row(uint32_t r) const { return cells_.data() + (top_ + r) % rows * cols; }
    void scroll_up();
    // Blanks columns [from, to) of row r.
    void clear(uint32_t r, uint32_t from, uint32_t to);
    // Blanks rows [from, to).
    void clear_rows(uint32_t from, uint32_t to);

   private:
    std::vector<char32_t> cells_;
    uint32_t top_ = 0;  // the stored row shown as row 0
  };

  Grid& active_grid() { return alt_active_ ? alt_grid_ : main_grid_; }
  const Grid& active_grid() const { return alt_active_ ? alt_grid_ : main_grid_; }
  void newline();
  void append_to_tail(std::string_view utf8);

  VtParser parser_;
  Grid main_grid_;
  Grid alt_grid_;
  bool alt_active_ = false;
  uint32_t cursor_row_ = 0;
  uint32_t cursor_col_ = 0;
  std::string printed_tail_;
  uint64_t printed_tail_dropped_ = 0;
  bool fed_ = false;
  std::optional<MonotonicTime> last_output_at_;
  // The last rendering, kept until output changes the grid: a quiet session's ticks then
  // cost no rendering at all.
  mutable std::string rendered_;
  mutable bool rendered_valid_ = false;
};

TerminalScreen terminal_screen_new();

// The active grid as 60 lines, each ending in "\n", with trailing spaces removed.
std::string terminal_text(const TerminalScreen& screen);

}  // namespace korvane
