#pragma once

// Live agent sessions: the registry, the session with one lock per mutable field, and
// the state event.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "session/bus.hpp"
#include "session/records.hpp"
#include "session/pty.hpp"
#include "util/channel.hpp"
#include "util/sinks.hpp"

namespace korvane {

// A value under a lock of its own.
template <class T>
struct Guarded {
  mutable std::mutex lock;
  T value;

  T get() const {
    std::lock_guard l(lock);
    return value;
  }
  void set(T v) {
    std::lock_guard l(lock);
    value = std::move(v);
  }
};

class Session {
 public:
  Session(Uuid id, std::string label, std::string cwd, std::optional<Uuid> parent_id,
          AgentKind agent_kind, std::optional<Uuid> spawned_by, PtyHandle pty_handle,
          std::shared_ptr<SessionBus> output_bus, QueueSender<InputOrigin> input_events);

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

  // One lock per mutable field. The status lock also serialises whole state updates,
  // so one session's events leave in the order of its updates.
  Guarded<SessionStatus> status{.value = SessionStatus::starting};
  Guarded<std::optional<int32_t>> exit_code;
  Guarded<InputOrigin> input_origin{.value = InputOrigin::system};
  Guarded<bool> uses_cic{.value = false};
  Guarded<std::optional<std::string>> cic_tab_id;
  Guarded<std::optional<int64_t>> last_cic_at_ms;
  Guarded<std::optional<std::string>> tokens;
  Guarded<std::optional<uint32_t>> context_pct;
  Guarded<std::optional<std::string>> approval_tool;
};

std::shared_ptr<Session> session_new(Uuid id, std::string label, std::string cwd,
                                     std::optional<Uuid> parent_id, AgentKind agent_kind,
                                     std::optional<Uuid> spawned_by, PtyHandle pty_handle,
                                     std::shared_ptr<SessionBus> output_bus,
                                     QueueSender<InputOrigin> input_events);

SessionInfo session_snapshot(const Session& session);

// Stores a detector result and emits "session://state" when any of the seven values
// differs from what is stored; otherwise stores and sends nothing.
void update_session_state(Session& session, EventSink* sink, SessionStatus status,
                          std::optional<std::string> approval_tool, bool uses_cic,
                          std::optional<std::string> tokens, std::optional<uint32_t> context_pct,
                          std::optional<std::string> cic_tab_id,
                          std::optional<int64_t> last_cic_at_ms);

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
