#include "session/detector.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "session/screen.hpp"

namespace korvane {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view claude_question = "Do you want to proceed?";
constexpr std::string_view claude_cursor_on_first = "\u276F 1.";
constexpr std::string_view claude_refusal = "No, and tell Claude what to do differently";
constexpr std::string_view codex_question = "Would you like to run the following command?";
constexpr std::string_view codex_first_option = "1. Yes, proceed";
constexpr std::string_view codex_refusal = "No, and tell Codex what to do differently";
constexpr std::string_view busy_marker = "esc to interrupt";
constexpr std::string_view box_corner = "\u256D\u2500";
constexpr std::string_view codex_tool = "Shell";

constexpr std::array<std::string_view, 3> cic_markers = {"mcp__claude-in-chrome__", "mcp__claude_in_chrome__",
                                                         "Chrome (CIC)"};
constexpr size_t longest_cic_marker = std::ranges::max(cic_markers, {}, &std::string_view::size).size();

constexpr auto busy_lasts = 3s;
constexpr auto input_counts_for = 2s;
constexpr auto output_counts_for = 2s;

// The groups of one successful search, readable until the next search on this thread.
class Match {
 public:
  Match(pcre2_match_data* data, std::string_view subject) : data_(data), subject_(subject) {}
  // Group `index`; nothing when it did not take part.
  std::optional<std::string_view> group(uint32_t index) const {
    if (index >= pcre2_get_ovector_count(data_)) return std::nullopt;
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data_);
    if (ovector[2 * index] == PCRE2_UNSET) return std::nullopt;
    return subject_.substr(ovector[2 * index], ovector[2 * index + 1] - ovector[2 * index]);
  }

 private:
  pcre2_match_data* data_;
  std::string_view subject_;
};

// A pattern compiled once, with UTF, Unicode properties and JIT.
class Pattern {
 public:
  explicit Pattern(std::string_view source) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(), PCRE2_UTF | PCRE2_UCP,
                          &error, &offset, nullptr);
    // The patterns are constants of this file; a failure here is a programming error.
    if (code_ == nullptr) std::abort();
    // Where the library has no JIT, matching falls back to the interpreter.
    pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE);
  }
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  // The first match in `subject` at or after `start`. `subject` must be valid UTF-8,
  // which every text searched here is: our own encoder made it.
  std::optional<Match> search(std::string_view subject, size_t start = 0, uint32_t options = 0) const {
    thread_local std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
        pcre2_match_data_create(8, nullptr), &pcre2_match_data_free);
    int found = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start,
                            options | PCRE2_NO_UTF_CHECK, data.get(), nullptr);
    if (found <= 0) return std::nullopt;
    return Match(data.get(), subject);
  }

 private:
  pcre2_code* code_ = nullptr;
};

// Each pattern is built thread-safely by its first user and then shared read-only; the
// match data is per thread.
const Pattern& cic_tab_re() {
  static const Pattern pattern(R"((?:タブ|tab(?:\s*id)?)[^0-9]{0,16}([0-9]{6,}))");
  return pattern;
}

const Pattern& tokens_re() {
  static const Pattern pattern(R"([↑↓⬆⬇]\s*([0-9]+(?:\.[0-9]+)?[kKmM]?)\s*tokens)");
  return pattern;
}

const Pattern& context_pct_re() {
  static const Pattern pattern(
      R"((?i)(?:([0-9]+)%[^a-zA-Z%]{0,12}context|context(?:\s*window)?[^0-9]{0,12}([0-9]+)%))");
  return pattern;
}

// A word saying that a context reading is the share still free ("87% context left",
// "Context low (8% remaining)"): searched in the reading, then right after it.
const Pattern& context_left_re() {
  static const Pattern pattern(R"((?i)\p{White_Space}*\b(?:left|remaining)\b)");
  return pattern;
}

