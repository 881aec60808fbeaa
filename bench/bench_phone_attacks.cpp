// The phone bridge under the attacks that once broke it, measured against the same
// bridge with no attack in the same run.
//
// The bridge runs in a process of its own with the program's defaults (two runtime
// workers, the default limits), serving a 20 MiB canvas from its web-app folder. The
// driver attacks it over 127.0.0.1 and, meanwhile, plays the real phone: every 100 ms a
// fresh WebSocket that sends "auth" with the token and counts as a success when
// "auth_ok" comes back within 2 s.
//
// Configurations, interleaved round by round (the order turning by one each round):
//   quiet      the reference: no attack
//   files      200 clients ask for the 20 MiB canvas and never read
//   renewed    200 WebSockets that never authenticate, the oldest replaced by a new one
//              every 10 ms (each lives about 2 s, far harsher than a renewal every 30 s)
//   messages   16 strangers that never read each send a 16 MiB message of an unknown
//              type before authenticating
// Figures per configuration: the bridge process's peak RSS and PSS while attacked (MiB,
// sampled every 50 ms from smaps_rollup) and the real phone's successful
// authentications (%), as the median and range over the rounds.
//
// Run: bench_phone_attacks [--rounds N] [--seconds S]

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "session/state_handle.hpp"
#include "phone/mobile_info.hpp"
#include "phone/ws_bridge.hpp"
#include "platform/fd.hpp"
#include "platform/io.hpp"
#include "platform/process.hpp"
#include "support.hpp"
#include "util/runtime.hpp"

