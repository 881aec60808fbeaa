/*
 * Feeds bytes to TerminalScreen and checks what it then holds: 60 rows of text, the cursor, the
 * alternate-screen flag and the tail of printed characters. One table of inputs serves two tests.
 * The first compares rows and cursor with the table; the second feeds the same inputs byte by byte
 * and in random pieces and demands the state of the whole feed, since a half-read sequence or
 * character has to carry over from one call to the next. The remaining tests cover the fresh
 * screen, trimming, wide positions and the limit of the tail.
 */
#include "session/detector.hpp"
#include "session/screen.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace korvane {
namespace {

using namespace std::string_literals;

constexpr std::string_view esc = "\x1b";

std::string csi(std::string_view body) { return std::string(esc) + "[" + std::string(body); }

std::vector<std::string> lines_of(const TerminalScreen& screen) {
  std::string text = terminal_text(screen);
  std::vector<std::string> lines;
  size_t start = 0;
  // For "a\nb\n" the loop yields two lines and leaves start at 4, the size of the text. A text
  // without its final line end would leave start short of that and fail the check below.
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  EXPECT_EQ(start, text.size()) << "text must end with a line end";
  return lines;
}

void feed_each_byte(TerminalScreen& screen, std::string_view bytes) {
  for (char byte : bytes) (void)terminal_feed(screen, std::string_view(&byte, 1));
}

struct ScreenCase {
  const char* name;
  std::string input;
  std::map<int, std::string> rows;  // every other row must be empty
  // Cursor values count from 0, while positions in CSI sequences count from 1.
  uint32_t cursor_row;
  // Goes up to 200, one past the last column: the row is full and the wrap waits for the next
  // printed character.
  uint32_t cursor_col;
};

std::vector<ScreenCase> screen_cases() {
  const std::string full_row(200, 'a');
  std::string scrolled = "top";
  // 59 line ends take the cursor from row 0 to row 59, the last. The line end after "bottom" then
  // scrolls, so "top" is lost and "bottom" ends up on row 58.
  for (int i = 0; i < 59; ++i) scrolled += "\n";
  scrolled += "bottom\n";
  // 130 numbered lines: the rows have scrolled more than twice round.
  std::string many_lines;
  for (int i = 0; i < 130; ++i) many_lines += std::to_string(i) + "\r\n";
  std::map<int, std::string> last_59;
  // After the last line end the cursor stands on an empty row 59, so rows 0 to 58 show the last 59
  // numbers: 71 on row 0, 129 on row 58.
  for (int row = 0; row < 59; ++row) last_59[row] = std::to_string(71 + row);
  std::string too_many_params = csi("");
  // 33 parameters, and an empty one after the last semicolon. Were the sequence obeyed, the cursor
  // would go to row 8, column 8; the case expects it to stay at column 2 of row 0.
  for (int i = 0; i < 33; ++i) too_many_params += "9;";
  too_many_params += "H";

  // Cases where a sequence should do nothing print text around it, so that stray bytes or a moved
  // cursor would show. For positions, csi("2;4f") and an x put the x in row 1, column 3, and leave
  // the cursor in column 4. In invalid UTF-8, a valid beginning that is cut short, such as E6 97,
  // gives one U+FFFD, while the bytes of E0 80 AF give one apiece, since E0 cannot be followed by
  // 80.
  return {
      {"plain text and CR LF", "hello\r\nworld", {{0, "hello"}, {1, "world"}}, 1, 5},
      {"LF alone returns to column 0", "ab\ncd", {{0, "ab"}, {1, "cd"}}, 1, 2},
      {"200 characters leave the wrap pending", full_row, {{0, full_row}}, 0, 200},
      {"the 201st character wraps", full_row + "b", {{0, full_row}, {1, "b"}}, 1, 1},
      {"CR cancels the pending wrap", full_row + "\rb", {{0, "b" + full_row.substr(1)}}, 0, 1},
      {"LF after a pending wrap makes one new line", full_row + "\nb", {{0, full_row}, {1, "b"}},
       1, 1},
      {"BS from a pending wrap", full_row + "\bb", {{0, full_row.substr(1) + "b"}}, 0, 200},
      {"LF on the last row scrolls", scrolled, {{58, "bottom"}}, 59, 0},
      {"scrolling many times keeps the rows in order", many_lines, last_59, 59, 0},
      {"erasing after many scrolls clears the rows shown",
       many_lines + csi("3;2H") + csi("1J") + csi("58;1H") + csi("J"), [&] {
         // CSI 1 J runs with the cursor at row 2, column 1. It clears rows 0 and 1 and the first
         // two cells of row 2, just the width of "73". CSI J from row 57 then clears down to row
         // 59.
         auto rows = last_59;
         for (int row : {0, 1, 2, 57, 58}) rows.erase(row);
         return rows;
       }(), 57, 0},
      {"the alternate screen after many scrolls",
       many_lines + csi("?1049h") + "alt\r\n" + csi("?1049l") + "x", [&] {
         auto rows = last_59;
         // Entering the alternate screen homes the cursor and leaving it does not put it back, so
         // after "alt\r\n" the x lands at row 1, column 0, over the 7 of "72".
         rows[1] = "x2";
         return rows;
       }(), 1, 1},
      {"CSI 0 A and CSI A move up one row each", csi("6;3H") + csi("0A") + csi("A") + "x",
       {{3, "  x"}}, 3, 3},
      {"CSI A stops at the top", csi("3A") + "x", {{0, "x"}}, 0, 1},
      {"CSI 999 B stops at row 59", csi("999B"), {}, 59, 0},
      {"CSI C stops at the last column", csi("999C") + "x", {{0, std::string(199, ' ') + "x"}}, 0,
       200},
      {"CSI D stops at column 0", "abc" + csi("9D") + "x", {{0, "xbc"}}, 0, 1},
      {"CSI G and d are absolute", csi("5G") + csi("3d") + "x", {{2, "    x"}}, 2, 5},
      {"CSI 0;0 H homes the cursor", "abc" + csi("0;0H"), {{0, "abc"}}, 0, 0},
      {"CSI 300;300 H clamps", csi("300;300H"), {}, 59, 199},
      {"CSI f is H", csi("2;4f") + "x", {{1, "   x"}}, 1, 4},
      {"CSI H without a column", csi("3H") + "x", {{2, "x"}}, 2, 1},
      {"values saturate", csi("99999999999B") + csi("70000G"), {}, 59, 199},
      {"HT goes to the next multiple of 8", "\tx\tx", {{0, "        x       x"}}, 0, 17},
      {"HT from column 196 goes to 199", csi("197G") + "\t", {}, 0, 199},
      {"HT from a pending wrap stays in the row", full_row + "\t", {{0, full_row}}, 0, 199},
      {"erase to the end of the display", "abcdef\r\nghi\r\njkl" + csi("2;2H") + csi("J"),
       {{0, "abcdef"}, {1, "g"}}, 1, 1},
      {"erase to the start of the display", "abcdef\r\nghi\r\njkl" + csi("2;2H") + csi("1J"),
       {{1, "  i"}, {2, "jkl"}}, 1, 1},
      {"erase the whole display", "abc\r\ndef" + csi("2J"), {}, 1, 3},
      {"erase the display and scrollback", "abc\r\ndef" + csi("3J"), {}, 1, 3},
      {"CSI ? 2 J erases like CSI 2 J", "abc" + csi("?2J"), {}, 0, 3},
      {"CSI 5 J changes nothing", "abc" + csi("5J"), {{0, "abc"}}, 0, 3},
      {"erase to the end of the line", "abcdef" + csi("3G") + csi("K"), {{0, "ab"}}, 0, 2},
      {"erase to the start of the line", "abcdef" + csi("3G") + csi("1K"), {{0, "   def"}}, 0, 2},
      {"erase the whole line", "abc\r\ndef" + csi("2K"), {{0, "abc"}}, 1, 3},
      {"CSI 4 K changes nothing", "abc" + csi("1G") + csi("4K"), {{0, "abc"}}, 0, 0},
      {"erase in line at a pending wrap clears the last cell", full_row + csi("K"),
       {{0, full_row.substr(1)}}, 0, 200},
      {"the alternate screen comes and goes",
       "main" + csi("?1049h") + "alt text" + csi("?1049l"), {{0, "main"}}, 0, 8},
      {"the alternate screen is shown while active", "main" + csi("?47h") + "alt",
       {{0, "alt"}}, 0, 3},
      {"entering the alternate screen clears it",
       csi("?1047h") + "old" + csi("?1047l") + csi("?1047h"), {}, 0, 0},
      {"one of several modes selects the alternate screen", "main" + csi("?25;1049h") + "x",
       {{0, "x"}}, 0, 1},
      {"modes 25 and 2004 change nothing", "abc" + csi("?25h") + csi("?2004h") + csi("?25l"),
       {{0, "abc"}}, 0, 3},
      {"CSI 1049 h without the marker changes nothing", "abc" + csi("1049h"), {{0, "abc"}}, 0,
       3},
      {"SGR and other sequences change nothing",
       csi("1;31m") + "a" + csi("38:2:255:0:0m") + "b" + csi("0m") + csi("2;5r") + csi("2L") +
           csi("3P") + csi("s") + csi("6n") + "c",
       {{0, "abc"}}, 0, 3},
      {"a control inside a CSI sequence is executed", "abc" + csi("2\bD") + "x", {{0, "xbc"}}, 0,
       1},
      {"CAN ends a CSI sequence", csi("5\x18") + "C", {{0, "C"}}, 0, 1},
      {"ESC restarts a sequence", csi("5") + csi("2C") + "x", {{0, "  x"}}, 0, 3},
      {"ESC sequences are consumed", std::string(esc) + "(Bab" + std::string(esc) + "7c" +
                                         std::string(esc) + "8" + std::string(esc) + "#8d",
       {{0, "abcd"}}, 0, 4},
      {"OSC ends at BEL", std::string(esc) + "]0;title\x07ok", {{0, "ok"}}, 0, 2},
      {"OSC ends at ST", std::string(esc) + "]8;;http://x\x1b\\ok", {{0, "ok"}}, 0, 2},
      {"DCS and APC are consumed",
       std::string(esc) + "Pq#0;2;0;0;0\r\n#0!10~\x1b\\a" + std::string(esc) + "_x\x1b\\b",
       {{0, "ab"}}, 0, 2},
      {"too many parameters drop the sequence", "ab" + too_many_params, {{0, "ab"}}, 0, 2},
      {"too many intermediates drop the sequence", "ab" + csi("1 !\"D"), {{0, "ab"}}, 0, 2},
      {"DEL and other controls are ignored", "a\x7f\x07\x0b\x0c\x00" "b"s, {{0, "ab"}}, 0, 2},
      {"a wide character takes one cell", "日本x", {{0, "日本x"}}, 0, 3},
      {"four-byte characters", "a😀b", {{0, "a😀b"}}, 0, 3},
      {"an invalid byte", "a\xff" "b", {{0, "a\uFFFDb"}}, 0, 3},
      {"a stray continuation byte", "a\x80" "b", {{0, "a\uFFFDb"}}, 0, 3},
      {"an overlong form", "\xc0\xaf" "x\xe0\x80\xaf", {{0, "\uFFFD\uFFFDx\uFFFD\uFFFD\uFFFD"}}, 0,
       6},
      {"a surrogate", "\xed\xa0\x80", {{0, "\uFFFD\uFFFD\uFFFD"}}, 0, 3},
      {"above U+10FFFF", "\xf4\x90\x80\x80" "\xf5\x80",
       {{0, "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"}}, 0, 6},
      {"a character cut short by text", "\xe6\x97" "A", {{0, "\uFFFDA"}}, 0, 2},
      {"a character cut short by a sequence", "\xe6\x97" + csi("2C") + "A", {{0, "\uFFFD  A"}}, 0,
       4},
      {"a character cut short by a line end", "\xf0\x9f\x98\n", {{0, "\uFFFD"}}, 1, 0},
      {"a character cut short by another", "\xe6\xe6\x97\xa5", {{0, "\uFFFD日"}}, 0, 2},
      {"bytes above 0x7F inside a sequence are ignored", csi("2\xc3\xa9") + "C" + "x",
       {{0, "  x"}}, 0, 3},
  };
}

TEST(TerminalScreen, RendersTheTableOfInputs) {
  for (const auto& c : screen_cases()) {
    SCOPED_TRACE(c.name);
    TerminalScreen screen;
    (void)terminal_feed(screen, c.input);
    auto lines = lines_of(screen);
    // ASSERT, because the loop below indexes lines by row.
    ASSERT_EQ(lines.size(), 60u);
    for (int row = 0; row < 60; ++row) {
      auto expected = c.rows.contains(row) ? c.rows.at(row) : std::string();
      EXPECT_EQ(lines[row], expected) << "row " << row;
    }
    EXPECT_EQ(screen.cursor_row(), c.cursor_row);
    EXPECT_EQ(screen.cursor_col(), c.cursor_col);
  }
}

// Output arrives in reads of any size, so a sequence or a character can be split anywhere.
TEST(TerminalScreen, FeedingByteByByteOrInRandomPiecesEqualsFeedingTheWhole) {
  // A fixed seed, so that a failure comes back on the next run with the same standard library.
  std::mt19937 random(7);
  for (const auto& c : screen_cases()) {
    SCOPED_TRACE(c.name);
    TerminalScreen whole;
    (void)terminal_feed(whole, c.input);
    TerminalScreen bytes;
    feed_each_byte(bytes, c.input);
    TerminalScreen pieces;
    // substr clamps the last piece when length reaches past the end; at then passes the size and
    // stops the loop.
    for (size_t at = 0; at < c.input.size();) {
      size_t length = std::uniform_int_distribution<size_t>(1, 7)(random);
      (void)terminal_feed(pieces, std::string_view(c.input).substr(at, length));
      at += length;
    }
    for (const TerminalScreen* other : {&bytes, &pieces}) {
      EXPECT_EQ(terminal_text(*other), terminal_text(whole));
      EXPECT_EQ(other->cursor_row(), whole.cursor_row());
      EXPECT_EQ(other->cursor_col(), whole.cursor_col());
      EXPECT_EQ(other->alt_active(), whole.alt_active());
      EXPECT_EQ(other->printed_tail(), whole.printed_tail());
    }
  }
}

// An empty feed must leave the screen unfed and without an output time. Hiding the cursor prints
// nothing, yet it is output and sets both.
TEST(TerminalScreen, FreshScreenRendersSixtyEmptyLinesAndEmptyFeedChangesNothing) {
  TerminalScreen screen = terminal_screen_new();
  EXPECT_EQ(terminal_text(screen), std::string(60, '\n'));
  EXPECT_FALSE(terminal_feed(screen, "").has_value());
  EXPECT_FALSE(screen.fed());
  EXPECT_FALSE(screen.last_output_at().has_value());
  (void)terminal_feed(screen, "\x1b[?25l");
  EXPECT_TRUE(screen.fed());
  EXPECT_TRUE(screen.last_output_at().has_value());
}

TEST(TerminalScreen, OnlySpacesAreTrimmedFromLineEnds) {
  TerminalScreen screen;
  (void)terminal_feed(screen, "a \t\xc2\xa0  \r\n\u3000");
  auto lines = lines_of(screen);
  // The tab runs from column 2 to column 8, where the no-break space goes, so seven blank cells
  // lie between. Trimming Unicode white space would take away U+00A0 as well and leave the next
  // line empty.
  EXPECT_EQ(lines[0], "a       \u00a0");
  EXPECT_EQ(lines[1], "\u3000");
}

TEST(TerminalScreen, PrintedTailHoldsPrintedCharactersOnly) {
  TerminalScreen screen;
  (void)terminal_feed(screen, "ab\r\n\x1b[31mc\td\x1b]0;title\x07" "\xff" "日");
  // Line ends, the tab, the colour change and the title leave no trace, while the invalid byte
  // counts as a printed U+FFFD.
  EXPECT_EQ(screen.printed_tail(), "abcd\uFFFD日");
}

TEST(TerminalScreen, PrintedTailDropsItsStartAtACharacterBoundaryWhenFull) {
  // "ab" then three-byte characters: byte 65,536 falls inside a character, so the cut
  // moves on to the next boundary at 65,537.
  std::string input = "ab";
  while (input.size() + 3 <= TerminalScreen::printed_tail_limit) input += "日";
  // This is 2 + 3 * 87,380. One more three-byte character goes over the limit, so the next one
  // printed forces the cut.
  ASSERT_EQ(input.size(), 262142u);

  TerminalScreen whole;
  (void)terminal_feed(whole, input);
  EXPECT_EQ(whole.printed_tail(), input);
  EXPECT_EQ(whole.printed_tail_dropped(), 0u);
  (void)terminal_feed(whole, "日");
  // Characters start at offsets 2 + 3n. Offset 65,536 is 65,534 past the "ab", which is 3 * 21,844
  // + 2, the last byte of a character, so the next one starts at 65,537.
  EXPECT_EQ(whole.printed_tail_dropped(), 65537u);
  EXPECT_EQ(whole.printed_tail().size(), 262142u - 65537u + 3u);
  EXPECT_EQ(whole.printed_tail().substr(0, 3), "日");

  // Pieces that split characters give the same tail.
  TerminalScreen pieces;
  // 3001 is one more than a multiple of 3, so the cuts drift: after the second byte of a
  // character, then between two characters, then after a first byte.
  for (size_t at = 0; at < input.size(); at += 3001)
    (void)terminal_feed(pieces, std::string_view(input).substr(at, 3001));
  (void)terminal_feed(pieces, "日");
  EXPECT_EQ(pieces.printed_tail(), whole.printed_tail());
}

TEST(TerminalScreen, AsciiTailFillsToTheLimitThenLosesExactly64KiB) {
  TerminalScreen screen;
  std::string block(TerminalScreen::printed_tail_limit, 'x');
  (void)terminal_feed(screen, block);
  EXPECT_EQ(screen.printed_tail().size(), TerminalScreen::printed_tail_limit);
  (void)terminal_feed(screen, "yz");
  // A tail that is exactly full has lost nothing. The next text causes one cut of 65,536 bytes,
  // which makes room for both new characters.
  EXPECT_EQ(screen.printed_tail().size(), TerminalScreen::printed_tail_limit - 65536 + 2);
  EXPECT_EQ(screen.printed_tail_dropped(), 65536u);
  EXPECT_TRUE(screen.printed_tail().ends_with("xyz"));
}

TEST(TerminalScreen, AbsolutePositionsIgnoreThePseudoTerminalsRealWidth) {
  // An agent drawing for 80 columns still lands where it put its text.
  TerminalScreen screen;
  (void)terminal_feed(screen, "\x1b[10;70Hstatus line that runs past column 80");
  auto lines = lines_of(screen);
  // Row 10 and column 70 are indexes 9 and 69, so the text fills cells 69 to 104 of the 200 and
  // does not wrap at 80.
  EXPECT_EQ(lines[9], std::string(69, ' ') + "status line that runs past column 80");
}

}  // namespace
}  // namespace korvane
