#pragma once

// Progress of the librarian's first-time set-up run: each content element of the run's
// assistant messages moves a phase (1 to 4) and a line of detail, write tools add to
// the list of created notes, and every step goes to the interface as
// "memory://progress". All of it runs on the run's output reader thread, which owns
// the tracker; only the created list and the session id are shared with the run.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json_reader.hpp"
#include "util/json_record.hpp"
#include "util/sinks.hpp"

namespace korvane {

struct InitialRunState {
  std::vector<std::string> created;       // paths written, each once, first seen first
  std::optional<std::string> session_id;  // the first non-empty one
};

// The run's state as both the output reader and the run's body hold it.
struct SharedInitialRun {
  std::mutex mutex;
  InitialRunState state;  // guarded by mutex

  InitialRunState copy();
};

// Stores the text as the run's session id unless it is empty or one is stored.
void store_first_bytes(SharedInitialRun& run, std::string_view text);

struct ProgressTracker {
  std::string detail = "司書を起動しました";
  std::shared_ptr<SharedInitialRun> shared;
  uint8_t phase = 1;
  uint8_t last_logged_phase = 0;
};

std::string_view phase_label(uint8_t phase);

// Payload of "memory://progress".
struct MemoryProgress {
  uint8_t phase = 1;
  std::string phase_label;
  std::string detail;
  uint64_t created = 0;  // notes written so far
  uint64_t elapsed_ms = 0;

  static constexpr std::string_view json_name = "MemoryProgress";
  static constexpr auto json_fields() {
    return std::tuple{
        json_field("phase", &MemoryProgress::phase), json_field("phase_label", &MemoryProgress::phase_label),
        json_field("detail", &MemoryProgress::detail), json_field("created", &MemoryProgress::created),
        json_field("elapsed_ms", &MemoryProgress::elapsed_ms)};
  }
};
inline constexpr PageEvent<MemoryProgress> memory_progress_event{"memory://progress"};

// Moves the tracker by one element of an assistant message's "content" array.
void memory_progress_from_event(ProgressTracker& tracker, const JsonValue& element);

// Sends "memory://progress" with the tracker's state; a failed send and each phase
// change are logged to standard error.
void emit_memory_progress(ProgressTracker& tracker, EventSink* sink,
                          std::chrono::steady_clock::time_point start);

// A member of a JSON object read leniently, as the agent program's events are: the
// text, or "" when the member is absent or no string; the flag, or false likewise.
std::string string_member(const JsonValue& value, std::string_view key);
bool bool_member(const JsonValue& value, std::string_view key);

// The last two pieces of a path, at most 48 characters and "…".
std::string shorten_progress_path(std::string_view text);

}  // namespace korvane
