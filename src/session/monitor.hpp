#pragma once

// The two tasks that follow a session's output: the monitor, which keeps its own
// screen of the session, runs the state detector and reports changes and the exit,
// and the forwarder, which streams live output to one attached view.

#include <chrono>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "app/handle.hpp"
#include "session/registry.hpp"
#include "session/bus.hpp"

namespace korvane {

inline constexpr std::chrono::milliseconds monitor_tick{200};

// Must run on a strand or a single-threaded executor.
asio::awaitable<void> monitor_session(AppHandle app, std::shared_ptr<Session> session,
                                      QueueReceiver<InputOrigin> input_events,
                                      std::chrono::milliseconds tick = monitor_tick);

asio::awaitable<void> forward_session_output(BroadcastReceiver<OutputChunk> receiver,
                                             std::shared_ptr<OutputChannel> channel);

// Starts either task detached on the app's runtime; a failure inside is logged.
void spawn_monitor(const AppHandle& app, std::shared_ptr<Session> session,
                   QueueReceiver<InputOrigin> input_events);
void spawn_forwarder(const AppHandle& app, BroadcastReceiver<OutputChunk> receiver,
                     std::shared_ptr<OutputChannel> channel);

}  // namespace korvane
