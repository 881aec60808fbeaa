// Attached phones as views of a busy session, measured against the same session with
// no phone in the same run.
//
// A real session on a pseudo terminal runs a program that prints 64 MiB of numbered,
// time-stamped lines of 128 bytes, 16 KiB per write(); the stamp is the steady clock
// just before the write. Phones are real WebSocket clients on 127.0.0.1, each a process
// of its own (the clock is the same one), that pair by the token header, attach to the
// session and check every line they get: its number, its length and its filler.
//
// Configurations, each in a process that holds the app, the session and the phone
// bridge with the program's own defaults (two runtime workers, the default view and
// bridge limits):
//   none     the reference: the session with no phone
//   phone1   one attached phone that reads everything it is sent
//   phone4   four of them
//   stalled  one attached phone that reads nothing: the session waits for it for the
//            view's stall time, then goes on without it; the bridge drops it once a
//            write has taken nothing for its stall timeout. Its figure is the peak RSS
//            of the bridge's process, to set against the bridge's queue limit.
// The driver runs them in interleaved rounds, the order turning by one each round, and
// gives the median and the range over the rounds of: the session's MB/s (terminal
// bytes from the go-ahead to the last read of the terminal), each phone's MB/s (to its
// receipt of the last line) and its ratio to the reference of the same round, the p50
// and p99 of the time from the program's write() to the phone's receipt of the last
// line of that write, the lines a phone missed or got wrong, and the peak RSS.
//
// Run: bench_phone [--rounds N] [--configs none,phone1,phone4,stalled]

#include <netinet/in.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "session/state_handle.hpp"
#include "phone/mobile_info.hpp"
#include "phone/ws_bridge.hpp"
#include "platform/io.hpp"
#include "platform/process.hpp"
#include "session/session_commands.hpp"
#include "support.hpp"
#include "util/base64.hpp"
#include "util/runtime.hpp"

namespace korvane {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using bench::format;
using bench::Metrics;
using bench::summarise;
using Clock = std::chrono::steady_clock;

// The program's output: lines of "<number> <stamp> <filler>\n", 128 bytes each, which
// the terminal hands over with CR LF.
constexpr uint64_t line_bytes = 128;
constexpr uint64_t terminal_line_bytes = line_bytes + 1;
constexpr uint64_t lines_per_write = 128;
constexpr uint64_t total_lines = (64ull << 20) / line_bytes;
constexpr size_t number_digits = 10;
constexpr size_t stamp_digits = 20;
constexpr size_t filler_at = number_digits + 1 + stamp_digits + 1;
constexpr size_t filler_bytes = line_bytes - 1 - filler_at;

// The filler of line n is filler_pattern() from n % 26 on, so a phone can check it.
const std::string& filler_pattern() {
  static const std::string pattern = [] {
    std::string p;
    for (size_t i = 0; i < filler_bytes + 26; ++i) p += static_cast<char>('a' + i % 26);
    return p;
  }();
  return pattern;
}

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

double seconds_between(int64_t from_ns, int64_t to_ns) { return static_cast<double>(to_ns - from_ns) / 1e9; }

// ---- the session's program

// Waits for the go-ahead line, so every phone is attached before the first byte, then
// prints the lines.
int run_writer() {
  // The go-ahead is not echoed, so the output is the lines alone.
  termios mode{};
  if (::tcgetattr(0, &mode) == 0) {
    mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    (void)::tcsetattr(0, TCSANOW, &mode);
  }
  for (char c = 0; c != '\n';)
    if (::read(0, &c, 1) != 1) return 1;
  std::string block(lines_per_write * line_bytes, '\0');
  char head[filler_at + 1];
  for (uint64_t first = 0; first < total_lines; first += lines_per_write) {
    auto stamp = static_cast<unsigned long long>(now_ns());
    for (uint64_t k = 0; k < lines_per_write; ++k) {
      char* line = block.data() + k * line_bytes;
      std::snprintf(head, sizeof head, "%010llu %020llu ", static_cast<unsigned long long>(first + k), stamp);
      std::memcpy(line, head, filler_at);
      std::memcpy(line + filler_at, filler_pattern().data() + (first + k) % 26, filler_bytes);
      line[line_bytes - 1] = '\n';
    }
    if (!write_all(1, block)) return 1;
  }
  return 0;
}

// ---- a phone

// Checks the lines a phone receives and times the last line of each write.
class LineCheck {
 public:
  void feed(std::string_view bytes, int64_t received_ns) {
    while (!bytes.empty()) {
      size_t end = bytes.find('\n');
      if (end == std::string_view::npos) {
        partial_.append(bytes);
        return;
      }
      if (partial_.empty()) {
        line(bytes.substr(0, end), received_ns);
      } else {
        partial_.append(bytes.substr(0, end));
        line(partial_, received_ns);
        partial_.clear();
      }
      bytes.remove_prefix(end + 1);
    }
  }
  bool finished() const { return last_number_ == total_lines - 1; }
  uint64_t good() const { return good_; }
  uint64_t wrong() const { return wrong_; }
  int64_t last_good_ns() const { return last_good_ns_; }
  std::vector<double>& latencies_us() { return latencies_us_; }

