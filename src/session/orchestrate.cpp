/*
 * Answers requests about sessions named by an id in text form: most calls turn that id into a live
 * session through one shared lookup, and failures travel back as error text in the result. Listing
 * and reading work on snapshots of the session and its output, while sending writes to its
 * terminal. Sending with Enter and waiting both sleep on the calling thread, so they hold it for
 * seconds or minutes. Waiting polls the session's state, which changes elsewhere while the loop
 * sleeps.
 */
#include "session/orchestrate.hpp"

#include <algorithm>
#include <thread>
#include <vector>

#include "session/state_handle.hpp"
#include "session/pty.hpp"
#include "session/screen.hpp"
#include "session/watch_guard.hpp"
#include "util/ids.hpp"
#include "util/json_write.hpp"
#include "util/text.hpp"

namespace korvane {
namespace {

using Clock = std::chrono::steady_clock;

bool is_finished(SessionStatus status) {
  return status == SessionStatus::error || status == SessionStatus::exited;
}

// Starting counts as busy, so a wait on a session that is still coming up goes on instead of
// returning at once.
bool is_busy(SessionStatus status) {
  return status == SessionStatus::starting || status == SessionStatus::running;
}

uint64_t whole_seconds_since(Clock::time_point then) {
  auto elapsed = Clock::now() - then;
  // A time later than now gives 0, because a negative count cast to unsigned would become a huge
  // number. Otherwise fractions are cut off: 2.9 seconds answer 2.
  if (elapsed.count() < 0) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
}

}  // namespace

bool same_session_id(const std::string& a, const std::string& b) {
  // Equal text matches even when it is no UUID; texts that differ match only if both parse.
  if (a == b) return true;
  auto first = Uuid::parse(a);
  auto second = Uuid::parse(b);
  return first && second && *first == *second;
}

// The answered pointer shares ownership, so the session object outlives its removal from the
// registry for as long as the caller holds it.
Result<std::shared_ptr<Session>> resolve_session(const StateHandle& app, const std::string& id) {
  auto uuid = Uuid::parse(id);
  if (!uuid) return fail("session id が不正です: " + id);
  auto session = registry_get(app.registry, *uuid);
  if (!session) return fail("そのセッションは居ません: " + id);
  return session;
}

nlohmann::json sessions_list(const StateHandle& app, const std::optional<std::string>& caller) {
  auto sessions = app.registry.all();
  // A caller id that does not parse is treated as no caller: the list is still answered, with
  // isSelf false in each entry.
  std::optional<Uuid> caller_id = caller ? Uuid::parse(*caller) : std::nullopt;

  std::vector<nlohmann::json> entries;
  for (const auto& session : sessions) {
    if (session->parent_id) continue;
    SessionInfo info = session_snapshot(*session);
    // Read once, so heavy and ptyBytes in one entry agree while output keeps arriving. Exactly
    // 31,457,280 bytes is not yet heavy; one more is.
    uint64_t pty_bytes = session->output_bus->total();
    nlohmann::json entry = nlohmann::json::object();
    entry["agent"] = std::string(json_form(info.agent_kind));
    entry["cwd"] = info.cwd;
    entry["heavy"] = pty_bytes > heavy_output_bytes;
    entry["id"] = info.id.to_string();
    entry["idleSec"] = whole_seconds_since(session->output_bus->last_output());
    entry["isSelf"] = caller_id.has_value() && *caller_id == info.id;
    entry["label"] = info.label;
    entry["ptyBytes"] = pty_bytes;
    entry["spawnedBy"] =
        json_or_null(info.spawned_by.transform([](const Uuid& id) { return id.to_string(); }));
    entry["status"] = std::string(json_form(info.status));
    entries.push_back(std::move(entry));
  }
  // Labels compare by bytes, so "Zeta" comes before "alpha", and equal labels keep the registry's
  // order. get_ref throws on a value that is not a string, so label must be one in every entry.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a["label"].template get_ref<const std::string&>() <
           b["label"].template get_ref<const std::string&>();
  });

  nlohmann::json result = nlohmann::json::object();
  // Set to an array first, so that having no sessions answers [] and not a missing member.
  result["sessions"] = nlohmann::json::array();
  for (auto& entry : entries) result["sessions"].push_back(std::move(entry));
  return result;
}

// Blank lines between shown ones stay, and so do spaces within a line: "\r\n  \nhi\r\n\nyo\n\n"
// gives "hi\n\nyo".
std::string trim_blank_lines(std::string_view rendering) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (;;) {
    size_t end = rendering.find('\n', start);
    std::string_view line =
        rendering.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // A line shows something when it holds a character that is not white space; bytes
  // that do not decode count as shown.
  auto shows_something = [](std::string_view line) { return !is_blank(line); };
  auto first = std::find_if(lines.begin(), lines.end(), shows_something);
  if (first == lines.end()) return "";
  // base() of the reverse iterator points one past the last shown line, which makes first and last
  // a half-open range.
  auto last = std::find_if(lines.rbegin(), lines.rend(), shows_something).base();
  std::string screen;
  for (auto it = first; it != last; ++it) {
    if (it != first) screen += '\n';
    screen += *it;
  }
  return screen;
}

