#pragma once

// Live agent sessions: the registry, the session with its state under one lock, and
// the state event.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "session/bus.hpp"
#include "session/detector_state.hpp"
#include "session/records.hpp"
#include "session/pty.hpp"
#include "util/channel.hpp"
#include "util/sinks.hpp"

namespace korvane {

// What changes while a session's program runs. One lock guards all of it, so a copy
// is the session at one moment.
struct SessionState {
  // The detector's last verdict that differed, or the one that the exit made.
  DetectorVerdict verdict;
  std::optional<int32_t> exit_code;
  InputOrigin input_origin = InputOrigin::system;
};

class Session {
 public:
  Session(Uuid id, std::string label, std::string cwd, std::optional<Uuid> parent_id, AgentKind agent_kind,
          std::optional<Uuid> spawned_by, PtyHandle pty_handle, std::shared_ptr<SessionBus> output_bus,
          QueueSender<InputOrigin> input_events);

  const Uuid id;
  const std::string label;
  const std::string cwd;
  const int64_t created_at;
  const std::optional<Uuid> parent_id;
  const AgentKind agent_kind;
  const std::optional<Uuid> spawned_by;
  const PtyHandle pty_handle;
  const std::shared_ptr<SessionBus> output_bus;
  QueueSender<InputOrigin> input_events;

  SessionState state() const;
  SessionStatus status() const;

 private:
  friend void update_session_state(Session&, EventSink*, const DetectorVerdict&);
  friend void mark_session_exited(Session&, EventSink*, std::optional<int32_t>);
  friend void set_input_origin(Session&, InputOrigin);

  // Queues the state event of a change made under `lock`, releases the lock and emits
  // what is queued, outside the lock.
  void announce(std::unique_lock<std::mutex> lock, EventSink* sink);

  // Guards `state_` and the queue of events. Never held while an event is emitted, so a
  // listener may read or change this session, or any other.
  mutable std::mutex lock_;
  SessionState state_;
  // Events of changes not yet emitted, in the order of the changes. One caller at a time
  // empties it, so the events of one session leave in the order of its updates even
  // when several threads update it.
  std::deque<SessionStateEvent> unsent_;
  bool sending_ = false;
};

std::shared_ptr<Session> session_new(Uuid id, std::string label, std::string cwd,
                                     std::optional<Uuid> parent_id, AgentKind agent_kind,
                                     std::optional<Uuid> spawned_by, PtyHandle pty_handle,
                                     std::shared_ptr<SessionBus> output_bus,
                                     QueueSender<InputOrigin> input_events);

SessionInfo session_snapshot(const Session& session);

// Stores a detector verdict and emits "session://state" when any of its values differs
// from what is stored; otherwise stores and sends nothing.
void update_session_state(Session& session, EventSink* sink, const DetectorVerdict& verdict);

void mark_session_exited(Session& session, EventSink* sink, std::optional<int32_t> exit_code);
void set_input_origin(Session& session, InputOrigin origin);

class Registry {
 public:
  Registry();

  std::shared_ptr<Session> get(const Uuid& id) const;
  void insert(std::shared_ptr<Session> session);
  std::shared_ptr<Session> remove(const Uuid& id);
  std::vector<std::shared_ptr<Session>> all() const;

 private:
  // Seeded per process, so iterating the map gives no fixed order.
  struct SeededHash {
    uint64_t seed;
    size_t operator()(const Uuid& id) const noexcept;
  };

  // Held only for one map operation; never while a session lock is taken.
  mutable std::mutex mutex_;
  std::unordered_map<Uuid, std::shared_ptr<Session>, SeededHash> sessions_;
};

std::shared_ptr<Session> registry_get(const Registry& registry, const Uuid& id);
void registry_insert(Registry& registry, std::shared_ptr<Session> session);

}  // namespace korvane
