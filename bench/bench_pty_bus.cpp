// Terminal output into the session bus with two live subscribers, against a bare read
// loop on the same kind of pseudo terminal, in one run. The child writes 256 MiB.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/process.hpp"
#include "platform/pty.hpp"
#include "session/bus.hpp"
#include "session/pty.hpp"
#include "util/runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <future>
#include <boost/asio/use_future.hpp>

namespace korvane {
namespace {

constexpr uint64_t kBytes = 256ull << 20;

// Starts a child that writes kBytes in raw mode; answers the master and the pid.
std::pair<Fd, pid_t> start_writer() {
  auto pty = open_pty(24, 80);
  if (!pty) throw std::runtime_error(pty.error());
  ChildSpec spec;
  spec.program = "sh";
  spec.args = {"-c", "stty raw -echo; exec head -c " + std::to_string(kBytes) + " /dev/zero"};
  spec.cwd = "/";
  spec.env = Environment::current();
  spec.terminal = pty->slave.get();
  auto pid = start_child(spec);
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
BENCHMARK(BusWithTwoTaskSubscribers)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BusNoSubscribers)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BareReadLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BusWithTwoSubscribers)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
}  // namespace korvane

BENCHMARK_MAIN();