Result<nlohmann::json> session_read(const StateHandle& app, const std::string& id) {
  auto session = resolve_session(app, id);
  if (!session) return fail(session.error());
  std::string scrollback = (*session)->output_bus->scrollback_copy();

  // A screen of its own, only rendered: the monitor's screen belongs to the monitor's
  // task, and the detector's verdict on a copy would be thrown away.
  auto screen = std::make_unique<TerminalScreen>();
  screen->feed(scrollback);
  std::string text = trim_blank_lines(terminal_text(*screen));

  // Taken after the scrollback was copied, so the status can be newer than the screen text beside
  // it.
  SessionInfo info = session_snapshot(**session);
  nlohmann::json result = nlohmann::json::object();
  result["agent"] = std::string(json_form(info.agent_kind));
  result["id"] = id;
  result["label"] = info.label;
  result["screen"] = std::move(text);
  result["status"] = std::string(json_form(info.status));
  return result;
}

Result<nlohmann::json> session_send(const StateHandle& app, const std::string& id, const std::string& text,
                                    bool submit, const std::optional<std::string>& caller,
                                    const OrchestrateTimings& timings) {
  if (caller && same_session_id(*caller, id)) {
    return fail("自分自身には送れません (無限ループになります)");
  }
  auto session = resolve_session(app, id);
  if (!session) return fail(session.error());
  SessionStatus status = (*session)->status();
  if (status == SessionStatus::error) return fail("そのセッションは終了しています (status=Error)");
  if (status == SessionStatus::exited) return fail("そのセッションは終了しています (status=Exited)");

  // Text and Enter are two writes: when the second fails, the error is answered although the text
  // has already been typed.
  if (auto written = pty_write((*session)->pty_handle, text); !written) return fail(written.error());
  if (submit) {
    std::this_thread::sleep_for(timings.submit_pause);
    if (auto written = pty_write((*session)->pty_handle, "\r"); !written) {
      return fail(written.error());
    }
    // Reached only after Enter was written; text left unsubmitted does not change the origin.
    set_input_origin(**session, InputOrigin::agent);
  }

  nlohmann::json result = nlohmann::json::object();
  result["id"] = id;
  result["ok"] = true;
  result["submitted"] = submit;
  return result;
}

Result<nlohmann::json> session_wait(const std::shared_ptr<StateHandle>& app, const std::string& id,
                                    uint64_t timeout_secs, const std::optional<std::string>& caller,
                                    const OrchestrateTimings& timings) {
  auto resolved = resolve_session(*app, id);
  if (!resolved) return fail(resolved.error());
  // The reference stays valid through both loops because resolved keeps its shared pointer until
  // the return.
  const Session& session = **resolved;

  // A request for 3600 seconds is cut to 600 by default.
  uint64_t effective = std::min(timeout_secs, timings.max_wait_secs);
  WatchGuard guard = watch_add(app, caller, id, effective);

  auto start = Clock::now();
  auto deadline = start + std::chrono::seconds(effective);
  auto first_phase_end = start + timings.first_phase;

  // The first loop gives a session that has just been sent input time to become busy; without it,
  // the idle status from before would be taken for the end of the work. With a timeout of 5
  // seconds the deadline comes before the 10 second phase end, and a session idle throughout is
  // answered after about 5 seconds with timedOut false.
  bool ever_ran = false;
  for (;;) {
    auto now = Clock::now();
    if (now >= first_phase_end || now >= deadline) break;
    SessionStatus status = session.status();
    if (is_busy(status)) {
      ever_ran = true;
      break;
    }
    if (is_finished(status)) break;
    std::this_thread::sleep_for(timings.poll);
  }

  // The status, tool and origin answered are of one moment.
  SessionState last;
  bool timed_out = false;
  for (;;) {
    last = session.state();
    // The status is checked before the deadline, so a timeout of 0 still answers an idle session
    // normally and times out only a busy one.
    if (!is_busy(last.verdict.status)) break;
    if (Clock::now() >= deadline) {
      timed_out = true;
      break;
    }
    std::this_thread::sleep_for(timings.poll);
  }

  auto waited_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  nlohmann::json result = nlohmann::json::object();
  result["everRan"] = ever_ran;
  result["id"] = id;
  result["status"] = std::string(json_form(last.verdict.status));
  result["timedOut"] = timed_out;
  result["waitedMs"] = static_cast<uint64_t>(std::max<int64_t>(0, waited_ms.count()));
  if (!timed_out) {
    result["approvalTool"] = json_or_null(last.verdict.approval_tool);
    result["inputOrigin"] = std::string(json_form(last.input_origin));
  }
  return result;
}

// A malformed id and an unknown session both answer nothing; the error text is dropped.
std::optional<std::string> session_cwd(const StateHandle& app, const std::string& id) {
  auto session = resolve_session(app, id);
  if (!session) return std::nullopt;
  return (*session)->cwd;
}

}  // namespace korvane