namespace korvane {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

class NoSink : public EventSink {
 public:
  Status emit(std::string_view, std::string) override { return {}; }
};

// ---- the bridge's process

int serve() {
  auto runtime = std::make_shared<Runtime>();
  auto app = std::make_shared<StateHandle>(std::make_shared<NoSink>(), runtime);
  start_ws_bridge(app);
  for (;;) ::pause();
}

// ---- the driver

struct Bridge {
  pid_t pid = -1;
  uint16_t port = 0;
  uint16_t http_port = 0;
  std::string token;
};

Bridge start_bridge(const std::filesystem::path& dir, const std::string& self) {
  std::filesystem::remove(dir / "cfg" / "mobile-info.json");
  ChildLaunch launch;
  launch.program = self;
  launch.args = {"--serve"};
  launch.cwd = "/";
  launch.env = Environment::current();
  launch.env.set("HOME", dir.string());
  launch.env.set("KORVANE_MOBILE_INFO", (dir / "cfg" / "mobile-info.json").string());
  launch.env.set("KORVANE_DIST_MOBILE", (dir / "dist").string());
  launch.env.set("KORVANE_WS_BIND", "127.0.0.1");
  auto pid = start_child(launch);
  if (!pid) throw std::runtime_error(pid.error());
  Bridge bridge;
  bridge.pid = *pid;
  for (int i = 0; i < 500; ++i) {
    auto text = read_limited((dir / "cfg" / "mobile-info.json").string(), 4096);
    if (auto info = text ? parse_saved_mobile_info(*text) : std::nullopt) {
      bridge.port = info->port;
      bridge.http_port = info->http_port;
      bridge.token = info->token;
      return bridge;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  throw std::runtime_error("the bridge did not start");
}

struct Memory {
  double rss_mib = 0, pss_mib = 0;
};

Memory memory_of(pid_t pid) {
  Memory m;
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(rollup, line);) {
    if (line.rfind("Rss:", 0) == 0) m.rss_mib = std::stod(line.substr(4)) / 1024;
    if (line.rfind("Pss:", 0) == 0) m.pss_mib = std::stod(line.substr(4)) / 1024;
  }
  return m;
}

Fd connect_to(uint16_t port, int receive_buffer = 0) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (receive_buffer > 0)
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fd.reset();
  return fd;
}

// A WebSocket that has done its handshake and then says nothing; its socket is given
// a deadline so that a bridge that never answers cannot hang the driver.
std::unique_ptr<websocket::stream<tcp::socket>> open_socket_to(asio::io_context& io, uint16_t port) {
  auto ws = std::make_unique<websocket::stream<tcp::socket>>(io);
  boost::system::error_code ec;
  ws->next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
  if (ec) return nullptr;
  timeval tv{2, 0};
  ::setsockopt(ws->next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(ws->next_layer().native_handle(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  ws->handshake("127.0.0.1:" + std::to_string(port), "/", ec);
  if (ec) return nullptr;
  return ws;
}

// The real phone: one fresh connection and one "auth"; true on "auth_ok".
bool phone_authenticates(uint16_t port, const std::string& token) {
  asio::io_context io;
  auto ws = open_socket_to(io, port);
  if (!ws) return false;
  boost::system::error_code ec;
  ws->text(true);
  ws->write(asio::buffer(R"({"type":"auth","token":")" + token + "\"}"), ec);
  if (ec) return false;
  beast::flat_buffer buffer;
  ws->read(buffer, ec);
  return !ec && beast::buffers_to_string(buffer.data()).find("auth_ok") != std::string::npos;
}

struct Outcome {
  Memory peak;
  double phone_percent = 0;
};

Outcome run_config(const std::string& config, const Bridge& bridge, std::chrono::seconds length) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> attackers;
  if (config == "files") {
    attackers.emplace_back([&] {
      std::vector<Fd> clients;
      const std::string get = "GET /canvas.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
      for (int i = 0; i < 200; ++i) {
        clients.push_back(connect_to(bridge.http_port, 4096));
        if (clients.back()) (void)send_all(clients.back().get(), get);
      }
      while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
  } else if (config == "renewed") {
    attackers.emplace_back([&] {
      asio::io_context io;
      std::deque<std::unique_ptr<websocket::stream<tcp::socket>>> idle;
      while (!stop) {
        if (auto ws = open_socket_to(io, bridge.port)) idle.push_back(std::move(ws));
        if (idle.size() > 200) idle.pop_front();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  } else if (config == "messages") {
    for (int i = 0; i < 16; ++i) {
      attackers.emplace_back([&] {
        asio::io_context io;
        auto ws = open_socket_to(io, bridge.port);
        if (!ws) return;
        int small = 4096;
        ::setsockopt(ws->next_layer().native_handle(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        std::string message = R"({"type":")" + std::string(16 << 20, 'A') + "\"}";
        boost::system::error_code ec;
        ws->text(true);
        ws->write(asio::buffer(message), ec);
        while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      });
    }
  }

  Outcome outcome;
  std::thread sampler([&] {
    while (!stop) {
      auto m = memory_of(bridge.pid);
      outcome.peak.rss_mib = std::max(outcome.peak.rss_mib, m.rss_mib);
      outcome.peak.pss_mib = std::max(outcome.peak.pss_mib, m.pss_mib);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  // Let the attack take hold before the phone comes.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  int tries = 0, successes = 0;
  auto end = Clock::now() + length;
  while (Clock::now() < end) {
    ++tries;
    successes += phone_authenticates(bridge.port, bridge.token) ? 1 : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  stop = true;
  sampler.join();
  for (auto& t : attackers) t.join();
  outcome.phone_percent = tries ? 100.0 * successes / tries : 0;
  return outcome;
}

int drive(int rounds, int seconds, const std::string& self) {
  auto dir = std::filesystem::temp_directory_path() / ("korvane-bench-attacks-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "dist");
  std::filesystem::create_directories(dir / "cfg");
  std::filesystem::permissions(dir / "cfg", std::filesystem::perms::owner_all);
  {
    std::ofstream canvas(dir / "dist" / "canvas.html", std::ios::binary);
    std::string mib(1 << 20, 'c');
    for (int i = 0; i < 20; ++i) canvas << mib;
  }
  const std::vector<std::string> configs = {"quiet", "files", "renewed", "messages"};
  std::map<std::string, std::vector<double>> rss, pss, phone;
  for (int round = 0; round < rounds; ++round) {
    for (size_t k = 0; k < configs.size(); ++k) {
      const auto& config = configs[(k + round) % configs.size()];
      auto bridge = start_bridge(dir, self);
      auto outcome = run_config(config, bridge, std::chrono::seconds(seconds));
      ::kill(bridge.pid, SIGKILL);
      (void)wait_child(bridge.pid);
      rss[config].push_back(outcome.peak.rss_mib);
      pss[config].push_back(outcome.peak.pss_mib);
      phone[config].push_back(outcome.phone_percent);
      std::fprintf(stderr, "round %d %-9s rss %.1f MiB pss %.1f MiB phone %.0f%%\n", round + 1,
                   config.c_str(), outcome.peak.rss_mib, outcome.peak.pss_mib, outcome.phone_percent);
    }
  }
  std::filesystem::remove_all(dir);
  std::printf("%-9s %-26s %-26s %s\n", "config", "peak RSS MiB", "peak PSS MiB", "phone auth %");
  for (const auto& config : configs)
    std::printf("%-9s %-26s %-26s %s\n", config.c_str(),
                bench::format(bench::summarise(rss[config]), "%.1f").c_str(),
                bench::format(bench::summarise(pss[config]), "%.1f").c_str(),
                bench::format(bench::summarise(phone[config]), "%.0f").c_str());
  return 0;
}

}  // namespace
}  // namespace korvane

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  int rounds = 3, seconds = 5;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--serve") return korvane::serve();
    if (arg == "--rounds" && i + 1 < argc) rounds = std::atoi(argv[++i]);
    if (arg == "--seconds" && i + 1 < argc) seconds = std::atoi(argv[++i]);
  }
  return korvane::drive(rounds, seconds, std::filesystem::canonical("/proc/self/exe").string());
}
