#include "session/registry.hpp"

#include "util/clock.hpp"
#include "util/json_write.hpp"

namespace korvane {

Session::Session(Uuid id_, std::string label_, std::string cwd_, std::optional<Uuid> parent_id_,
                 AgentKind agent_kind_, std::optional<Uuid> spawned_by_, PtyHandle pty_handle_,
                 std::shared_ptr<SessionBus> output_bus_, QueueSender<InputOrigin> input_events_)
    : id(id_),
      label(std::move(label_)),
      cwd(std::move(cwd_)),
      created_at(now_ms()),
      parent_id(parent_id_),
      agent_kind(agent_kind_),
      spawned_by(spawned_by_),
      pty_handle(std::move(pty_handle_)),
      output_bus(std::move(output_bus_)),
      input_events(std::move(input_events_)) {}

std::shared_ptr<Session> session_new(Uuid id, std::string label, std::string cwd,
                                     std::optional<Uuid> parent_id, AgentKind agent_kind,
                                     std::optional<Uuid> spawned_by, PtyHandle pty_handle,
                                     std::shared_ptr<SessionBus> output_bus,
                                     QueueSender<InputOrigin> input_events) {
  return std::make_shared<Session>(id, std::move(label), std::move(cwd), parent_id, agent_kind,
                                   spawned_by, std::move(pty_handle), std::move(output_bus),
                                   std::move(input_events));
}

SessionInfo session_snapshot(const Session& s) {
  SessionInfo info;
  info.label = s.label;
  info.cwd = s.cwd;
  info.status = s.status.get();
  info.id = s.id;
  info.created_at = s.created_at;
  {
    // Held together, in this order, so the readings belong to one moment.
    std::lock_guard exit_lock(s.exit_code.lock);
    std::lock_guard cic_lock(s.uses_cic.lock);
    std::lock_guard tab_lock(s.cic_tab_id.lock);
    std::lock_guard last_lock(s.last_cic_at_ms.lock);
    std::lock_guard tokens_lock(s.tokens.lock);
    std::lock_guard context_lock(s.context_pct.lock);
    info.exit_code = s.exit_code.value;
    info.uses_cic = s.uses_cic.value;
    info.cic_tab_id = s.cic_tab_id.value;
    info.last_cic_at_ms = s.last_cic_at_ms.value;
    info.tokens = s.tokens.value;
    info.context_pct = s.context_pct.value;
    info.input_origin = s.input_origin.get();
  }
  info.parent_id = s.parent_id;
  info.agent_kind = s.agent_kind;
  info.spawned_by = s.spawned_by;
  return info;
}

void update_session_state(Session& s, EventSink* sink, SessionStatus status,
                          std::optional<std::string> approval_tool, bool uses_cic,
                          std::optional<std::string> tokens, std::optional<uint32_t> context_pct,
                          std::optional<std::string> cic_tab_id,
                          std::optional<int64_t> last_cic_at_ms) {
  std::lock_guard status_lock(s.status.lock);
  bool same = s.status.value == status && s.approval_tool.get() == approval_tool &&
              s.uses_cic.get() == uses_cic && s.tokens.get() == tokens &&
              s.context_pct.get() == context_pct && s.cic_tab_id.get() == cic_tab_id &&
              s.last_cic_at_ms.get() == last_cic_at_ms;
  if (same) return;

  s.status.value = status;
  s.approval_tool.set(approval_tool);
  s.uses_cic.set(uses_cic);
  s.cic_tab_id.set(cic_tab_id);
  s.last_cic_at_ms.set(last_cic_at_ms);
  s.tokens.set(tokens);
  s.context_pct.set(context_pct);

  std::lock_guard exit_lock(s.exit_code.lock);
  SessionStateEvent event{.id = s.id,
                          .status = status,
                          .exit_code = s.exit_code.value,
                          .approval_tool = approval_tool,
                          .input_origin = s.input_origin.get(),
                          .uses_cic = uses_cic,
                          .cic_tab_id = cic_tab_id,
                          .last_cic_at_ms = last_cic_at_ms,
                          .tokens = tokens,
                          .context_pct = context_pct};
  // Listeners that are gone do not make the stored state wrong.
  (void)emit_page_event(sink, session_state_event, event);
}

void mark_session_exited(Session& s, EventSink* sink, std::optional<int32_t> exit_code) {
  s.exit_code.set(exit_code);
  SessionStatus status =
      exit_code && *exit_code != 0 ? SessionStatus::error : SessionStatus::exited;
  bool uses_cic = s.uses_cic.get();
  auto tokens = s.tokens.get();
  auto context_pct = s.context_pct.get();
  auto cic_tab_id = s.cic_tab_id.get();
  auto last_cic_at_ms = s.last_cic_at_ms.get();
  update_session_state(s, sink, status, std::nullopt, uses_cic, std::move(tokens), context_pct,
                       std::move(cic_tab_id), last_cic_at_ms);
}

void set_input_origin(Session& s, InputOrigin origin) {
  s.input_origin.set(origin);
  // The monitor may have ended; then nobody needs waking.
  (void)s.input_events.send(origin);
}

namespace {

uint64_t random_seed() {
  uint64_t seed;
  fill_random(&seed, sizeof seed);
  return seed;
}

}  // namespace

Registry::Registry() : sessions_(16, SeededHash{random_seed()}) {}

size_t Registry::SeededHash::operator()(const Uuid& id) const noexcept {
  return std::hash<Uuid>{}(id) ^ static_cast<size_t>(seed * 0xff51afd7ed558ccdULL);
}

std::shared_ptr<Session> Registry::get(const Uuid& id) const {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(id);
  return it == sessions_.end() ? nullptr : it->second;
}

void Registry::insert(std::shared_ptr<Session> session) {
  std::shared_ptr<Session> replaced;
  {
    std::lock_guard lock(mutex_);
    auto& slot = sessions_[session->id];
    replaced = std::exchange(slot, std::move(session));
  }
  // A replaced session is released outside the lock: its last release closes files.
}

std::shared_ptr<Session> Registry::remove(const Uuid& id) {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return nullptr;
  auto session = std::move(it->second);
  sessions_.erase(it);
  return session;
}

std::vector<std::shared_ptr<Session>> Registry::all() const {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<Session>> out;
  out.reserve(sessions_.size());
  for (const auto& [id, session] : sessions_) out.push_back(session);
  return out;
}

std::shared_ptr<Session> registry_get(const Registry& registry, const Uuid& id) {
  return registry.get(id);
}

void registry_insert(Registry& registry, std::shared_ptr<Session> session) {
  registry.insert(std::move(session));
}

}  // namespace korvane
