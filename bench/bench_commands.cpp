// Dispatch overhead, one call at a time from the caller to its answer: a trivial
// calling-thread command (`app_channel`) and a trivial blocking-pool command, each beside
// a reference that makes the same thread hop with no dispatcher (a bare queue to one
// thread, a bare pool job). Reports p50 and p99 per call.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "session/state_handle.hpp"
#include "app/command_call.hpp"
#include "app/commands.hpp"

namespace korvane {
namespace {

constexpr int calls_per_run = 100'000;

class NullSink : public EventSink {
 public:
  Status emit(std::string_view, std::string) override { return {}; }
};

struct Latencies {
  std::vector<double> micros;
  void report(benchmark::State& state) {
    std::sort(micros.begin(), micros.end());
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
  }
};

template <class Call>
void measure(benchmark::State& state, Call call) {
  for (auto _ : state) {
    Latencies latencies;
    latencies.micros.reserve(calls_per_run);
    std::atomic<bool> answered = false;
    for (int i = 0; i < calls_per_run; ++i) {
      answered.store(false, std::memory_order_relaxed);
      auto start = std::chrono::steady_clock::now();
      call(answered);
      while (!answered.load(std::memory_order_acquire)) std::this_thread::yield();
      std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
      latencies.micros.push_back(spent.count());
    }
    latencies.report(state);
  }
}

struct Setup {
  std::shared_ptr<Runtime> runtime = std::make_shared<Runtime>();
  StateHandlePtr app = std::make_shared<StateHandle>(std::make_shared<NullSink>(), runtime);
  CommandDispatch dispatch{[] {
    CommandTable table = command_table();
    table.add_pool("bench_pool_nothing", internal_error_prefix, [] {});
    return table;
  }()};

  void call(const char* name, std::atomic<bool>& answered) {
    CommandCall call;
    call.name = name;
    call.payload = JsonArgs{"{}"};
    call.respond = [&answered](CommandAnswer) { answered.store(true, std::memory_order_release); };
    dispatch.dispatch_command(call, app);
  }
};

void BM_CallingThread_AppChannel(benchmark::State& state) {
  Setup setup;
  measure(state, [&](std::atomic<bool>& answered) { setup.call("app_channel", answered); });
}

// The same hop without the dispatcher: a job queued to one waiting thread.
void BM_CallingThread_Reference_BareQueue(benchmark::State& state) {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> queue;
  bool stopping = false;
  std::thread worker([&] {
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [&] { return stopping || !queue.empty(); });
      if (stopping) return;
      auto job = std::move(queue.front());
      queue.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
  });
  measure(state, [&](std::atomic<bool>& answered) {
    {
      std::lock_guard lock(mutex);
      queue.push_back([&answered] { answered.store(true, std::memory_order_release); });
    }
    wake.notify_one();
  });
  {
    std::lock_guard lock(mutex);
    stopping = true;
  }
  wake.notify_one();
  worker.join();
}

void BM_BlockingPool_TrivialCommand(benchmark::State& state) {
  Setup setup;
  measure(state, [&](std::atomic<bool>& answered) { setup.call("bench_pool_nothing", answered); });
}

// A bare pool job with no task, decoding or answer around it.
void BM_BlockingPool_Reference_BareJob(benchmark::State& state) {
  BlockingPool pool(512);
  measure(state, [&](std::atomic<bool>& answered) {
    pool.submit([&answered] { answered.store(true, std::memory_order_release); });
  });
}

BENCHMARK(BM_CallingThread_AppChannel)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CallingThread_Reference_BareQueue)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlockingPool_TrivialCommand)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlockingPool_Reference_BareJob)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvane

BENCHMARK_MAIN();