// The title on an approval box's top border: blanks and border lines skipped, then the
// longest run of letters, digits, '_', '-' and ':'.
const Pattern& box_title_re() {
  static const Pattern pattern(R"([\p{White_Space}\x{2500}]*+([\p{Alphabetic}\p{Nd}\p{Nl}\p{No}_:\-]*))");
  return pattern;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The start of the last occurrence of `part` in `text`, searched with memmem.
std::optional<size_t> last_occurrence(std::string_view text, std::string_view part) {
  std::optional<size_t> last;
  size_t from = 0;
  while (from + part.size() <= text.size()) {
    const void* hit = memmem(text.data() + from, text.size() - from, part.data(), part.size());
    if (hit == nullptr) break;
    last = static_cast<size_t>(static_cast<const char*>(hit) - text.data());
    from = *last + 1;
  }
  return last;
}

// Whether `printed_tail` holds a Claude-in-Chrome marker. The tail only grows at its end
// and loses text at its start, so only text added since the previous run is searched,
// and the latest marker found is remembered by its position in the whole output.
bool tail_has_cic_marker(const TerminalScreen& screen, DetectorState& state) {
  const std::string& tail = screen.printed_tail();
  const uint64_t dropped = screen.printed_tail_dropped();
  const uint64_t end = dropped + tail.size();
  uint64_t from =
      state.cic_scanned_to > longest_cic_marker - 1 ? state.cic_scanned_to - (longest_cic_marker - 1) : 0;
  from = std::max(from, dropped);
  std::string_view fresh = std::string_view(tail).substr(static_cast<size_t>(from - dropped));
  for (std::string_view marker : cic_markers) {
    if (auto at = last_occurrence(fresh, marker)) {
      uint64_t position = from + *at;
      if (!state.cic_marker_at || position > *state.cic_marker_at) state.cic_marker_at = position;
    }
  }
  state.cic_scanned_to = end;
  return state.cic_marker_at && *state.cic_marker_at >= dropped;
}

std::optional<std::string> approval_tool_of_claude_box(std::string_view text) {
  const size_t question = text.find(claude_question);
  const size_t corner = text.substr(0, question).rfind(box_corner);
  if (corner == std::string_view::npos) return std::nullopt;
  auto title = box_title_re().search(text.substr(0, question), corner + box_corner.size(), PCRE2_ANCHORED);
  if (!title) return std::nullopt;
  auto run = title->group(1);
  if (!run || run->empty()) return std::nullopt;
  return std::string(*run);
}

std::optional<uint32_t> read_u32(std::string_view digits) {
  uint32_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// The share of the context window in use, from the first context reading on screen.
// Agents show either the share used or the share left; a left reading is turned round,
// so that every reader of the verdict gets the share in use.
std::optional<uint32_t> context_used_pct(std::string_view text) {
  auto context = context_pct_re().search(text);
  if (!context) return std::nullopt;
  auto digits = context->group(1);
  if (!digits) digits = context->group(2);
  const std::string_view reading = *context->group(0);
  if (!digits) return std::nullopt;
  auto pct = read_u32(*digits);
  if (!pct || *pct > 100) return std::nullopt;
  // Each search below reuses the match data, so the reading is taken first.
  const size_t reading_end = static_cast<size_t>(reading.data() - text.data()) + reading.size();
  const bool left =
      context_left_re().search(reading) || context_left_re().search(text, reading_end, PCRE2_ANCHORED);
  return left ? 100 - *pct : *pct;
}

}  // namespace

std::optional<DetectorVerdict> detect_session_state(TerminalScreen& screen) {
  DetectorState& state = screen.detector;
  const MonotonicTime now = screen.clock.monotonic();
  const std::string text = terminal_text(screen);

  const bool claude_approval = contains(text, claude_question) && contains(text, claude_cursor_on_first) &&
                               contains(text, claude_refusal);
  const bool codex_approval =
      contains(text, codex_question) && contains(text, codex_first_option) && contains(text, codex_refusal);

  if (contains(text, busy_marker)) state.last_busy_at = now;
  const bool busy = state.last_busy_at && now - *state.last_busy_at < busy_lasts;
  const auto last_output_at = screen.last_output_at();
  const bool recent_output = last_output_at && now - *last_output_at < output_counts_for;

  if (tail_has_cic_marker(screen, state)) {
    state.uses_cic = true;
    state.last_cic_at_ms = screen.clock.wall_ms();
    if (auto tab = cic_tab_re().search(screen.printed_tail())) {
      if (auto id = tab->group(1); id && state.cic_tab_id != *id) {
        state.cic_tab_id = std::string(*id);
      }
    }
  }

  if (auto tokens = tokens_re().search(text)) {
    if (auto count = tokens->group(1)) state.tokens = std::string(*count);
  }

  if (auto pct = context_used_pct(text)) state.context_pct = *pct;

  std::optional<std::string> approval_tool;
  if (claude_approval) {
    approval_tool = approval_tool_of_claude_box(text);
  } else if (codex_approval) {
    approval_tool = std::string(codex_tool);
  }

  SessionStatus status;
  if (!screen.fed()) {
    status = SessionStatus::starting;
  } else if (claude_approval || codex_approval) {
    status = SessionStatus::awaiting_approval;
  } else if (busy) {
    status = SessionStatus::running;
  } else if (state.last_input_at && now - *state.last_input_at < input_counts_for) {
    status = SessionStatus::running;
  } else if (state.last_verdict && state.last_verdict->status == SessionStatus::running && recent_output) {
    status = SessionStatus::running;
  } else {
    status = SessionStatus::awaiting_input;
  }

  DetectorVerdict verdict{
      .status = status,
      .approval_tool = std::move(approval_tool),
      .uses_cic = state.uses_cic,
      .cic_tab_id = state.cic_tab_id,
      .last_cic_at_ms = state.last_cic_at_ms,
      .tokens = state.tokens,
      .context_pct = state.context_pct,
  };
  if (state.last_verdict == verdict) return std::nullopt;
  state.last_verdict = verdict;
  return verdict;
}

std::optional<DetectorVerdict> terminal_feed(TerminalScreen& screen, std::string_view data) {
  if (data.empty()) return std::nullopt;
  screen.feed(data);
  return detect_session_state(screen);
}

}  // namespace korvane
