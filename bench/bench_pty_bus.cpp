// A session's output on its way from the pseudo terminal to its subscribers, measured
// against a bare read loop of the same program on the same kind of pseudo terminal.
//
// Every configuration runs in a process of its own, and the driver runs them in
// interleaved rounds, so each round gives the ratio of a configuration to the bare loop
// measured moments apart; it reports the median and the range over the rounds.
//
// Workloads: seq 1 1000000 and seq 1 8000000 (a line-wise writer), 256 MiB of
// numbered 127-character lines written in large blocks, and raw streams of 256 and 64 MiB.
// Configurations:
//   bare     the reference: a read loop of 8192 bytes that only counts
//   bus0     the terminal reader into a bus with no subscriber
//   tasks2   the terminal reader into a bus with two subscribers that are tasks on a
//            runtime of two workers, as the program runs them
//   session  a whole session: the monitor and one attached view that checks the order
//            of the numbered lines; what the view lost, the gaps it saw and the chunks the
//            monitor missed
//   echo     keystroke echo through a whole session into an attached view: p50 and p99
//   idle50   the CPU that the monitors of fifty sessions whose programs print nothing use
// Times run from the start of the program to the reader's last publish.
//
// Run: bench_pty_bus [--rounds N] [--base <bench_pty_bus of another build>]
//      [--workloads seq1m,seq8m,lines256,raw,raw64] [--configs bare,bus0,tasks2,session,echo,idle50]
// With --base, the session and echo configurations of the other build run interleaved
// with ours. The file uses only what both builds offer.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "platform/process.hpp"
#include "platform/pty.hpp"
#include "session/bus.hpp"
#include "session/pty.hpp"
#include "session/session_commands.hpp"
#include "util/runtime.hpp"
#include "support.hpp"

