// Throughput of terminal_feed (parse, screen and the detector run that follows every
// chunk) on four kinds of output, next to libvterm feeding its own 60 x 200 screen the
// same bytes in the same 8192-byte chunks that the terminal reader hands over. Also the
// cost of one detector run over a full printed-text log with a Claude-in-Chrome marker.
#include <benchmark/benchmark.h>

#include <vterm.h>

#include <random>
#include <string>
#include <string_view>

#include "session/detector.hpp"
#include "session/screen.hpp"

namespace {

constexpr size_t chunk_size = 8192;
constexpr size_t input_size = 4 << 20;

const char* const words[] = {"the",    "agent", "reads",      "files",  "and",
                             "writes", "tests", "build",      "passed", "src/session/screen.cpp",
                             "return", "value", "error",      "{",      "}",
                             "if",     "const", "std::string"};

std::string word(std::mt19937& random) {
  return words[std::uniform_int_distribution<size_t>(0, std::size(words) - 1)(random)];
}

std::string plain_text() {
  std::mt19937 random(1);
  std::string out;
  while (out.size() < input_size) {
    std::string line;
    size_t length = std::uniform_int_distribution<size_t>(0, 120)(random);
    while (line.size() < length) line += word(random) + " ";
    out += line + "\r\n";
  }
  return out;
}

// Syntax-highlighted output: nearly every word has its own colour.
std::string colour_text() {
  std::mt19937 random(2);
  std::string out;
  while (out.size() < input_size) {
    for (int i = 0; i < 12; ++i) {
      int colour = std::uniform_int_distribution<int>(0, 255)(random);
      switch (i % 3) {
        case 0: out += "\x1b[38;5;" + std::to_string(colour) + "m"; break;
        case 1: out += "\x1b[1;" + std::to_string(30 + colour % 8) + "m"; break;
        default: out += "\x1b[38;2;" + std::to_string(colour) + ";" + std::to_string(255 - colour) + ";128m";
      }
      out += word(random) + "\x1b[0m ";
    }
    out += "\r\n";
  }
  return out;
}

// A full-screen program repainting every row of a 60-row screen with cursor moves.
std::string redraw_text() {
  std::mt19937 random(3);
  std::string out;
  for (int frame = 0; out.size() < input_size; ++frame) {
    out += "\x1b[?25l\x1b[H";
    for (int row = 1; row <= 60; ++row) {
      out += "\x1b[" + std::to_string(row) + ";1H\x1b[2K";
      if (row % 7 == 0) out += "\x1b[7m";
      std::string line = "\u2502 " + std::to_string(frame) + " ";
      while (line.size() < 150) line += word(random) + " ";
      out += line + "\x1b[0m\x1b[" + std::to_string(row) + ";190H\u2502";
    }
    out += "\x1b[60;3H\x1b[?25h";
  }
  return out;
}

// What seq prints through a terminal: short numbered lines, a line feed every few bytes.
std::string numbered_lines() {
  std::string out;
  for (int n = 1; out.size() < input_size; ++n) out += std::to_string(n) + "\r\n";
  return out;
}

const std::string& input(int kind) {
  static const std::string plain = plain_text();
  static const std::string colour = colour_text();
  static const std::string redraw = redraw_text();
  static const std::string numbered = numbered_lines();
  return kind == 0 ? plain : kind == 1 ? colour : kind == 2 ? redraw : numbered;
}

const char* input_name(int kind) {
  return kind == 0 ? "plain" : kind == 1 ? "sgr_colour" : kind == 2 ? "full_redraw" : "numbered_lines";
}

void BM_terminal_feed(benchmark::State& state) {
  const std::string& bytes = input(static_cast<int>(state.range(0)));
  state.SetLabel(input_name(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    korvane::TerminalScreen screen;
    for (size_t at = 0; at < bytes.size(); at += chunk_size)
      benchmark::DoNotOptimize(
          korvane::terminal_feed(screen, std::string_view(bytes).substr(at, chunk_size)));
    benchmark::DoNotOptimize(screen.cursor_row());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

// libvterm's own screen, fed the same chunks. With `render`, the whole screen is also
// read back as text after every chunk, as our detector does.
void libvterm_feed(benchmark::State& state, bool render) {
  const std::string& bytes = input(static_cast<int>(state.range(0)));
  state.SetLabel(input_name(static_cast<int>(state.range(0))));
  std::string text(60 * 200 * 4, '\0');
  for (auto _ : state) {
    VTerm* vt = vterm_new(60, 200);
    vterm_set_utf8(vt, 1);
    VTermScreen* screen = vterm_obtain_screen(vt);
    vterm_screen_enable_altscreen(screen, 1);
    vterm_screen_reset(screen, 1);
    for (size_t at = 0; at < bytes.size(); at += chunk_size) {
      size_t length = std::min(chunk_size, bytes.size() - at);
      vterm_input_write(vt, bytes.data() + at, length);
      if (render) {
        VTermRect all{0, 60, 0, 200};
        benchmark::DoNotOptimize(vterm_screen_get_text(screen, text.data(), text.size(), all));
      }
    }
    vterm_free(vt);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void BM_libvterm_feed(benchmark::State& state) { libvterm_feed(state, false); }
void BM_libvterm_feed_and_render(benchmark::State& state) { libvterm_feed(state, true); }

// A screen whose printed-text log is exactly full: words, then a Claude-in-Chrome tool
// call with its tab id at the very end, so the tab pattern searches all of it.
void fill_tail_with_cic_marker_at_end(korvane::TerminalScreen& screen) {
  const std::string call = "\u23FA mcp__claude-in-chrome__navigate (\u30BF\u30D6 123456789)";
  std::string filler;
  std::mt19937 random(4);
  while (filler.size() < korvane::TerminalScreen::printed_tail_limit) filler += word(random) + " ";
  filler.resize(korvane::TerminalScreen::printed_tail_limit - call.size());
  (void)korvane::terminal_feed(screen, filler + call);
}

// One detector run over that log. The detector's memory is cleared before each run, so
// the marker search covers the whole log too: the first run of a fresh screen.
void BM_detector_full_tail_with_cic_marker(benchmark::State& state) {
  korvane::TerminalScreen screen;
  fill_tail_with_cic_marker_at_end(screen);
  if (screen.printed_tail().size() != korvane::TerminalScreen::printed_tail_limit) {
    state.SkipWithError("the log is not full");
    return;
  }
  for (auto _ : state) {
    screen.detector = korvane::DetectorState{};
    benchmark::DoNotOptimize(korvane::detect_session_state(screen));
  }
  state.counters["tab_id_found"] = screen.detector.cic_tab_id == "123456789" ? 1 : 0;
}

// The same run when the detector has searched the log before, as in every later run of
// a live session: only the tab pattern still covers the whole log.
void BM_detector_full_tail_with_cic_marker_again(benchmark::State& state) {
  korvane::TerminalScreen screen;
  fill_tail_with_cic_marker_at_end(screen);
  for (auto _ : state) benchmark::DoNotOptimize(korvane::detect_session_state(screen));
}

BENCHMARK(BM_terminal_feed)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_libvterm_feed)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_libvterm_feed_and_render)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_detector_full_tail_with_cic_marker)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_detector_full_tail_with_cic_marker_again)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