 private:
  static std::optional<uint64_t> digits(std::string_view text) {
    uint64_t value = 0;
    for (char c : text) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value;
  }

  void line(std::string_view text, int64_t received_ns) {
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    auto number = text.size() == line_bytes - 1 ? digits(text.substr(0, number_digits)) : std::nullopt;
    auto stamp = number ? digits(text.substr(number_digits + 1, stamp_digits)) : std::nullopt;
    if (!stamp || text[number_digits] != ' ' || text[filler_at - 1] != ' ' ||
        text.substr(filler_at) != std::string_view(filler_pattern()).substr(*number % 26, filler_bytes)) {
      ++wrong_;
      return;
    }
    last_number_ = *number;
    if (*number != next_) {
      ++wrong_;  // out of order; what is missing shows as lines not received
      next_ = *number + 1;
      return;
    }
    ++next_;
    ++good_;
    last_good_ns_ = received_ns;
    if (*number % lines_per_write == lines_per_write - 1)
      latencies_us_.push_back(static_cast<double>(received_ns - static_cast<int64_t>(*stamp)) / 1000);
  }

  std::string partial_;
  uint64_t next_ = 0;
  uint64_t last_number_ = UINT64_MAX;
  uint64_t good_ = 0;
  uint64_t wrong_ = 0;
  int64_t last_good_ns_ = 0;
  std::vector<double> latencies_us_;
};

// A blocking WebSocket client whose reads give up after a while, so no run hangs.
class PhoneClient {
 public:
  PhoneClient(uint16_t port, const std::string& token) : ws_(io_) {
    ws_.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    ws_.set_option(websocket::stream_base::decorator(
        [token](websocket::request_type& req) { req.set("x-korvane-token", token); }));
    ws_.handshake("127.0.0.1:" + std::to_string(port), "/");
    ws_.read_message_max(64 << 20);
  }

  void send(const std::string& text) {
    ws_.text(true);
    ws_.write(asio::buffer(text));
  }

  enum class Read { message, closed, idle };
  // The next message into `buffer`, emptied first.
  Read next(beast::flat_buffer& buffer, std::chrono::seconds idle) {
    buffer.consume(buffer.size());
    std::optional<beast::error_code> result;
    ws_.async_read(buffer, [&](beast::error_code ec, size_t) { result = ec; });
    io_.restart();
    io_.run_for(idle);
    if (!result) {
      ws_.next_layer().cancel();
      io_.restart();
      io_.run();
      return Read::idle;
    }
    return *result ? Read::closed : Read::message;
  }

