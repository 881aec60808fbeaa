/*
 * Keeps the live sessions and announces their state changes. A change is made under the session's
 * lock, queued as an event in the same locked step, and emitted with the lock released, so events
 * leave in the order of the changes. The registry has a lock of its own that covers the map alone;
 * it hands out shared pointers, so a session removed from the map lives on while someone still
 * holds it.
 */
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
  return std::make_shared<Session>(id, std::move(label), std::move(cwd), parent_id, agent_kind, spawned_by,
                                   std::move(pty_handle), std::move(output_bus), std::move(input_events));
}

// Returns a copy, so the caller reads verdict, exit code and origin of one moment without holding
// the lock.
SessionState Session::state() const {
  std::lock_guard lock(lock_);
  return state_;
}

SessionStatus Session::status() const {
  std::lock_guard lock(lock_);
  return state_.verdict.status;
}

SessionInfo session_snapshot(const Session& s) {
  // One call to state() gives all the changing values; asking for them one by one could mix two
  // moments. The strings are moved out of this private copy, and the session's const members need
  // no lock.
  SessionState state = s.state();
  DetectorVerdict& v = state.verdict;
  SessionInfo info;
  info.id = s.id;
  info.label = s.label;
  info.cwd = s.cwd;
  info.status = v.status;
  info.created_at = s.created_at;
  info.exit_code = state.exit_code;
  info.uses_cic = v.uses_cic;
  info.cic_tab_id = std::move(v.cic_tab_id);
  info.last_cic_at_ms = v.last_cic_at_ms;
  info.tokens = std::move(v.tokens);
  info.context_pct = v.context_pct;
  info.parent_id = s.parent_id;
  info.agent_kind = s.agent_kind;
  info.spawned_by = s.spawned_by;
  info.input_origin = state.input_origin;
  return info;
}

namespace {

// Call with the session's lock held, as announce() does, since `state` refers to the live state. A
// field left out here would compile and be sent with its default.
SessionStateEvent state_event(const Uuid& id, const SessionState& state) {
  const DetectorVerdict& v = state.verdict;
  return SessionStateEvent{.id = id,
                           .status = v.status,
                           .exit_code = state.exit_code,
                           .approval_tool = v.approval_tool,
                           .input_origin = state.input_origin,
                           .uses_cic = v.uses_cic,
                           .cic_tab_id = v.cic_tab_id,
                           .last_cic_at_ms = v.last_cic_at_ms,
                           .tokens = v.tokens,
                           .context_pct = v.context_pct};
}

}  // namespace

// The caller must already have stored the change. Say thread A is emitting event 1 when B queues
// event 2: B sees `sending_` and returns at once, and A finds event 2 when it locks again. A
// listener that changes this session during the emit is served the same way, without recursion. A
// queued event goes out through the sink of the caller that empties the queue.
void Session::announce(std::unique_lock<std::mutex> lock, EventSink* sink) {
  unsent_.push_back(state_event(id, state_));
  // Another caller is emitting: it takes this event too, after the ones before it.
  if (sending_) return;
  sending_ = true;
  while (!unsent_.empty()) {
    // Taken off the queue before unlocking, because other callers may push to it during the emit.
    SessionStateEvent event = std::move(unsent_.front());
    unsent_.pop_front();
    lock.unlock();
    // Listeners that are gone do not make the stored state wrong.
    (void)emit_page_event(sink, session_state_event, event);
    lock.lock();
  }
  // Cleared under the same lock that found the queue empty, so no event can slip in between and be
  // left waiting.
  sending_ = false;
}

// The exit code and the input origin take no part in the comparison: a change of either
// alone is announced with the next change of the verdict.
void update_session_state(Session& s, EventSink* sink, const DetectorVerdict& verdict) {
  std::unique_lock lock(s.lock_);
  if (s.state_.verdict == verdict) return;
  s.state_.verdict = verdict;
  s.announce(std::move(lock), sink);
}

void mark_session_exited(Session& s, EventSink* sink, std::optional<int32_t> exit_code) {
  std::unique_lock lock(s.lock_);
  s.state_.exit_code = exit_code;
  DetectorVerdict verdict = s.state_.verdict;
  // Code 3 gives error; code 0 and a missing code both give exited.
  verdict.status = exit_code && *exit_code != 0 ? SessionStatus::error : SessionStatus::exited;
  verdict.approval_tool.reset();
  // The exit code is already stored at this point, even when the verdict is unchanged and no event
  // follows.
  if (s.state_.verdict == verdict) return;
  s.state_.verdict = std::move(verdict);
  s.announce(std::move(lock), sink);
}

// Sends no state event itself. The inner block releases the lock before the origin is sent to the
// monitor, so a woken receiver does not find the lock held.
void set_input_origin(Session& s, InputOrigin origin) {
  {
    std::lock_guard lock(s.lock_);
    s.state_.input_origin = origin;
  }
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
  // The mixed-in value is the same for each id of a map, so equal ids still hash alike and ids
  // with different hashes keep different ones.
  return std::hash<Uuid>{}(id) ^ static_cast<size_t>(seed * 0xff51afd7ed558ccdULL);
}

std::shared_ptr<Session> Registry::get(const Uuid& id) const {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(id);
  return it == sessions_.end() ? nullptr : it->second;
}

void Registry::insert(std::shared_ptr<Session> session) {
  // Declared outside the inner block so that it outlives the lock guard. `session` must not be
  // null, as its id is the key.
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
  // Moved out before the erase, so the map's entry is empty when destroyed and a last release
  // falls to the caller, after the lock is gone.
  auto session = std::move(it->second);
  sessions_.erase(it);
  return session;
}

// Copies the pointers so that callers can walk the sessions without the map lock; sessions
// inserted or removed later do not show in the list.
std::vector<std::shared_ptr<Session>> Registry::all() const {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<Session>> out;
  out.reserve(sessions_.size());
  for (const auto& [id, session] : sessions_) out.push_back(session);
  return out;
}

std::shared_ptr<Session> registry_get(const Registry& registry, const Uuid& id) { return registry.get(id); }

void registry_insert(Registry& registry, std::shared_ptr<Session> session) {
  registry.insert(std::move(session));
}

}  // namespace korvane
