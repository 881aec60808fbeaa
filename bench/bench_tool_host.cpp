// Ping round trips against the tool host, side by side with a minimal Boost.Beast
// loopback server (one thread per connection, as the tool host) that answers the same
// bytes. Every client alternates the two request by request, so both see the same
// moment of the machine. Each run reports, per target, the p50 and p99 of one request's
// round trip (connect, send, read to the end of the reply) and the ratio of the p50s.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "session/state_handle.hpp"
#include "support.hpp"
#include "toolhost/mcp_host.hpp"

namespace korvane {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using Clock = std::chrono::steady_clock;

// What the Beast server sends as its body; the tool host is not checked against it at run time,
// since round_trip only counts the bytes received.
const std::string pong_reply = R"({"ok":true,"data":{"pong":true}})";

struct Target {
  uint16_t port;
  std::string request;
};

// The host starts once, on the first call, inside the static's initialiser; later calls copy the
// same port and request. The environment variable has to be set before the start, because the
// token is read back from that path straight afterwards. The process id in the folder name keeps
// runs side by side apart.
Target tool_host_target() {
  static Target target = [] {
    auto dir = std::filesystem::temp_directory_path() / ("korvane-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string path = (dir / "socket-info.json").string();
    ::setenv("KORVANE_SOCKET_INFO", path.c_str(), 1);
    auto port = start_mcp_host(std::make_shared<StateHandle>(nullptr));
    auto info = read_socket_info(path);
    if (!port || !info) std::abort();
    std::string body = R"({"method":"ping"})";
    // The request is built once so that its cost stays out of the timings. Content-Length is taken
    // from the body, here 17 bytes, and "Connection: close" is what lets round_trip read until the
    // peer closes.
    return Target{*port, "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Korvane-Token: " + info->token +
                             "\r\nContent-Type: application/json\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body};
  }();
  return target;
}

// Owns its socket and answers a single request. The shutdown at the end gives the client the end
// of stream it waits for; a failed read drops the connection with no reply, which the client
// counts as a failure.
void beast_session(asio::ip::tcp::socket socket) {
  boost::beast::error_code error;
  boost::beast::flat_buffer buffer;
  http::request<http::string_body> request;
  http::read(socket, buffer, request, error);
  if (error) return;
  http::response<http::string_body> response{http::status::ok, 11};
  response.set(http::field::content_type, "application/json");
  response.body() = pong_reply;
  // Fills in Content-Length from the body, so it has to come after the body is set.
  response.prepare_payload();
  response.set(http::field::connection, "close");
  http::write(socket, response, error);
  socket.shutdown(asio::ip::tcp::socket::shutdown_both, error);
}

// The context and acceptor are static because the detached accept thread goes on using them after
// this initialiser returns. The context is never run: every call on the sockets is a blocking one.
Target beast_target() {
  static Target target = [] {
    static asio::io_context context;
    static asio::ip::tcp::acceptor acceptor(context, {asio::ip::make_address("127.0.0.1"), 0});
    std::thread([] {
      for (;;) {
        asio::ip::tcp::socket socket(context);
        acceptor.accept(socket);
        // Sends the small reply at once instead of letting the kernel hold it back to join it with
        // later data.
        socket.set_option(asio::ip::tcp::no_delay(true));
        std::thread(beast_session, std::move(socket)).detach();
      }
    }).detach();
    // Copies the tool host's target and changes only the port, so both servers are sent identical
    // bytes, token included, though the Beast session does not look at it.
    Target t = tool_host_target();
    t.port = acceptor.local_endpoint().port();
    return t;
  }();
  return target;
}

// One request on a fresh connection; the reply's length, or 0 on failure.
size_t round_trip(const Target& target) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(target.port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  size_t got = 0;
  // A request that is only partly sent counts as a failure and leaves the length at 0.
  // MSG_NOSIGNAL turns a closed peer into an error here instead of a SIGPIPE that would end the
  // benchmark.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, target.request.data(), target.request.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(target.request.size())) {
    char buffer[1024];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) got += static_cast<size_t>(n);
  }
  ::close(fd);
  return got;
}

// The range over the repetitions, beside Google Benchmark's median.
double smallest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
double largest(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

// Sorts in place and takes the sample at the rank rounded down: of 1000 samples, 0.50 gives index
// 499 and 0.99 gives index 989. The vector must not be empty.
double at(std::vector<double>& micros, double q) {
  std::sort(micros.begin(), micros.end());
  return micros[static_cast<size_t>(q * static_cast<double>(micros.size() - 1))];
}

// Each client sends `per_client` requests to each target, alternating which goes first.
void run_clients(benchmark::State& state, int clients, int per_client) {
  // Fetching both targets here starts both servers before the clock does.
  const Target targets[2] = {tool_host_target(), beast_target()};
  for (auto _ : state) {
    std::vector<double> micros[2];
    std::mutex lock;
    std::atomic<size_t> failures{0};
    auto started = Clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
      threads.emplace_back([&, c] {
        // Samples stay in the thread until its loop is over, so clients do not contend for the
        // lock between timed requests.
        std::vector<double> mine[2];
        for (int i = 0; i < per_client * 2; ++i) {
          // Even clients start with the tool host and odd ones with Beast, so at any moment the
          // load is split between them; twice per_client rounds give each target per_client
          // requests.
          int which = (i + c) % 2;
          auto begin = Clock::now();
          if (round_trip(targets[which]) == 0) failures++;
          mine[which].push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
        }
        std::lock_guard guard(lock);
        for (int t = 0; t < 2; ++t) micros[t].insert(micros[t].end(), mine[t].begin(), mine[t].end());
      });
    }
    for (auto& t : threads) t.join();
    // Covers both targets together, with starting and joining the threads, so only the counters
    // compare the two.
    double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    state.SetIterationTime(seconds);
    if (failures > 0) state.SkipWithError("a request failed");
    state.counters["toolhost_p50_us"] = at(micros[0], 0.50);
    state.counters["toolhost_p99_us"] = at(micros[0], 0.99);
    state.counters["beast_p50_us"] = at(micros[1], 0.50);
    state.counters["beast_p99_us"] = at(micros[1], 0.99);
    state.counters["p50_ratio"] = at(micros[0], 0.50) / at(micros[1], 0.50);
  }
}

void BM_Sequential(benchmark::State& state) { run_clients(state, 1, bench::smoke() ? 10 : 1000); }
// 64 clients with 100 requests to each of two targets make 12,800 connections in a full run, and
// 256 in a smoke run.
void BM_Parallel64(benchmark::State& state) { run_clients(state, 64, bench::smoke() ? 2 : 100); }

// One iteration per repetition, because run_clients overwrites its counters on every iteration;
// the spread comes from the five repetitions instead. Manual time makes the library report the
// seconds that run_clients measured.
BENCHMARK(BM_Sequential)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->ComputeStatistics("min", smallest)
    ->ComputeStatistics("max", largest)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parallel64)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->ComputeStatistics("min", smallest)
    ->ComputeStatistics("max", largest)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvane

BENCHMARK_MAIN();
