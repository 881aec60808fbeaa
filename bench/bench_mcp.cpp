// Round trip of a tools/call of sessions_list through a running korvane_mcp, against
// the same request sent straight to the tool host, the two alternating request by
// request, so both see the same moment of the machine.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include <benchmark/benchmark.h>

#include "session/state_handle.hpp"
#include "mcp/mcp_bridge.hpp"
#include "toolhost/mcp_cli.hpp"
#include "toolhost/mcp_host.hpp"
#include "platform/fd.hpp"
#include "platform/process.hpp"
#include "platform/line_reader.hpp"

namespace korvane {
namespace {

// Discards each event and reports success, so the state handle can run without an interface behind
// it.
class NullSink : public EventSink {
 public:
  Status emit(std::string_view, std::string) override { return {}; }
};

// The order in the constructor matters: the variable must point to a folder named after this
// process before the host starts, and the socket info can only be read back after that. Holding
// app as a member keeps the state alive as long as the host.
struct Host {
  Host() {
    folder = std::filesystem::temp_directory_path() / ("korvane-bench-" + std::to_string(::getpid()));
    ::setenv("KORVANE_SOCKET_INFO", (folder / "socket-info.json").c_str(), 1);
    app = std::make_shared<StateHandle>(std::make_shared<NullSink>());
    port = start_mcp_host(app).value_or(0);
    info = read_bridge_socket_info(socket_info_path()).value();
  }
  std::filesystem::path folder;
  StateHandlePtr app;
  uint16_t port = 0;
  SocketInfo info;
};

// Built on the first call and then shared by all five repetitions, so starting the host is paid
// for once.
Host& host() {
  static Host instance;
  return instance;
}

// The range over the repetitions, beside Google Benchmark's median.
double smallest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
double largest(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

// Sorts the caller's vector in place, which must not be empty. With 500 samples p50 reads index
// 249 and p99 index 494.
double at(std::vector<double>& micros, double q) {
  std::sort(micros.begin(), micros.end());
  return micros[static_cast<size_t>(q * static_cast<double>(micros.size() - 1))];
}

// One iteration: 500 calls through the bridge and 500 straight to the tool host,
// alternating.
void BM_BridgeAgainstDirect(benchmark::State& state) {
  // Comes before the launch is prepared, because the bridge finds the host through the variable
  // that the Host constructor sets and Environment::current() picks up.
  host();
  // Close-on-exec matters here: a bridge that inherited the write end of its own input would never
  // see end of file there.
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return state.SkipWithError("pipe");
  Fd to_bridge(in[1]), from_bridge(out[0]);
  ChildLaunch launch;
  // The bridge copy that the build puts beside the programs, this one included.
  auto bridge = mcp_cli_path();
  if (!bridge) return state.SkipWithError(bridge.error().c_str());
  launch.program = *bridge;
  launch.env = Environment::current();
  launch.stdin_fd = in[0];
  launch.stdout_fd = out[1];
  auto pid = start_child(launch);
  ::close(in[0]);
  ::close(out[1]);
  if (!pid) return state.SkipWithError(pid.error().c_str());
  LineReader replies(from_bridge.get());
  const std::string call =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"sessions_list","arguments":{}}})"
      "\n";
  const std::string body = R"({"method":"sessions_list","params":{"session_id":null}})";
  auto through_bridge = [&]() -> bool {
    // The line is far shorter than PIPE_BUF, so the pipe takes it whole; a short write counts as a
    // failure.
    if (::write(to_bridge.get(), call.data(), call.size()) != static_cast<ssize_t>(call.size())) return false;
    return std::holds_alternative<std::string>(replies.read_line_trimmed());
  };
  auto direct = [&]() -> bool { return http_exchange(host().info, body).has_value(); };
  for (auto _ : state) {
    std::vector<double> micros[2];
    for (int i = 0; i < 1000; ++i) {
      // Even turns go through the bridge and odd ones straight to the host, 500 each.
      int which = i % 2;
      auto begin = std::chrono::steady_clock::now();
      if (!(which == 0 ? through_bridge() : direct())) return state.SkipWithError("a call failed");
      micros[which].push_back(
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count());
    }
    state.counters["bridge_p50_us"] = at(micros[0], 0.50);
    state.counters["bridge_p99_us"] = at(micros[0], 0.99);
    state.counters["direct_p50_us"] = at(micros[1], 0.50);
    state.counters["direct_p99_us"] = at(micros[1], 0.99);
    // How many times longer the median call takes through the bridge; 1.0 would mean no added
    // cost.
    state.counters["p50_ratio"] = at(micros[0], 0.50) / at(micros[1], 0.50);
  }
  // Closing the bridge's input is what tells it to end. Waiting first would block, as the bridge
  // would still be waiting for a line.
  to_bridge.reset();
  (void)wait_child(*pid);
}
// One iteration is enough, since the body makes 1000 calls itself and each iteration overwrites
// the counters. The spread comes from the five repetitions, each with a new bridge process.
BENCHMARK(BM_BridgeAgainstDirect)
    ->Iterations(1)
    ->Repetitions(5)
    ->ComputeStatistics("min", smallest)
    ->ComputeStatistics("max", largest)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvane

BENCHMARK_MAIN();
