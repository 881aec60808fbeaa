#pragma once

// The two tasks that follow a session's output: the monitor, which keeps its own
// screen of the session, runs the state detector and reports changes and the exit,
// and the forwarder, which streams every chunk of live output to one attached view.

#include <chrono>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "session/state_handle.hpp"
#include "session/registry.hpp"
#include "session/bus.hpp"

namespace korvane {

inline constexpr std::chrono::milliseconds monitor_tick{200};

// Must run on a strand or a single-threaded executor.
asio::awaitable<void> monitor_session(StateHandlePtr app, std::shared_ptr<Session> session,
                                      QueueReceiver<InputOrigin> input_events,
                                      std::chrono::milliseconds tick = monitor_tick);

// Sends the view's queue on the channel, the chunks that are ready together in one
// send, and tells the bus what the view has taken when the channel does not report it
// itself. Ends when a send fails, the view has gone or the bus has closed.
asio::awaitable<void> forward_session_output(QueueReceiver<OutputChunk> queue, ViewLink link,
                                             std::shared_ptr<OutputChannel> channel, bool channel_reports);

// Starts the monitor detached on the app's runtime; a failure inside is logged.
void spawn_monitor(const StateHandlePtr& app, std::shared_ptr<Session> session,
                   QueueReceiver<InputOrigin> input_events);

// Attaches a view that gets every byte: the scrollback at once, on the calling thread,
// then a forwarder on the runtime for the live output. When the first send fails the
// view is not attached.
void attach_view(const StateHandlePtr& app, SessionBus& bus, std::shared_ptr<OutputChannel> channel);

}  // namespace korvane
