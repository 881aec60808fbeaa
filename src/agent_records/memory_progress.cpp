/*
 * Turns the content elements of the librarian's messages into progress for the interface. Each
 * element may move the tracker's phase and detail line, and a write tool also adds its target to
 * the shared list of created notes; a separate call then sends the tracker's state as a page
 * event. Phase and detail have no lock, so one thread must own the tracker, while the created list
 * and session id are touched only under the shared mutex. The phase never goes down, whatever
 * order the tools are used in.
 */
#include "agent_records/memory_progress.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "platform/line_reader.hpp"
#include "util/json_write.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace korvane {

InitialRunState SharedInitialRun::copy() {
  std::lock_guard lock(mutex);
  return state;
}

// The check and the store happen under one lock, so a later id can't replace the first.
void store_first_bytes(SharedInitialRun& run, std::string_view text) {
  if (text.empty()) return;
  std::lock_guard lock(run.mutex);
  if (!run.state.session_id) run.state.session_id = std::string(text);
}

// Phase 4 has no case of its own: it takes the default, as would any value outside 1 to 3.
std::string_view phase_label(uint8_t phase) {
  switch (phase) {
    case 1: return "既存の記憶を確認中";
    case 2: return "プロジェクトの状況を把握中";
    case 3: return "記憶を作成中";
    default: return "まとめています";
  }
}

std::string string_member(const JsonValue& value, std::string_view key) {
  const JsonValue* member = value.find(key);
  return member != nullptr && member->kind() == JsonValue::Kind::string ? member->string() : "";
}

bool bool_member(const JsonValue& value, std::string_view key) {
  const JsonValue* member = value.find(key);
  return member != nullptr && member->kind() == JsonValue::Kind::boolean && member->as_bool();
}

namespace {

// The first of "file_path", "path" and "pattern" that the tool's input has; a present
// member that is no string gives the empty text rather than the next one.
std::string tool_target(const JsonValue& element) {
  const JsonValue* input = element.find("input");
  if (input == nullptr) return "";
  for (std::string_view key : {"file_path", "path", "pattern"})
    if (input->find(key) != nullptr) return string_member(*input, key);
  return "";
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

}  // namespace

void memory_progress_from_event(ProgressTracker& tracker, const JsonValue& element) {
  const JsonValue* type = element.find("type");
  if (type == nullptr || type->kind() != JsonValue::Kind::string) return;
  if (type->string() == "text") {
    // Text counts as the closing summary only once a write tool has raised the phase to 3; remarks
    // made while still reading leave phase and detail alone.
    if (!is_blank(string_member(element, "text")) && tracker.phase >= 3) {
      tracker.phase = 4;
      tracker.detail = "作成した記憶をまとめています";
    }
    return;
  }
  if (type->string() != "tool_use") return;
  std::string name = string_member(element, "name");
  std::string target = tool_target(element);
  if (name == "LS" || name == "Read" || name == "Grep" || name == "Glob") {
    uint8_t level = 0;
    // The memory test comes first because note folders can lie under projects:
    // "/x/projects/p/memory/a.md" matches both and gives level 1, not 2. Level 0 leaves the phase
    // as it was.
    if (contains(target, "dev-memory") || contains(target, "memory-hub") || contains(target, "/memory"))
      level = 1;
    else if (contains(target, "/projects"))
      level = 2;
    tracker.phase = std::max(tracker.phase, level);
    tracker.detail = name + " " + shorten_progress_path(target);
  } else if (name == "Edit" || name == "Write" || name == "NotebookEdit") {
    tracker.phase = std::max<uint8_t>(tracker.phase, 3);
    if (!target.empty() && tracker.shared) {
      // The run's body may copy this list at the same time. The search keeps a path edited twice
      // from being counted twice.
      std::lock_guard lock(tracker.shared->mutex);
      auto& created = tracker.shared->state.created;
      if (std::find(created.begin(), created.end(), target) == created.end()) created.push_back(target);
    }
    tracker.detail = shorten_progress_path(target) + " を書き込み";
  } else {
    tracker.detail = name + " " + shorten_progress_path(target);
  }
}

std::string shorten_progress_path(std::string_view text) {
  if (text.empty()) return "";
  std::vector<std::string_view> pieces;
  // Empty pieces are dropped, so "/home/u/notes/a.md" gives "notes/a.md"; with fewer than two
  // pieces the text stays whole, as "/a.md" does. After the last piece `start` is size + 1, which
  // ends the loop.
  for (size_t start = 0; start <= text.size();) {
    size_t end = std::min(text.find('/', start), text.size());
    if (end > start) pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  std::string out = pieces.size() < 2
                        ? std::string(text)
                        : std::string(pieces[pieces.size() - 2]) + "/" + std::string(pieces.back());
  // Count characters, not bytes: cut after the 48th character's last byte.
  size_t characters = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    if ((static_cast<unsigned char>(out[i]) & 0xC0) == 0x80) continue;
    // The 49th character's first byte is where the cut falls: 60 ASCII characters keep bytes 0 to
    // 47 and gain "…", while exactly 48 pass unchanged.
    if (++characters == 49) return out.substr(0, i) + "…";
  }
  return out;
}

void emit_memory_progress(ProgressTracker& tracker, EventSink* sink,
                          std::chrono::steady_clock::time_point start) {
  uint64_t created = 0;
  // The lock covers only the count, so the run's body never waits for the send below.
  if (tracker.shared) {
    std::lock_guard lock(tracker.shared->mutex);
    created = tracker.shared->state.created.size();
  }
  auto elapsed = std::chrono::steady_clock::now() - start;
  uint64_t elapsed_ms =
      elapsed.count() < 0
          ? 0
          : static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  std::string_view label = phase_label(tracker.phase);
  MemoryProgress payload{tracker.phase, std::string(label), tracker.detail, created, elapsed_ms};
  auto sent = emit_page_event(sink, memory_progress_event, payload);
  // Returning before `last_logged_phase` is set means a phase whose send failed is still logged at
  // the next send that succeeds.
  if (!sent) {
    log_line("[korvane]", "memory://progress emit 失敗: " + sent.error());
    return;
  }
  if (tracker.phase == tracker.last_logged_phase) return;
  tracker.last_logged_phase = tracker.phase;
  log_line("[korvane]", "memory progress: phase=" + std::to_string(tracker.phase) + "/4 (" +
                            std::string(label) + ") created=" + std::to_string(created) +
                            " elapsed=" + std::to_string(elapsed_ms) + "ms");
}

}  // namespace korvane
