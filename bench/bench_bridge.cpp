// Round trip of a tools/call of sessions_list through a running korvane_mcp, against
// the same request sent straight to the tool host, in the same run.

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

#include <benchmark/benchmark.h>

#include "app/handle.hpp"
#include "bridge/mcp_bridge.hpp"
#include "toolhost/mcp_cli.hpp"
#include "toolhost/mcp_host.hpp"
#include "platform/fd.hpp"
#include "platform/process.hpp"
#include "platform/line_reader.hpp"

namespace korvane {
namespace {

// Takes every event, drops it and reports success, so the App can run here with no interface
// listening.
class NullSink : public EventSink {
 public:
  Status emit(std::string_view, std::string) override { return {}; }
};

// The order in the constructor matters: the socket-info path goes into the environment before the
// host starts and before socket_info_path() is asked for it, so both benchmarks read the file of
// this run's own host. The process id in the folder name keeps parallel runs apart.
struct Host {
  Host() {
    folder = std::filesystem::temp_directory_path() / ("korvane-bench-" + std::to_string(::getpid()));
    ::setenv("KORVANE_SOCKET_INFO", (folder / "socket-info.json").c_str(), 1);
    app = std::make_shared<App>(std::make_shared<NullSink>());
    port = start_mcp_host(app).value_or(0);
    info = read_bridge_socket_info(socket_info_path()).value();
  }
  std::filesystem::path folder;
  AppHandle app;
  uint16_t port = 0;
  SocketInfo info;
};

// Built on the first call and kept until the process ends, so both benchmarks talk to the same
// tool host.
Host& host() {
  static Host instance;
  return instance;
}

void BM_DirectToolHost(benchmark::State& state) {
  const std::string body = R"({"method":"sessions_list","params":{"session_id":null}})";
  for (auto _ : state) {
    auto reply = http_exchange(host().info, body);
    if (!reply) state.SkipWithError(reply.error().c_str());
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_DirectToolHost)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

void BM_ThroughBridge(benchmark::State& state) {
  // Called for its effect: the host must be up and the variable set before Environment::current()
  // below is taken for the child.
  host();
  int in[2], out[2];
  // Close-on-exec keeps the parent's pipe ends out of the bridge. A bridge that inherited the
  // write end of its own input would never see that input end.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return state.SkipWithError("pipe");
  Fd to_bridge(in[1]), from_bridge(out[0]);
  ChildSpec launch;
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
  for (auto _ : state) {
    // One request is in flight at a time, so the fixed id 1 is enough. A short write counts as a
    // failure.
    if (::write(to_bridge.get(), call.data(), call.size()) != static_cast<ssize_t>(call.size()))
      return state.SkipWithError("write");
    auto reply = replies.read_line_trimmed();
    if (!std::holds_alternative<std::string>(reply)) return state.SkipWithError("no reply");
  }
  // Closing the write end gives the bridge end of input; it has to come before the wait, which
  // would otherwise wait on a bridge still reading.
  to_bridge.reset();
  (void)wait_child(*pid);
}
BENCHMARK(BM_ThroughBridge)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
}  // namespace korvane

BENCHMARK_MAIN();