 private:
  asio::io_context io_;
  websocket::stream<tcp::socket> ws_;
};

std::string_view text_of(const beast::flat_buffer& buffer) {
  return {static_cast<const char*>(buffer.data().data()), buffer.size()};
}

// The session output an output message carries, or nothing for other messages.
std::optional<std::string> output_bytes(std::string_view text) {
  constexpr std::string_view head = R"({"data":")";
  if (!text.starts_with(head)) return std::nullopt;
  size_t end = text.find('"', head.size());
  if (end == std::string_view::npos) return std::nullopt;
  auto bytes = base64_decode(text.substr(head.size(), end - head.size()));
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// Reads the token from its standard input, attaches, prints "ready", then reads and
// checks (or, stalled, reads nothing until told "read", then reads to the end) and
// prints its figures.
int run_phone(uint16_t port, const std::string& session_id, bool reads) {
  ::alarm(900);
  std::string token;
  std::getline(std::cin, token);
  PhoneClient phone(port, token);
  phone.send(R"({"type":"attach","sessionId":")" + session_id + "\"}");
  beast::flat_buffer buffer;
  for (;;) {
    if (phone.next(buffer, std::chrono::seconds(30)) != PhoneClient::Read::message) return 1;
    if (text_of(buffer).find(R"("type":"attached")") != std::string_view::npos) break;
  }
  std::printf("ready\n");
  std::fflush(stdout);

  Metrics m;
  if (!reads) {
    std::string word;
    std::getline(std::cin, word);
    uint64_t received = 0;
    PhoneClient::Read how;
    while ((how = phone.next(buffer, std::chrono::seconds(20))) == PhoneClient::Read::message)
      if (auto bytes = output_bytes(text_of(buffer))) received += bytes->size();
    m["received_bytes"] = static_cast<double>(received);
    m["closed"] = how == PhoneClient::Read::closed;
    bench::print_metrics(m);
    return 0;
  }
  LineCheck check;
  uint64_t received = 0;
  while (!check.finished() && phone.next(buffer, std::chrono::seconds(20)) == PhoneClient::Read::message) {
    int64_t at = now_ns();
    if (auto bytes = output_bytes(text_of(buffer))) {
      received += bytes->size();
      check.feed(*bytes, at);
    }
  }
  auto& micros = check.latencies_us();
  std::sort(micros.begin(), micros.end());
  auto quantile = [&](double q) {
    return micros.empty() ? 0.0 : micros[static_cast<size_t>(q * static_cast<double>(micros.size() - 1))];
  };
  m["received_bytes"] = static_cast<double>(received);
  m["client_cpu_s"] = bench::cpu_seconds();
  m["good_lines"] = static_cast<double>(check.good());
  m["wrong_lines"] = static_cast<double>(check.wrong());
  m["last_ns"] = static_cast<double>(check.last_good_ns());
  m["p50_us"] = quantile(0.50);
  m["p99_us"] = quantile(0.99);
  bench::print_metrics(m);
  return 0;
}

// ---- one configuration, in this process

class NullSink : public EventSink {
 public:
  Status emit(std::string_view, std::string) override { return {}; }
};

// The bridge says on standard error when it drops a phone. This sends standard error
// through a pipe, passes every line on, and notes when the first drop was logged.
class DropWatch {
 public:
  DropWatch() {
    auto pipe = make_pipe();
    if (!pipe) throw std::runtime_error(pipe.error());
    original_ = ::dup(2);
    if (original_ < 0 || ::dup2(pipe->write_end.get(), 2) < 0) throw std::runtime_error("dup2");
    std::thread([state = state_, original = original_, from = std::move(pipe->read_end)] {
      std::string pending;
      char buffer[4096];
      for (ssize_t n; (n = ::read(from.get(), buffer, sizeof buffer)) > 0;) {
        (void)write_all(original, std::string_view(buffer, static_cast<size_t>(n)));
        pending.append(buffer, static_cast<size_t>(n));
        constexpr std::string_view marker = "phone not reading: dropped with ";
        if (size_t at = pending.find(marker);
            at != std::string::npos && pending.find('\n', at) != std::string::npos) {
          std::lock_guard lock(state->mutex);
          if (!state->dropped_ns) {
            state->dropped_ns = now_ns();
            state->waiting_bytes = std::strtoull(pending.c_str() + at + marker.size(), nullptr, 10);
          }
          state->changed.notify_all();
        }
        if (size_t end = pending.rfind('\n'); end != std::string::npos) pending.erase(0, end + 1);
      }
    }).detach();
  }
  // A run that fails reports on the real standard error.
  ~DropWatch() { ::dup2(original_, 2); }

