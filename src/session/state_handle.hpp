#pragma once

// The session state handle: the managed state that command bodies, session
// monitors and the tool host share (the registry, the waits, the headless runs, the
// child views), and the seams through which the back end reaches the interface. The
// window binds the seams to the web view; tests bind them to recorders.

#include <memory>

#include "platform/child_view.hpp"
#include "session/agentui_state.hpp"
#include "session/registry.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"
#include "util/sinks.hpp"
#include "session/watch.hpp"

namespace korvane {

struct StateHandle {
  explicit StateHandle(std::shared_ptr<EventSink> event_sink, Runtime* async_runtime = nullptr)
      : sink(std::move(event_sink)), runtime(async_runtime) {}
  StateHandle(std::shared_ptr<EventSink> event_sink, const std::shared_ptr<Runtime>& async_runtime)
      : StateHandle(std::move(event_sink), async_runtime.get()) {}

  Registry registry;
  WatchRegistry watch;
  AgentUiState agentui;
  std::shared_ptr<EventSink> sink;
  // The dev preview and the embedded browser are made here; none without a window.
  std::shared_ptr<ChildViewHost> child_views;
  // The flow control of attached views, for every session started from now on.
  ViewLimits view_limits;
  // Runs the session monitors, the view forwarders and the blocking command bodies.
  // Not owned: the tasks on it hold the app, so the runtime must be the one to end
  // them, never the other way round. It outlives the app's users.
  Runtime* runtime;
};

using StateHandlePtr = std::shared_ptr<StateHandle>;

}  // namespace korvane
