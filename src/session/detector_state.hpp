#pragma once

// What the detector answers and what it remembers between runs. The memory is kept in
// the screen it reads, so each session's screen carries its own.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "session/records.hpp"
#include "util/clock.hpp"

namespace korvane {

// What one detector run found; returned only when it differs from the previous run's.
struct DetectorVerdict {
  SessionStatus status = SessionStatus::starting;
  std::optional<std::string> approval_tool;
  bool uses_cic = false;
  std::optional<std::string> cic_tab_id;
  std::optional<int64_t> last_cic_at_ms;
  std::optional<std::string> tokens;
  std::optional<uint32_t> context_pct;

  bool operator==(const DetectorVerdict&) const = default;
};

using MonotonicTime = std::chrono::steady_clock::time_point;

// The clocks a screen and its detector read, replaceable so tests can move time.
struct ScreenClock {
  std::function<MonotonicTime()> monotonic = [] { return std::chrono::steady_clock::now(); };
  std::function<int64_t()> wall_ms = [] { return now_ms(); };
};

// The detector's memory, kept in the screen it reads.
struct DetectorState {
  std::optional<MonotonicTime> last_input_at;  // set by the session's monitor
  std::optional<MonotonicTime> last_busy_at;
  bool uses_cic = false;
  std::optional<int64_t> last_cic_at_ms;
  std::optional<std::string> cic_tab_id;
  std::optional<std::string> tokens;
  std::optional<uint32_t> context_pct;
  std::optional<DetectorVerdict> last_verdict;
  // Where the search of the printed text for Claude-in-Chrome markers stopped, and the
  // start of the latest marker found, both as offsets in the whole printed output.
  uint64_t cic_scanned_to = 0;
  std::optional<uint64_t> cic_marker_at;
};

}  // namespace korvane