  struct Drop {
    int64_t at_ns = 0;
    uint64_t waiting_bytes = 0;  // what the phone's queue held then
  };
  // The first drop logged; nothing when none was within `timeout`.
  std::optional<Drop> wait(std::chrono::seconds timeout) {
    std::unique_lock lock(state_->mutex);
    if (!state_->changed.wait_for(lock, timeout, [&] { return state_->dropped_ns.has_value(); }))
      return std::nullopt;
    return Drop{*state_->dropped_ns, state_->waiting_bytes};
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<int64_t> dropped_ns;
    uint64_t waiting_bytes = 0;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  int original_ = -1;
};

struct PhoneProcess {
  pid_t pid = -1;
  Fd to;
  Fd from;
};

PhoneProcess start_phone(const std::string& self, uint16_t port, const std::string& token,
                         const std::string& session_id, bool reads) {
  auto in = make_pipe();
  auto out = make_pipe();
  if (!in || !out) throw std::runtime_error("pipe");
  ChildLaunch launch;
  launch.program = self;
  launch.args = {"--phone", std::to_string(port), session_id, reads ? "read" : "stall"};
  launch.cwd = "/";
  launch.env = Environment::current();
  launch.stdin_fd = in->read_end.get();
  launch.stdout_fd = out->write_end.get();
  launch.stderr_fd = 2;
  auto pid = start_child(launch);
  if (!pid) throw std::runtime_error(pid.error());
  // The token goes through a pipe rather than the arguments, which anyone can read.
  if (!write_all(in->write_end.get(), token + "\n")) throw std::runtime_error("token");
  return {*pid, std::move(in->write_end), std::move(out->read_end)};
}

void wait_ready(const PhoneProcess& phone) {
  std::string line;
  for (char c = 0; c != '\n';) {
    if (::read(phone.from.get(), &c, 1) != 1) throw std::runtime_error("a phone did not attach");
    line += c;
  }
  if (line != "ready\n") throw std::runtime_error("a phone said " + line);
}

Metrics finish_phone(PhoneProcess& phone) {
  auto text = read_to_end(phone.from.get());
  auto status = wait_child(phone.pid);
  if (!text || !status || *status != 0) throw std::runtime_error("a phone failed");
  return bench::parse_metrics(*text);
}

MobileInfo wait_for_bridge() {
  for (auto deadline = Clock::now() + std::chrono::seconds(20); Clock::now() < deadline;) {
    if (auto text = read_limited(mobile_info_path().string(), 1 << 16))
      if (auto info = parse_saved_mobile_info(*text)) return *info;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  throw std::runtime_error("the bridge did not start");
}

int run_config(const std::string& config) {
  ::alarm(900);
  int phones = config == "phone1" || config == "stalled" ? 1 : config == "phone4" ? 4 : 0;
  if (phones == 0 && config != "none") throw std::runtime_error("no configuration " + config);
  bool stalled = config == "stalled";
  DropWatch drops;

  char folder[] = "/tmp/korvane-bench-phone-XXXXXX";
  if (::mkdtemp(folder) == nullptr) throw std::runtime_error("mkdtemp");
  std::filesystem::path home = folder;
  ::setenv("HOME", folder, 1);
  ::setenv("KORVANE_MOBILE_INFO", (home / "cfg" / "mobile-info.json").c_str(), 1);
  ::setenv("KORVANE_WS_BIND", "127.0.0.1", 1);
  ::setenv("KORVANE_DIST_MOBILE", (home / "dist").c_str(), 1);

  auto runtime = std::make_shared<Runtime>();
  auto app = std::make_shared<StateHandle>(std::make_shared<NullSink>(), runtime);
  start_ws_bridge(app);
  MobileInfo info = wait_for_bridge();

  std::string self = std::filesystem::read_symlink("/proc/self/exe");
  CreateSessionArgs args;
  args.cwd = "/";
  args.cols = 80;
  args.rows = 24;
  args.command = self;
  args.claude_args = {"--write"};
  auto created = session_create(app, args);
  if (!created) throw std::runtime_error(created.error());
  auto session = registry_get(app->registry, created->id);
  std::string id = created->id.to_string();

  std::vector<PhoneProcess> clients;
  for (int i = 0; i < phones; ++i) clients.push_back(start_phone(self, info.port, info.token, id, !stalled));
  for (const auto& phone : clients) wait_ready(phone);

  double cpu = bench::cpu_seconds();
  int64_t go = now_ns();
  if (!session_write(app, created->id, "\r", std::nullopt)) throw std::runtime_error("go-ahead");
  const uint64_t expected = total_lines * terminal_line_bytes;
  for (auto deadline = Clock::now() + std::chrono::seconds(300); session->output_bus->total() < expected;) {
    if (Clock::now() > deadline) throw std::runtime_error("the session did not print everything");
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  int64_t last_read = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          session->output_bus->last_output().time_since_epoch())
                          .count();
  Metrics m;
  m["session_bytes"] = static_cast<double>(session->output_bus->total());
  m["session_mbs"] = static_cast<double>(session->output_bus->total()) / 1e6 / seconds_between(go, last_read);

  if (stalled) {
    auto dropped = drops.wait(std::chrono::seconds(120));
    if (dropped) {
      m["dropped_after_s"] = seconds_between(go, dropped->at_ns);
      m["waiting_at_drop_bytes"] = static_cast<double>(dropped->waiting_bytes);
    }
    (void)write_all(clients[0].to.get(), "read\n");
  }
  for (size_t i = 0; i < clients.size(); ++i) {
    Metrics phone = finish_phone(clients[i]);
    std::string prefix = "phone" + std::to_string(i) + "_";
    for (const auto& [key, value] : phone) m[prefix + key] = value;
    if (!stalled)
      m[prefix + "mbs"] = phone["good_lines"] * terminal_line_bytes / 1e6 /
                          seconds_between(go, static_cast<int64_t>(phone["last_ns"]));
  }
  m["cpu_s"] = bench::cpu_seconds() - cpu;
  m["peak_rss_mib"] = bench::peak_rss_mib();
  (void)session_kill(app, created->id);
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
  bench::print_metrics(m);
  // The bridge and the session's tasks are still on the runtime: end without
  // destroying what they use.
  end_program(0);
}

// ---- the driver

bool is_phone_key(std::string_view key, std::string_view name) {
  if (!key.starts_with("phone") || !key.ends_with(name)) return false;
  key.remove_prefix(5);
  key.remove_suffix(name.size());
  return key.size() >= 2 && key.back() == '_' &&
         std::all_of(key.begin(), key.end() - 1, [](char c) { return c >= '0' && c <= '9'; });
}

// Every value of `name` over the runs: the run's own, or each phone's ("phone<i>_<name>").
// With `reference`, each divided by the reference run's `over` of the same round.
std::vector<double> values_of(const std::vector<Metrics>& runs, const std::string& name,
                              const std::vector<Metrics>* reference = nullptr, const std::string& over = "") {
  std::vector<double> out;
  for (size_t r = 0; r < runs.size(); ++r)
    for (const auto& [key, value] : runs[r]) {
      if (key != name && !is_phone_key(key, name)) continue;
      if (!reference)
        out.push_back(value);
      else if (r < reference->size() && (*reference)[r].contains(over))
        out.push_back(value / (*reference)[r].at(over));
    }
  return out;
}

int drive(int argc, char** argv) {
  int rounds = 5;
  std::vector<std::string> configs = {"none", "phone1", "phone4", "stalled"};
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--rounds")
      rounds = std::atoi(argv[i + 1]);
    else if (flag == "--configs")
      configs = bench::split(argv[i + 1]);
  }
  std::string self = std::filesystem::read_symlink("/proc/self/exe");

  std::map<std::string, std::vector<Metrics>> results;
  std::map<std::string, int> failures;
  for (int round = 0; round < rounds; ++round) {
    for (size_t k = 0; k < configs.size(); ++k) {
      const std::string& config = configs[(k + static_cast<size_t>(round)) % configs.size()];
      std::fprintf(stderr, "round %d: %s\n", round + 1, config.c_str());
      auto run = bench::run_measurement(self, {"--run", config});
      if (!run.ok) {
        ++failures[config];
        std::fprintf(stderr, "%s failed:\n%s\n", config.c_str(), run.log.c_str());
      }
      results[config].push_back(run.metrics);
    }
  }

  WsBridgeLimits limits;
  ViewLimits view;
  std::printf("%d rounds, each configuration in a process of its own, interleaved; median [range]\n", rounds);
  std::printf(
      "a session printing %llu MiB in %llu KiB writes of %llu-byte lines (%.1f MB through the terminal);\n",
      static_cast<unsigned long long>(total_lines * line_bytes >> 20),
      static_cast<unsigned long long>(lines_per_write * line_bytes >> 10),
      static_cast<unsigned long long>(line_bytes), total_lines * terminal_line_bytes / 1e6);
  std::printf("bridge queue limit %zu MiB, phone stall timeout %lld ms, view stall %lld ms\n",
              limits.queue_bytes >> 20, static_cast<long long>(limits.stall_timeout.count()),
              static_cast<long long>(view.stall.count()));
  static const std::vector<Metrics> none_runs;
  const auto& reference = results.contains("none") ? results.at("none") : none_runs;
  for (const auto& config : configs) {
    const auto& runs = results[config];
    std::printf("  %-8s session %s MB/s", config.c_str(),
                format(summarise(values_of(runs, "session_mbs")), "%.0f").c_str());
    if (config != "none" && !reference.empty())
      std::printf(
          " (x none %s)",
          format(summarise(values_of(runs, "session_mbs", &reference, "session_mbs")), "%.2f").c_str());
    if (config == "phone1" || config == "phone4") {
      std::printf("; each phone %s MB/s", format(summarise(values_of(runs, "mbs")), "%.0f").c_str());
      if (!reference.empty())
        std::printf(" (x none %s)",
                    format(summarise(values_of(runs, "mbs", &reference, "session_mbs")), "%.2f").c_str());
      auto ms = [](std::vector<double> us) {
        for (auto& v : us) v /= 1000;
        return us;
      };
      std::printf("; write to receipt p50 %s ms, p99 %s ms",
                  format(summarise(ms(values_of(runs, "p50_us"))), "%.1f").c_str(),
                  format(summarise(ms(values_of(runs, "p99_us"))), "%.1f").c_str());
      std::vector<double> missing;
      for (double good : values_of(runs, "good_lines"))
        missing.push_back(static_cast<double>(total_lines) - good);
      std::printf("; lines missing %s, wrong %s", format(summarise(missing), "%.0f").c_str(),
                  format(summarise(values_of(runs, "wrong_lines")), "%.0f").c_str());
    }
    if (config == "stalled") {
      auto mib = [](std::vector<double> bytes) {
        for (auto& v : bytes) v /= 1 << 20;
        return bytes;
      };
      auto dropped = values_of(runs, "dropped_after_s");
      std::printf(
          "; the phone dropped in %zu of %zu runs, %s s after the go-ahead, with %s MiB waiting, "
          "having got %s MiB",
          dropped.size(), runs.size(), format(summarise(dropped), "%.1f").c_str(),
          format(summarise(mib(values_of(runs, "waiting_at_drop_bytes"))), "%.1f").c_str(),
          format(summarise(mib(values_of(runs, "received_bytes"))), "%.1f").c_str());
    }
    std::printf("; bridge process CPU %s s, peak RSS %s MiB",
                format(summarise(values_of(runs, "cpu_s")), "%.2f").c_str(),
                format(summarise(values_of(runs, "peak_rss_mib")), "%.0f").c_str());
    if (failures[config] > 0) std::printf("  (%d runs failed)", failures[config]);
    std::printf("\n");
  }
  return 0;
}

}  // namespace
}  // namespace korvane

int main(int argc, char** argv) {
  try {
    if (argc >= 2 && std::strcmp(argv[1], "--write") == 0) return korvane::run_writer();
    if (argc >= 5 && std::strcmp(argv[1], "--phone") == 0)
      return korvane::run_phone(static_cast<uint16_t>(std::atoi(argv[2])), argv[3],
                                std::strcmp(argv[4], "read") == 0);
    if (argc >= 3 && std::strcmp(argv[1], "--run") == 0) return korvane::run_config(argv[2]);
    return korvane::drive(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_phone: %s\n", e.what());
    return 1;
  }
}
