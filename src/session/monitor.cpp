#include "session/monitor.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <random>

#include "session/detector.hpp"
#include "session/screen.hpp"
#include "util/log.hpp"

namespace korvane {

namespace {

using Clock = std::chrono::steady_clock;
using OutputKind = BroadcastReceived<OutputChunk>::Kind;
using QueueKind = QueueReceived<InputOrigin>::Kind;
using ExitKind = QueueReceived<ExitReport>::Kind;

void report(StateHandle& app, Session& session, const std::optional<DetectorVerdict>& verdict) {
  if (!verdict) return;
  update_session_state(session, app.sink.get(), *verdict);
}

// One pass's choice: the branch that acts, and what it took.
struct Taken {
  enum class Branch { none, output, input, tick, exit } branch = Branch::none;
  BroadcastReceived<OutputChunk> output;
  std::optional<ExitReport> exit;  // absent when the channel closed without a report
};

// The monitor's single wait and which sources have a readiness wait out. It is shared
// with those waits, which may outlive the monitor, and used only on the monitor's strand.
struct Waker : std::enable_shared_from_this<Waker> {
  explicit Waker(asio::any_io_executor executor) : timer(std::move(executor)) {}

  auto callback(bool Waker::*armed) {
    return asio::bind_executor(timer.get_executor(),
                               [self = shared_from_this(), armed](boost::system::error_code) {
                                 self.get()->*armed = false;
                                 self->timer.cancel();
                               });
  }

  asio::steady_timer timer;
  bool output_armed = false;
  bool input_armed = false;
  bool exit_armed = false;
};

}  // namespace

asio::awaitable<void> monitor_session(StateHandlePtr app, std::shared_ptr<Session> session,
                                      QueueReceiver<InputOrigin> input_events,
                                      std::chrono::milliseconds tick) {
  auto executor = co_await asio::this_coro::executor;

  TerminalScreen screen = terminal_screen_new();
  std::optional<ExitReceiver> exit =
      session->pty_handle.exit ? session->pty_handle.take_exit() : std::nullopt;
  // The first tick is now; later ones fall on a grid of whole periods of the clock, so
  // the ticks of all sessions come together and one wake-up of the runtime serves them.
  Clock::time_point next_tick = Clock::now();
  bool on_grid = false;

  report(*app, *session, detect_session_state(screen));
  auto subscription = bus_subscribe(*session->output_bus);
  auto& output = subscription.receiver;
  if (!subscription.snapshot.empty()) report(*app, *session, terminal_feed(screen, subscription.snapshot));
  subscription.snapshot = std::string();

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

  // One wait per pass: a timer that expires at the next tick, cancelled early by any
  // source that becomes ready. The sources' readiness waits take nothing, so a branch
  // not chosen in a pass loses no value.
  auto waker = std::make_shared<Waker>(executor);
  for (;;) {
    Taken taken = take_ready();
    switch (taken.branch) {
      case Taken::Branch::output:
        if (taken.output.kind == OutputKind::closed) co_return;
        if (taken.output.kind == OutputKind::value) {
          report(*app, *session, terminal_feed(screen, **taken.output.value));
        } else {
          // The lost chunks are skipped, and the screen misses their text.
          log_line("[korvane]", "session " + session->id.to_string() + ": the monitor missed " +
                                    std::to_string(taken.output.missed) + " chunks of output");
        }
        continue;
      case Taken::Branch::input:
        screen.detector.last_input_at = screen.clock.monotonic();
        report(*app, *session, detect_session_state(screen));
        continue;
      case Taken::Branch::tick:
        if (!on_grid) {
          next_tick = Clock::time_point((next_tick.time_since_epoch() / tick + 1) * tick);
          on_grid = true;
        } else {
          next_tick += tick;  // missed ticks come back to back until caught up
        }
        report(*app, *session, detect_session_state(screen));
        continue;
      case Taken::Branch::exit: {
        std::optional<int32_t> code;
        if (taken.exit && *taken.exit) code = exit_code_from_os(**taken.exit);
        mark_session_exited(*session, app->sink.get(), code);
        co_return;
      }
      case Taken::Branch::none: break;
    }

    if (!waker->output_armed) {
      waker->output_armed = true;
      output.async_wait(waker->callback(&Waker::output_armed));
    }
    if (inputs_open && !waker->input_armed) {
      waker->input_armed = true;
      input_events.async_wait(waker->callback(&Waker::input_armed));
    }
    if (exit && !waker->exit_armed) {
      waker->exit_armed = true;
      exit->async_wait(waker->callback(&Waker::exit_armed));
    }
    waker->timer.expires_at(next_tick);
    boost::system::error_code ignored;
    co_await waker->timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
}

namespace {

// What one send of a forwarder carries at most, when many chunks are ready.
constexpr size_t forward_batch = 256 << 10;

}  // namespace

asio::awaitable<void> forward_session_output(QueueReceiver<OutputChunk> queue, ViewLink link,
                                             std::shared_ptr<OutputChannel> channel, bool channel_reports) {
  for (;;) {
    auto first = co_await queue.next();
    if (!first) break;
    std::string bytes = **first;
    while (bytes.size() < forward_batch) {
      auto more = queue.try_recv();
      if (more.kind != QueueReceived<OutputChunk>::Kind::value) break;
      bytes += **more.value;
    }
    uint64_t size = bytes.size();
    if (!channel->send(std::move(bytes))) break;
    if (!channel_reports) link.taken(size);
  }
  link.gone();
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

void spawn_monitor(const StateHandlePtr& app, std::shared_ptr<Session> session,
                   QueueReceiver<InputOrigin> input_events) {
  // A strand: the monitor and the wake-ups of its sources never run at once.
  asio::co_spawn(asio::make_strand(app->runtime->executor()),
                 monitor_session(app, std::move(session), std::move(input_events)),
                 [](std::exception_ptr e) { log_task_failure("session monitor", e); });
}

void attach_view(const StateHandlePtr& app, SessionBus& bus, std::shared_ptr<OutputChannel> channel) {
  auto view = bus_subscribe_view(bus);
  bool reports = channel->report_to(ViewReceipts{[link = view.link](uint64_t bytes) { link.taken(bytes); },
                                                 [link = view.link] { link.gone(); }});
  if (!view.snapshot.empty()) {
    uint64_t size = view.snapshot.size();
    if (!channel->send_scrollback(std::move(view.snapshot))) return view.link.gone();
    if (!reports) view.link.taken(size);
  }
  asio::co_spawn(app->runtime->executor(),
                 forward_session_output(std::move(view.receiver), view.link, std::move(channel), reports),
                 [link = view.link](std::exception_ptr e) {
                   // A forwarder that failed must not hold the reader.
                   link.gone();
                   log_task_failure("output forwarder", e);
                 });
}

}  // namespace korvane
