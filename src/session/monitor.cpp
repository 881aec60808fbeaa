#include "session/monitor.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <random>

#include "session/screen.hpp"
#include "util/log.hpp"

namespace korvane {

namespace {

using Clock = std::chrono::steady_clock;
using OutputKind = BroadcastReceived<OutputChunk>::Kind;
using QueueKind = QueueReceived<InputOrigin>::Kind;
using ExitKind = QueueReceived<ExitReport>::Kind;

void report(App& app, Session& session, const std::optional<DetectorVerdict>& verdict) {
  if (!verdict) return;
  update_session_state(session, app, verdict->status, verdict->approval_tool, verdict->uses_cic,
                       verdict->tokens, verdict->context_pct, verdict->cic_tab_id,
                       verdict->last_cic_at_ms);
}

// One pass's choice: the branch that acts, and what it took.
struct Taken {
  enum class Branch { none, output, input, tick, exit } branch = Branch::none;
  BroadcastReceived<OutputChunk> output;
  std::optional<ExitReport> exit;  // absent when the channel closed without a report
};

}  // namespace

asio::awaitable<void> monitor_session(AppHandle app, std::shared_ptr<Session> session,
                                      QueueReceiver<InputOrigin> input_events,
                                      std::chrono::milliseconds tick) {
  using namespace asio::experimental::awaitable_operators;
  auto executor = co_await asio::this_coro::executor;

  TerminalScreen screen = terminal_screen_new();
  std::optional<ExitReceiver> exit = session->pty_handle.exit ? session->pty_handle.take_exit()
                                                              : std::nullopt;
  Clock::time_point next_tick = Clock::now();
  asio::steady_timer timer(executor);

  report(*app, *session, detect_session_state(screen));
  auto [snapshot, output] = bus_subscribe(*session->output_bus);
  if (!snapshot.empty()) report(*app, *session, terminal_feed(screen, snapshot));

  std::minstd_rand random(std::random_device{}());
  bool inputs_open = true;

  // Checks the ready branches from a random start, taking from the first ready one
  // only, so a busy output stream cannot starve the tick, input or exit.
  auto take_ready = [&]() {
    Taken taken;
    int start = static_cast<int>(random() % 4);
    for (int k = 0; k < 4 && taken.branch == Taken::Branch::none; ++k) {
      switch ((start + k) % 4) {
        case 0: {
          auto r = output.try_recv();
          if (r.kind != OutputKind::empty) {
            taken.branch = Taken::Branch::output;
            taken.output = std::move(r);
          }
          break;
        }
        case 1: {
          if (!inputs_open) break;
          auto r = input_events.try_recv();
          if (r.kind == QueueKind::value) taken.branch = Taken::Branch::input;
          // The session holds the sender, so this does not happen while it lives.
          if (r.kind == QueueKind::closed) inputs_open = false;
          break;
        }
        case 2:
          if (Clock::now() >= next_tick) taken.branch = Taken::Branch::tick;
          break;
        case 3: {
          if (!exit) break;
          auto r = exit->try_recv();
          if (r.kind == ExitKind::value) {
            taken.branch = Taken::Branch::exit;
            taken.exit = std::move(*r.value);
          } else if (r.kind == ExitKind::closed) {
            taken.branch = Taken::Branch::exit;
          }
          break;
        }
      }
    }
    return taken;
  };

  for (;;) {
    Taken taken = take_ready();
    switch (taken.branch) {
      case Taken::Branch::output:
        if (taken.output.kind == OutputKind::closed) co_return;
        if (taken.output.kind == OutputKind::value)
          report(*app, *session, terminal_feed(screen, **taken.output.value));
        continue;  // a lag report: the lost chunks are skipped
      case Taken::Branch::input:
        screen.detector.last_input_at = screen.clock.monotonic();
        report(*app, *session, detect_session_state(screen));
        continue;
      case Taken::Branch::tick:
        next_tick += tick;  // missed ticks come back to back until caught up
        report(*app, *session, detect_session_state(screen));
        continue;
      case Taken::Branch::exit: {
        std::optional<int32_t> code;
        if (taken.exit && *taken.exit) code = exit_code_from_os(**taken.exit);
        mark_session_exited(*session, *app, code);
        co_return;
      }
      case Taken::Branch::none:
        break;
    }

    // Nothing is ready: sleep until something may be. The waits take nothing, so
    // the branches that lose the race lose no value.
    timer.expires_at(next_tick);
    if (exit && inputs_open) {
      co_await (output.async_wait(asio::use_awaitable) ||
                input_events.async_wait(asio::use_awaitable) ||
                timer.async_wait(asio::use_awaitable) || exit->async_wait(asio::use_awaitable));
    } else if (exit) {
      co_await (output.async_wait(asio::use_awaitable) || timer.async_wait(asio::use_awaitable) ||
                exit->async_wait(asio::use_awaitable));
    } else if (inputs_open) {
      co_await (output.async_wait(asio::use_awaitable) ||
                input_events.async_wait(asio::use_awaitable) ||
                timer.async_wait(asio::use_awaitable));
    } else {
      co_await (output.async_wait(asio::use_awaitable) || timer.async_wait(asio::use_awaitable));
    }
  }
}

asio::awaitable<void> forward_session_output(BroadcastReceiver<OutputChunk> receiver,
                                             std::shared_ptr<OutputChannel> channel) {
  for (;;) {
    auto r = co_await receiver.next();
    if (r.kind == OutputKind::closed) co_return;
    if (r.kind != OutputKind::value) continue;  // lagged: those chunks never reach this view
    if (!channel->send(std::string(**r.value))) co_return;
  }
}

namespace {

void log_task_failure(std::string_view what, std::exception_ptr error) {
  if (!error) return;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    log_line("[korvane]", std::string(what) + " ended: " + e.what());
  } catch (...) {
    log_line("[korvane]", std::string(what) + " ended");
  }
}

}  // namespace

void spawn_monitor(const AppHandle& app, std::shared_ptr<Session> session,
                   QueueReceiver<InputOrigin> input_events) {
  asio::co_spawn(app->runtime->executor(),
                 monitor_session(app, std::move(session), std::move(input_events)),
                 [](std::exception_ptr e) { log_task_failure("session monitor", e); });
}

void spawn_forwarder(const AppHandle& app, BroadcastReceiver<OutputChunk> receiver,
                     std::shared_ptr<OutputChannel> channel) {
  asio::co_spawn(app->runtime->executor(),
                 forward_session_output(std::move(receiver), std::move(channel)),
                 [](std::exception_ptr e) { log_task_failure("output forwarder", e); });
}

}  // namespace korvane