namespace korvane {
namespace {

using Clock = std::chrono::steady_clock;
using bench::cpu_seconds;
using bench::format;
using bench::Metrics;
using bench::peak_rss_mib;
using bench::split;
using bench::summarise;

struct Workload {
  std::string name;
  std::string script;
  uint64_t bytes;  // what the terminal hands over, line ends as CR LF
  bool numbered;   // lines of increasing numbers, checked by the session's view
};

uint64_t seq_bytes(uint64_t last) {
  uint64_t total = 0;
  for (uint64_t first = 1, digits = 1; first <= last; first *= 10, ++digits)
    total += (std::min(last, first * 10 - 1) - first + 1) * (digits + 2);
  return total;
}

const std::vector<Workload>& workloads() {
  static const std::vector<Workload> all = {
      {"seq1m", "seq 1 1000000", seq_bytes(1'000'000), true},
      {"seq8m", "seq 1 8000000", seq_bytes(8'000'000), true},
      {"lines256", "seq -f %0127.0f 1 2097152 | cat", 2'097'152ull * 129, true},
      {"raw", "stty raw -echo; exec head -c 268435456 /dev/zero", 256ull << 20, false},
      {"raw64", "stty raw -echo; exec head -c 67108864 /dev/zero", 64ull << 20, false},
  };
  return all;
}

const Workload& workload_named(const std::string& name) {
  for (const auto& w : workloads())
    if (w.name == name) return w;
  throw std::runtime_error("no workload " + name);
}

double seconds_since(Clock::time_point start, Clock::time_point end) {
  return std::chrono::duration<double>(end - start).count();
}

// ---- one configuration, in this process

std::pair<Fd, pid_t> start_writer(const Workload& w) {
  auto pty = open_pty(24, 80);
  if (!pty) throw std::runtime_error(pty.error());
  ChildLaunch launch;
  launch.program = "sh";
  launch.args = {"-c", w.script};
  launch.cwd = "/";
  launch.env = Environment::current();
  launch.terminal = pty->slave.get();
  auto pid = start_child(launch);
  if (!pid) throw std::runtime_error(pid.error());
  return {std::move(pty->master), *pid};
}

Metrics run_bare(const Workload& w) {
  double cpu = cpu_seconds();
  auto start = Clock::now();
  auto [master, pid] = start_writer(w);
  std::string buffer(8192, '\0');
  uint64_t read_total = 0, reads = 0;
  for (;;) {
    ssize_t n = ::read(master.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    read_total += static_cast<uint64_t>(n);
    ++reads;
  }
  auto end = Clock::now();
  (void)wait_child(pid);
  return {{"seconds", seconds_since(start, end)},
          {"bytes", static_cast<double>(read_total)},
          {"cpu", cpu_seconds() - cpu},
          {"chunks", static_cast<double>(reads)}};
}

Metrics run_tasks(const Workload& w, int subscribers) {
  Runtime runtime(2, 8);
  double cpu = cpu_seconds();
  auto start = Clock::now();
  auto [master, pid] = start_writer(w);
  auto bus = bus_new();
  std::vector<std::future<uint64_t>> chunks;
  for (int i = 0; i < subscribers; ++i) {
    auto sub = std::make_shared<BusSubscription>(bus_subscribe(*bus));
    chunks.push_back(asio::co_spawn(
        runtime.executor(),
        [sub]() -> asio::awaitable<uint64_t> {
          uint64_t seen = 0;
          for (;;) {
            auto r = co_await sub->receiver.next();
            if (r.kind == BroadcastReceived<OutputChunk>::Kind::closed) co_return seen;
            seen += r.kind == BroadcastReceived<OutputChunk>::Kind::lagged ? r.missed : 1;
          }
        },
        asio::use_future));
  }
  pty_read_loop(std::move(master), bus);
  auto end = Clock::now();
  uint64_t published = bus->total();
  bus.reset();  // closes the channel: the subscribers finish what is left and end
  uint64_t seen = 0;
  for (auto& c : chunks) seen = c.get();
  (void)wait_child(pid);
  Metrics m{{"seconds", seconds_since(start, end)},
            {"bytes", static_cast<double>(published)},
            {"cpu", cpu_seconds() - cpu}};
  if (subscribers > 0) m["chunks"] = static_cast<double>(seen);
  return m;
}

// An event sink that only notes whether the session has ended.
class ExitWatch : public EventSink {
 public:
  Status emit(std::string_view, std::string payload) override {
    if (payload.find(R"("status":"exited")") != std::string::npos ||
        payload.find(R"("status":"error")") != std::string::npos)
      exited = true;
    return {};
  }
  std::atomic<bool> exited = false;
};

// A view that takes everything at once and checks that numbered lines come in order.
class CheckingView : public OutputChannel {
 public:
  explicit CheckingView(bool numbered) : numbered_(numbered) {}
  Status send(std::string bytes) override {
    std::lock_guard lock(mutex_);
    received_ += bytes.size();
    if (numbered_) check(bytes);
    changed_.notify_all();
    return {};
  }
  // Waits until `bytes` have come or `timeout` has passed; answers what has come.
  uint64_t wait_for(uint64_t bytes, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return received_ >= bytes; });
    return received_;
  }
  uint64_t gaps() {
    std::lock_guard lock(mutex_);
    return gaps_;
  }

