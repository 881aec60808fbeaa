#pragma once

// The memory librarian: `claude` run headless in print mode in <profile>/.claude, either
// to answer one question about the notes (`memory_ask`, JSON output, 180 s) or to write
// the first notes of a new hub (`memory_generate_initial`, stream-json with progress
// events, 600 s, notes written before a time-out reported as a partial success).
//
// Each run is a child with its own process group, standard input on /dev/null and both
// outputs on pipes read by threads of their own; the body polls the child and ends the
// whole group when the time is up or when the child has exited, so nothing it started
// outlives the run.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent_records/memory_progress.hpp"
#include "util/json_reader.hpp"
#include "util/json_record.hpp"
#include "util/result.hpp"
#include "util/sinks.hpp"

namespace korvane {

struct MemoryAnswer {
  std::string answer;
  std::string session_id;  // empty when none is known
  bool is_error = false;
  bool needs_session = false;

  static constexpr std::string_view json_name = "MemoryAnswer";
  static constexpr auto json_fields() {
    return std::tuple{json_field("answer", &MemoryAnswer::answer),
                      json_field("session_id", &MemoryAnswer::session_id),
                      json_field("is_error", &MemoryAnswer::is_error),
                      json_field("needs_session", &MemoryAnswer::needs_session)};
  }
};

struct LibrarianLimits {
  std::chrono::milliseconds ask = std::chrono::seconds(180);
  std::chrono::milliseconds initial = std::chrono::seconds(600);
  std::chrono::milliseconds poll = std::chrono::milliseconds(150);
};

extern const std::string_view librarian_prompt;
extern const std::string_view session_judge_prompt;
extern const std::string_view initial_prompt;
// What the librarian's answer starts with when it asks for a working session.
inline constexpr std::string_view spawn_marker = "@@SPAWN@@";

// The arguments of the two runs; `folder` is the librarian's folder as text.
std::vector<std::string> memory_ask_args(const std::string& question,
                                         const std::optional<std::string>& resume, const std::string& folder);
std::vector<std::string> memory_initial_args(const std::string& folder);

// `session_id`: the previous answer's, to continue that conversation; absent or empty
// starts a new one.
Result<MemoryAnswer> memory_ask(const std::string& question, const std::optional<std::string>& session_id,
                                const LibrarianLimits& limits = {});

// Progress goes to `sink` as "memory://progress" while the run works.
Result<MemoryAnswer> memory_generate_initial(std::shared_ptr<EventSink> sink,
                                             const LibrarianLimits& limits = {});

// The initial run's output reader: progress from every line of `fd` until its end, and
// the last "result" event, if any.
std::optional<JsonValue> read_librarian_stream(int fd, EventSink* sink, std::shared_ptr<SharedInitialRun> run,
                                               std::chrono::steady_clock::time_point start);

// "\n[stderr] " and at most the last 500 bytes of the trimmed text, starting on a
// character; empty for blank text.
std::string stderr_tail(std::string_view stderr_text);

}  // namespace korvane
