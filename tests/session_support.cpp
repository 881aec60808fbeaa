#include "session_support.hpp"

#include <stdexcept>

namespace korvane::testing {

Status RecordingSink::emit(std::string_view event, std::string payload_json) {
  std::lock_guard lock(mutex_);
  events_.emplace_back(std::string(event), std::move(payload_json));
  return {};
}

std::vector<std::pair<std::string, std::string>> RecordingSink::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<std::string> RecordingSink::payloads(std::string_view event) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [name, payload] : events_)
    if (name == event) out.push_back(payload);
  return out;
}

StandInSessions::~StandInSessions() {
  // Ctrl-C goes out before the joins: a watcher blocks in recv until its program's exit is
  // reported, so joining first could wait for ever.
  for (const auto& session : app_->registry.all())
    if (session->pty_handle.writer) (void)pty_write(session->pty_handle, "\x03");
  for (auto& t : exit_watchers_) t.join();
}

std::shared_ptr<Session> StandInSessions::spawn(const std::string& program, const std::string& label,
                                                std::vector<std::pair<std::string, std::string>> env) {
  auto bus = bus_new();
  env.insert(env.begin(), {"KORVANE_FAKE_AGENT_LOG", (log_dir_ / (label + ".log")).string()});
  auto handle = spawn_pty_session(PtyLaunch{fixture(program), {}, "/", std::move(env), 200, 60}, bus);
  if (!handle) throw std::runtime_error(handle.error());
  auto exit = handle->take_exit();
  auto session = session_new(Uuid::new_v4(), label, "/", std::nullopt,
                             program == "codex" ? AgentKind::codex : AgentKind::claude, std::nullopt,
                             *handle, bus, make_unbounded<InputOrigin>().first);
  registry_insert(app_->registry, session);
  exit_watchers_.emplace_back([app = app_, session, receiver = std::move(*exit)]() mutable {
    auto report = receiver.recv();
    std::optional<int32_t> code;
    // The code stays empty when the channel closes without a report or the report holds no status;
    // the session is marked exited either way.
    if (report && *report) code = exit_code_from_os(**report);
    mark_session_exited(*session, app->sink.get(), code);
  });
  return session;
}

}  // namespace korvane::testing