 private:
  // Lines without digits (the echo of the go-ahead) are not numbered lines.
  void check(const std::string& bytes) {
    for (char c : bytes) {
      if (c >= '0' && c <= '9') {
        number_ = number_ * 10 + static_cast<uint64_t>(c - '0');
        digits_ = true;
      } else if (c == '\n' && digits_) {
        if (number_ != expected_) ++gaps_;
        expected_ = number_ + 1;
        number_ = 0;
        digits_ = false;
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  const bool numbered_;
  uint64_t received_ = 0;
  uint64_t number_ = 0;
  bool digits_ = false;
  uint64_t expected_ = 1;
  uint64_t gaps_ = 0;
};

CreateSessionArgs session_args(std::string script) {
  CreateSessionArgs args;
  args.cwd = "/";
  args.cols = 80;
  args.rows = 24;
  args.command = "sh";
  args.claude_args = {"-c", std::move(script)};
  return args;
}

Metrics run_session(const Workload& w) {
  Runtime runtime(2, 8);
  auto sink = std::make_shared<ExitWatch>();
  auto app = std::make_shared<StateHandle>(sink, &runtime);
  double cpu = cpu_seconds();
  auto start = Clock::now();
  // The program waits until the view is attached, so the view sees all of it live.
  auto info = session_create(app, session_args("read _; " + w.script));
  if (!info) throw std::runtime_error(info.error());
  auto session = registry_get(app->registry, info->id);
  auto view = std::make_shared<CheckingView>(w.numbered);
  if (!session_attach(app, info->id, view)) throw std::runtime_error("attach");
  if (!session_write(app, info->id, "\r", std::nullopt)) throw std::runtime_error("write");
  uint64_t expected = w.bytes + 2;  // the echoed line end of the go-ahead
  for (auto deadline = Clock::now() + std::chrono::seconds(120); !sink->exited && Clock::now() < deadline;)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // After the exit: everything, or, for a view that lost some, until nothing more comes.
  uint64_t received = 0;
  for (uint64_t before = UINT64_MAX; received < expected;) {
    received = view->wait_for(expected, std::chrono::milliseconds(300));
    uint64_t now = received + session->output_bus->total();
    if (now == before) break;
    before = now;
  }
  auto last_publish = session->output_bus->last_output();
  uint64_t published = session->output_bus->total();
  double used = cpu_seconds() - cpu;
  (void)session_kill(app, info->id);
  return {{"seconds", seconds_since(start, last_publish)},
          {"bytes", static_cast<double>(published)},
          {"cpu", used},
          {"view_lost_bytes",
           static_cast<double>(static_cast<int64_t>(published) - static_cast<int64_t>(received))},
          {"view_gaps", static_cast<double>(view->gaps())},
          {"peak_rss_mib", peak_rss_mib()}};
}

// A view that lets the bench wait for its next byte.
class EchoView : public OutputChannel {
 public:
  Status send(std::string bytes) override {
    std::lock_guard lock(mutex_);
    received_ += bytes.size();
    changed_.notify_all();
    return {};
  }
  bool wait_for(uint64_t bytes) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return received_ >= bytes; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t received_ = 0;
};

Metrics run_echo() {
  Runtime runtime(2, 8);
  auto app = std::make_shared<StateHandle>(std::make_shared<ExitWatch>(), &runtime);
  auto info = session_create(app, session_args("stty -icanon; exec cat >/dev/null"));
  if (!info) throw std::runtime_error(info.error());
  auto view = std::make_shared<EchoView>();
  (void)session_attach(app, info->id, view);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // stty has run
  std::vector<double> micros;
  uint64_t seen = 0;
  for (int i = 0; i < 2200; ++i) {
    auto start = Clock::now();
    if (!session_write(app, info->id, "k", std::nullopt)) throw std::runtime_error("write");
    if (!view->wait_for(++seen)) throw std::runtime_error("no echo");
    if (i >= 200) micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  (void)session_kill(app, info->id);
  std::sort(micros.begin(), micros.end());
  auto at = [&](double q) { return micros[static_cast<size_t>(q * static_cast<double>(micros.size() - 1))]; };
  return {{"p50_us", at(0.5)}, {"p99_us", at(0.99)}};
}

Metrics run_idle50() {
  Runtime runtime(2, 8);
  auto app = std::make_shared<StateHandle>(std::make_shared<ExitWatch>(), &runtime);
  std::vector<Uuid> ids;
  for (int i = 0; i < 50; ++i) {
    auto info = session_create(app, session_args("exec sleep 600"));
    if (!info) throw std::runtime_error(info.error());
    ids.push_back(info->id);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  double cpu = cpu_seconds();
  auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(5));
  double percent = (cpu_seconds() - cpu) / seconds_since(start, Clock::now()) * 100;
  for (const auto& id : ids) (void)session_kill(app, id);
  return {{"cpu_percent", percent}};
}

int run_one(const std::string& config, const std::string& workload) {
  Metrics m;
  if (config == "bare")
    m = run_bare(workload_named(workload));
  else if (config == "bus0")
    m = run_tasks(workload_named(workload), 0);
  else if (config == "tasks2")
    m = run_tasks(workload_named(workload), 2);
  else if (config == "session")
    m = run_session(workload_named(workload));
  else if (config == "echo")
    m = run_echo();
  else if (config == "idle50")
    m = run_idle50();
  else
    throw std::runtime_error("no configuration " + config);
  bench::print_metrics(m);
  return 0;
}

// ---- the driver

struct Job {
  std::string binary;  // ours or the other build's
  std::string label;   // the configuration, with "@base" for the other build
  std::string config;
  std::string workload;  // "-" for echo and idle50
};

// Runs one job in a process of its own; its stderr is searched for the monitor's lag
// reports.
Metrics run_job(const Job& job) {
  auto run = bench::run_measurement(job.binary, {"--run", job.config, job.workload});
  Metrics m = run.metrics;
  double missed = 0;
  const std::string marker = "the monitor missed ";
  std::istringstream errors(run.log);
  for (std::string line; std::getline(errors, line);) {
    auto at = line.find(marker);
    if (at != std::string::npos) missed += std::stod(line.substr(at + marker.size()));
  }
  // The other build may not log what its monitor missed.
  if (job.config == "session" && !job.label.ends_with("@base")) m["monitor_missed_chunks"] = missed;
  if (!run.ok) m["failed"] = 1;
  return m;
}

int drive(int argc, char** argv) {
  int rounds = 5;
  std::string base;
  std::vector<std::string> chosen_workloads = {"seq1m", "seq8m", "lines256", "raw", "raw64"};
  std::vector<std::string> configs = {"bare", "bus0", "tasks2", "session", "echo", "idle50"};
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--rounds")
      rounds = std::atoi(argv[i + 1]);
    else if (flag == "--base")
      base = argv[i + 1];
    else if (flag == "--workloads")
      chosen_workloads = split(argv[i + 1]);
    else if (flag == "--configs")
      configs = split(argv[i + 1]);
  }
  std::string self = std::filesystem::read_symlink("/proc/self/exe");

  // One round: every workload's configurations in turn, then the echo, the order of
  // the configurations turning by one each round.
  std::vector<std::vector<Job>> groups;
  auto has = [&](const std::string& c) {
    return std::find(configs.begin(), configs.end(), c) != configs.end();
  };
  for (const auto& w : chosen_workloads) {
    std::vector<Job> group;
    for (const auto& c : {"bare", "bus0", "tasks2", "session"})
      if (has(c)) group.push_back({self, c, c, w});
    if (!base.empty() && has("session")) group.push_back({base, "session@base", "session", w});
    groups.push_back(group);
  }
  if (has("echo")) {
    std::vector<Job> echo = {{self, "echo", "echo", "-"}};
    if (!base.empty()) echo.push_back({base, "echo@base", "echo", "-"});
    groups.push_back(echo);
  }
  if (has("idle50")) groups.push_back({{self, "idle50", "idle50", "-"}});

  // results[workload][label] = one Metrics per round
  std::map<std::string, std::map<std::string, std::vector<Metrics>>> results;
  for (int round = 0; round < rounds; ++round) {
    for (const auto& group : groups) {
      for (size_t k = 0; k < group.size(); ++k) {
        const Job& job = group[(k + static_cast<size_t>(round)) % group.size()];
        std::fprintf(stderr, "round %d: %s %s\n", round + 1, job.label.c_str(), job.workload.c_str());
        results[job.workload][job.label].push_back(run_job(job));
      }
    }
  }

  std::printf("%d rounds, each configuration in a process of its own, interleaved; median [range]\n", rounds);
  for (const auto& w : chosen_workloads) {
    auto& by_label = results[w];
    if (by_label.empty()) continue;
    const Workload& workload = workload_named(w);
    std::printf("\n%s: %s (%.1f MB through the terminal)\n", w.c_str(), workload.script.c_str(),
                static_cast<double>(workload.bytes) / 1e6);
    static const std::vector<Metrics> none;
    const auto& bare = by_label.contains("bare") ? by_label.at("bare") : none;
    for (const auto& [label, runs] : by_label) {
      std::vector<double> ms, ratio, mbs, cpu_per_gb, chunks_per_mb, lost, gaps, missed, rss;
      bool failed = false;
      for (size_t r = 0; r < runs.size(); ++r) {
        const Metrics& m = runs[r];
        auto get = [&](const char* key) { return m.contains(key) ? m.at(key) : 0.0; };
        failed |= get("failed") != 0;
        ms.push_back(get("seconds") * 1000);
        if (r < bare.size() && label != "bare") ratio.push_back(get("seconds") / bare[r].at("seconds"));
        mbs.push_back(get("bytes") / 1e6 / get("seconds"));
        cpu_per_gb.push_back(get("cpu") / (get("bytes") / 1e9));
        if (m.contains("chunks")) chunks_per_mb.push_back(get("chunks") / (get("bytes") / 1e6));
        if (m.contains("view_lost_bytes")) lost.push_back(get("view_lost_bytes"));
        if (m.contains("view_gaps")) gaps.push_back(get("view_gaps"));
        if (m.contains("monitor_missed_chunks")) missed.push_back(get("monitor_missed_chunks"));
        if (m.contains("peak_rss_mib")) rss.push_back(get("peak_rss_mib"));
      }
      std::printf("  %-13s %s ms, %s MB/s, CPU %s s/GB", label.c_str(), format(summarise(ms), "%.0f").c_str(),
                  format(summarise(mbs), "%.0f").c_str(), format(summarise(cpu_per_gb), "%.2f").c_str());
      if (!ratio.empty()) std::printf(", x bare %s", format(summarise(ratio), "%.2f").c_str());
      if (!chunks_per_mb.empty())
        std::printf(", chunks/MB %s", format(summarise(chunks_per_mb), "%.0f").c_str());
      if (!lost.empty()) std::printf(", view lost bytes %s", format(summarise(lost), "%.0f").c_str());
      if (!gaps.empty()) std::printf(", gaps %s", format(summarise(gaps), "%.0f").c_str());
      if (!missed.empty())
        std::printf(", monitor missed chunks %s", format(summarise(missed), "%.0f").c_str());
      if (!rss.empty()) std::printf(", peak RSS %s MiB", format(summarise(rss), "%.0f").c_str());
      if (failed) std::printf("  (a run failed)");
      std::printf("\n");
    }
  }
  for (const auto& [label, runs] : results["-"]) {
    std::map<std::string, std::vector<double>> values;
    for (const auto& m : runs)
      for (const auto& [key, value] : m) values[key].push_back(value);
    if (label.starts_with("echo"))
      std::printf(
          "\nkeystroke echo through a session into an attached view, 2000 keys, %s: p50 %s us, p99 %s us\n",
          label.c_str(), format(summarise(values["p50_us"]), "%.0f").c_str(),
          format(summarise(values["p99_us"]), "%.0f").c_str());
    else
      std::printf("\nmonitors of fifty idle sessions: %s %% of one core\n",
                  format(summarise(values["cpu_percent"]), "%.2f").c_str());
  }
  return 0;
}

}  // namespace
}  // namespace korvane

int main(int argc, char** argv) {
  try {
    if (argc >= 3 && std::strcmp(argv[1], "--run") == 0)
      return korvane::run_one(argv[2], argc >= 4 ? argv[3] : "");
    return korvane::drive(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_pty_bus: %s\n", e.what());
    return 1;
  }
}
