// Terminal output into the session bus with two live subscribers, and through a whole
// session with its monitor and one attached view, against a bare read loop on the same
// kind of pseudo terminal, in one run. The child writes 256 MiB. Also what the monitors
// of fifty idle sessions cost.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/process.hpp"
#include "platform/pty.hpp"
#include "session/bus.hpp"
#include "session/pty.hpp"
#include "session/session_commands.hpp"
#include "util/runtime.hpp"

#include <sys/resource.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <future>
#include <boost/asio/use_future.hpp>

namespace korvane {
namespace {

constexpr uint64_t total_bytes = 256ull << 20;

// Starts a child that writes total_bytes in raw mode; answers the master and the pid.
std::pair<Fd, pid_t> start_writer() {
  auto pty = open_pty(24, 80);
  if (!pty) throw std::runtime_error(pty.error());
  ChildSpec launch;
  launch.program = "sh";
  launch.args = {"-c", "stty raw -echo; exec head -c " + std::to_string(total_bytes) + " /dev/zero"};
  launch.cwd = "/";
  launch.env = Environment::current();
  launch.terminal = pty->slave.get();
  auto pid = start_child(launch);
  if (!pid) throw std::runtime_error(pid.error());
  return {std::move(pty->master), *pid};
}

void BareReadLoop(benchmark::State& state) {
  uint64_t read_total = 0;
  for (auto _ : state) {
    auto [master, pid] = start_writer();
    std::string buffer(8192, '\0');
    for (;;) {
      ssize_t n = ::read(master.get(), buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      read_total += static_cast<uint64_t>(n);
    }
    (void)wait_child(pid);
  }
  state.SetBytesProcessed(static_cast<int64_t>(read_total));
}

void BusWithTwoSubscribers(benchmark::State& state) {
  uint64_t published = 0;
  for (auto _ : state) {
    auto [master, pid] = start_writer();
    auto bus = bus_new();
    std::vector<std::jthread> subscribers;
    for (int i = 0; i < 2; ++i)
      subscribers.emplace_back([sub = bus_subscribe(*bus)]() mutable {
        while (sub.receiver.recv().kind != BroadcastReceived<OutputChunk>::Kind::closed) {
        }
      });
    pty_read_loop(std::move(master), bus);
    published += bus->total();
    bus.reset();  // closes the channel: the subscribers finish what is left and end
    subscribers.clear();
    (void)wait_child(pid);
  }
  state.SetBytesProcessed(static_cast<int64_t>(published));
}

void BusNoSubscribers(benchmark::State& state) {
  for (auto _ : state) {
    auto [master, pid] = start_writer();
    auto bus = bus_new();
    pty_read_loop(std::move(master), bus);
    (void)wait_child(pid);
  }
}
// Subscribers as tasks on the runtime, as the session monitor and the view forwarder are.
void BusWithTwoTaskSubscribers(benchmark::State& state) {
  Runtime runtime(1, 4);
  uint64_t published = 0;
  for (auto _ : state) {
    auto [master, pid] = start_writer();
    auto bus = bus_new();
    std::vector<std::future<void>> done;
    for (int i = 0; i < 2; ++i) {
      auto sub = std::make_shared<BusSubscription>(bus_subscribe(*bus));
      done.push_back(asio::co_spawn(
          runtime.executor(),
          [sub]() -> asio::awaitable<void> {
            for (;;) {
              auto r = co_await sub->receiver.next();
              if (r.kind == BroadcastReceived<OutputChunk>::Kind::closed) co_return;
            }
          },
          asio::use_future));
    }
    pty_read_loop(std::move(master), bus);
    published += bus->total();
    bus.reset();
    for (auto& d : done) d.get();
    (void)wait_child(pid);
  }
  state.SetBytesProcessed(static_cast<int64_t>(published));
}
// An event sink that only notes when the session has ended.
class ExitWatch : public EventSink {
 public:
  Status emit(std::string_view, std::string payload) override {
    if (payload.find(R"("status":"exited")") != std::string::npos ||
        payload.find(R"("status":"error")") != std::string::npos) {
      std::lock_guard lock(mutex_);
      exited_ = true;
      cv_.notify_all();
    }
    return {};
  }
  void wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return exited_; });
    exited_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool exited_ = false;
};

// Gives a forwarder a moment to pass on what is still queued.
void testing_wait_for(const std::atomic<uint64_t>& received, uint64_t published) {
  for (int i = 0; i < 200 && received < published; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

class CountingView : public OutputChannel {
 public:
  Status send(std::string bytes) override {
    received += bytes.size();
    return {};
  }
  std::atomic<uint64_t> received = 0;
};

// A whole session as the product runs it: the monitor and one attached view follow a
// program that writes 256 MiB, until the exit reaches the interface.
void SessionWithMonitorAndView(benchmark::State& state) {
  Runtime runtime(2, 8);
  auto sink = std::make_shared<ExitWatch>();
  auto app = std::make_shared<App>(sink, &runtime);
  uint64_t total = 0;
  uint64_t lost = 0;
  for (auto _ : state) {
    CreateSessionArgs args;
    args.cwd = "/";
    args.cols = 80;
    args.rows = 24;
    args.command = "sh";
    args.claude_args = {"-c", "stty raw -echo; exec head -c " + std::to_string(total_bytes) + " /dev/zero"};
    auto info = session_create(app, args);
    if (!info) throw std::runtime_error(info.error());
    auto view = std::make_shared<CountingView>();
    (void)session_attach(app, info->id, view);
    sink->wait();
    auto session = registry_get(app->registry, info->id);
    uint64_t published = session->output_bus->total();
    total += published;
    // What the view missed by falling more than the bus holds behind.
    testing_wait_for(view->received, published);
    lost += published - view->received;
    (void)session_kill(app, info->id);
  }
  state.SetBytesProcessed(static_cast<int64_t>(total));
  state.counters["view_lost_bytes"] = static_cast<double>(lost);
}
BENCHMARK(SessionWithMonitorAndView)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Fifty sessions whose programs print nothing: what their monitors' ticks cost.
void FiftyIdleSessions(benchmark::State& state) {
  Runtime runtime(2, 8);
  auto app = std::make_shared<App>(std::make_shared<ExitWatch>(), &runtime);
  std::vector<Uuid> ids;
  for (int i = 0; i < 50; ++i) {
    CreateSessionArgs args;
    args.cwd = "/";
    args.cols = 80;
    args.rows = 24;
    args.command = "sleep";
    args.claude_args = {"600"};
    ids.push_back(session_create(app, args)->id);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  double percent = 0;
  for (auto _ : state) {
    auto cpu = [] {
      rusage usage{};
      getrusage(RUSAGE_SELF, &usage);
      return usage.ru_utime.tv_sec * 1e6 + usage.ru_utime.tv_usec + usage.ru_stime.tv_sec * 1e6 +
             usage.ru_stime.tv_usec;
    };
    double before = cpu();
    auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    percent = (cpu() - before) / 1e6 / seconds * 100;
  }
  state.counters["cpu_percent_of_one_core"] = percent;
  for (const auto& id : ids) (void)session_kill(app, id);
}
BENCHMARK(FiftyIdleSessions)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

BENCHMARK(BusWithTwoTaskSubscribers)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BusNoSubscribers)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BareReadLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BusWithTwoSubscribers)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
}  // namespace korvane

BENCHMARK_MAIN();
