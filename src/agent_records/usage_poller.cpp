#include "agent_records/usage_poller.hpp"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

#include "platform/fd.hpp"
#include "platform/io.hpp"
#include "platform/line_reader.hpp"
#include "platform/paths.hpp"
#include "agent_records/history_preview.hpp"
#include "agent_records/usage_screen.hpp"
#include "session/detector.hpp"
#include "session/pty.hpp"
#include "util/clock.hpp"
#include "util/json_write.hpp"
#include "util/log.hpp"
#include "util/utf8.hpp"

namespace korvane {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

namespace {

constexpr std::string_view error_prefix = "利用状況取得エラー: ";
// How often a read looks for output: the bus's receiver has no timed wait for plain
// threads, so the read polls it, well within the longest single wait of a read.
constexpr milliseconds poll_step{10};

void usage_log(std::string_view text) { log_line("[usage]", text); }

void emit_report(const std::shared_ptr<EventSink>& sink, const UsageReport& report) {
  (void)emit_page_event(sink, usage_updated_event, report);
}

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

bool is_folder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

// The text after the first `"cwd":"` of the transcript, up to the next quote on the
// same line; nothing when that line has no closing quote, when no line has the marker,
// or when a line before it is not UTF-8. Read a line at a time and no further than that
// line, so a long transcript is never held whole.
std::optional<std::string> first_recorded_cwd(const fs::path& transcript) {
  Fd fd = open_transcript(transcript);
  if (!fd) return std::nullopt;
  constexpr std::string_view marker = "\"cwd\":\"";
  // Lines past the limit (pasted files, pictures) are passed over, not held.
  LineReader reader(fd.get(), size_t(1) << 20);
  for (;;) {
    auto line = reader.read_line_trimmed();
    if (std::holds_alternative<LineReader::TooLong>(line)) continue;
    auto* text = std::get_if<std::string>(&line);
    if (text == nullptr) return std::nullopt;
    size_t at = text->find(marker);
    if (at == std::string::npos) continue;
    size_t start = at + marker.size();
    size_t quote = text->find('"', start);
    if (quote == std::string::npos) return std::nullopt;
    return text->substr(start, quote - start);
  }
}

// One run of the hidden program: everything dropped together when the run fails.
struct HiddenRun {
  std::shared_ptr<SessionBus> bus;
  std::optional<PtyHandle> pty;
  std::optional<BusSubscription> subscription;
  TerminalScreen screen;
  std::optional<ExitReceiver> exit;
  // The hidden program's session, which is also its process group: it started one of
  // its own on its terminal.
  pid_t group = 0;
};

// Ends what is left of the hidden program and anything it started in its group: the
// terminal's hang-up alone does not reach a program that ignores SIGHUP.
void end_process_group(pid_t group, milliseconds grace) {
  if (group <= 1 || group == ::getpgrp()) return;
  if (::kill(-group, SIGTERM) != 0) return;
  auto deadline = steady_clock::now() + grace;
  while (steady_clock::now() < deadline) {
    if (::kill(-group, 0) != 0 && errno == ESRCH) return;
    std::this_thread::sleep_for(milliseconds(20));
  }
  (void)::kill(-group, SIGKILL);
}

// The exit of the hidden program, when it has ended. Writes to a terminal whose
// program is gone still succeed on Linux, so the poller must ask.
std::optional<std::string> exited(HiddenRun& run) {
  if (!run.exit) return std::nullopt;
  auto received = run.exit->try_recv();
  using Kind = decltype(received.kind);
  if (received.kind == Kind::empty) return std::nullopt;
  if (received.kind == Kind::value && received.value && *received.value)
    return "hidden claude exited with code " + std::to_string(**received.value);
  return std::string("hidden claude exited");
}

Status start_run(HiddenRun& run, const UsageTimings& timings, const RefreshSignal& signal) {
  run.bus = bus_new();
  PtyLaunch launch;
  launch.program = env_text("KORVANE_CLAUDE_BIN").value_or("claude");
  launch.cwd = usage_cwd();
  launch.cols = 120;
  launch.rows = 50;
  auto pty = spawn_pty_session(std::move(launch), run.bus);
  if (!pty) return fail(pty.error());
  run.pty = std::move(*pty);
  pid_t session = 0;
  if (::ioctl(run.pty->master->fd.get(), TIOCGSID, &session) == 0) run.group = session;
  run.exit = run.pty->take_exit();
  run.subscription.emplace(bus_subscribe(*run.bus));
  run.screen = terminal_screen_new();
  if (!run.subscription->snapshot.empty()) terminal_feed(run.screen, run.subscription->snapshot);
  usage_log("spawned hidden claude, waiting for startup\u2026");
  if (auto drained =
          drain_screen(run.subscription->receiver, run.screen, timings.startup, timings.chunk_wait, &signal);
      !drained)
    return drained;
  usage_log("startup drain complete");
  return {};
}

// One `/usage` reading; answers the report, or the error that fails the run.
Result<UsageReport> read_usage(HiddenRun& run, const UsageTimings& timings, RefreshSignal& signal) {
  if (auto gone = exited(run)) return fail(*gone);
  usage_log("sending /usage");
  if (auto written = pty_write(*run.pty, "\x1b"); !written) return fail(written.error());
  signal.sleep_for(timings.esc_pause);
  (void)drain_screen(run.subscription->receiver, run.screen, timings.after_esc, timings.chunk_wait, &signal);
  if (auto written = pty_write(*run.pty, "/usage\r"); !written) return fail(written.error());
  if (auto drained = drain_screen(run.subscription->receiver, run.screen, timings.after_usage,
                                  timings.chunk_wait, &signal);
      !drained)
    return fail(drained.error());
  // A program that ended during the read leaves its last screen behind; parsing it
  // would report an old reading as fresh.
  if (auto gone = exited(run)) return fail(*gone);
  std::string frame = terminal_text(run.screen);
  auto [summary, raw] = parse_usage_screen(frame);
  if (summary == usage_empty_summary) {
    usage_log("empty result, retrying once");
    signal.sleep_for(timings.retry_pause);
    if (auto written = pty_write(*run.pty, "/usage\r"); !written) return fail(written.error());
    if (auto drained = drain_screen(run.subscription->receiver, run.screen, timings.after_usage,
                                    timings.chunk_wait, &signal);
        !drained)
      return fail(drained.error());
    if (auto gone = exited(run)) return fail(*gone);
    std::tie(summary, raw) = parse_usage_screen(terminal_text(run.screen));
  }
  usage_log("summary: " + summary);
  if (env_text("KORVANE_USAGE_DEBUG"))
    (void)write_all(STDERR_FILENO, "---- raw frame ----\n" + frame + "\n----\n");
  return UsageReport{std::move(summary), std::move(raw), now_ms(), true};
}

}  // namespace

void RefreshSignal::give() {
  {
    std::lock_guard lock(mutex_);
    given_ = true;
  }
  changed_.notify_all();
}

void RefreshSignal::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

bool RefreshSignal::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

RefreshSignal::WaitEnd RefreshSignal::wait_for(milliseconds timeout) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return given_ || closed_; });
  if (closed_) return WaitEnd::closed;
  if (!given_) return WaitEnd::elapsed;
  given_ = false;
  return WaitEnd::signalled;
}

bool RefreshSignal::sleep_for(milliseconds duration) {
  std::unique_lock lock(mutex_);
  return !changed_.wait_for(lock, duration, [&] { return closed_; });
}

RefreshSignal& usage_refresh_signal() {
  static RefreshSignal signal;
  return signal;
}

RefreshSignal& codex_refresh_signal() {
  static RefreshSignal signal;
  return signal;
}

void refresh_usage() {
  usage_refresh_signal().give();
  codex_refresh_signal().give();
}

Status drain_screen(BroadcastReceiver<OutputChunk>& receiver, TerminalScreen& screen, milliseconds duration,
                    milliseconds chunk_wait, const RefreshSignal* stop) {
  using Kind = BroadcastReceived<OutputChunk>::Kind;
  const auto deadline = steady_clock::now() + duration;
  while (steady_clock::now() < deadline) {
    if (stop != nullptr && stop->closed()) return {};
    auto wait_end = std::min(deadline, steady_clock::now() + chunk_wait);
    for (;;) {
      auto received = receiver.try_recv();
      if (received.kind == Kind::value) {
        if (*received.value) (void)terminal_feed(screen, **received.value);
        break;
      }
      if (received.kind == Kind::lagged) break;
      if (received.kind == Kind::closed) return fail("PTY closed");
      if (steady_clock::now() >= wait_end) break;
      std::this_thread::sleep_for(
          std::min<steady_clock::duration>(poll_step, wait_end - steady_clock::now()));
    }
  }
  return {};
}

bool is_jsonl_path(const fs::path& path) { return path.extension() == ".jsonl"; }

std::string usage_cwd() {
  if (auto chosen = env_text("KORVANE_USAGE_CWD"); chosen && is_folder(*chosen)) return *chosen;
  fs::path home = home_dir();
  std::vector<std::pair<fs::path, int64_t>> folders;
  std::error_code error;
  fs::directory_iterator it(home / ".claude" / "projects", error);
  if (error) return home.string();
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    std::error_code kind_error;
    if (!it->is_directory(kind_error) || it->is_symlink(kind_error)) continue;
    folders.emplace_back(it->path(), file_mtime_ms(it->path()));
  }
  // Newest first; among equal times the one listed later.
  std::reverse(folders.begin(), folders.end());
  std::stable_sort(folders.begin(), folders.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  for (const auto& [folder, unused] : folders) {
    std::optional<std::pair<fs::path, int64_t>> newest;
    std::error_code list_error;
    for (fs::directory_iterator file(folder, list_error); !list_error && file != fs::directory_iterator();
         file.increment(list_error)) {
      if (!is_jsonl_path(file->path())) continue;
      auto time = file_mtime_ms(file->path());
      if (!newest || time >= newest->second) newest.emplace(file->path(), time);
    }
    if (!newest) continue;
    auto cwd = first_recorded_cwd(newest->first);
    if (cwd && is_folder(*cwd)) return *cwd;
  }
  return home.string();
}

void usage_poller(std::shared_ptr<EventSink> sink, const UsageTimings& timings, RefreshSignal& signal) {
  while (!signal.closed()) {
    std::string failure;
    pid_t group = 0;
    {
      HiddenRun run;
      auto started = start_run(run, timings, signal);
      group = run.group;
      if (!started) {
        failure = started.error();
      } else {
        for (;;) {
          if (signal.closed()) break;
          auto report = read_usage(run, timings, signal);
          if (!report) {
            failure = report.error();
            break;
          }
          if (signal.closed()) break;
          emit_report(sink, *report);
          auto waited = signal.wait_for(timings.cycle_wait);
          if (waited == RefreshSignal::WaitEnd::closed) break;
          if (waited == RefreshSignal::WaitEnd::signalled) usage_log("manual refresh requested");
        }
      }
      // Leaving this block drops the run: its terminal is released, which hangs up.
    }
    end_process_group(group, timings.kill_grace);
    if (signal.closed()) return;
    usage_log("poller stopped: " + failure);
    emit_report(sink, UsageReport{std::string(error_prefix) + failure, "", now_ms(), false});
    auto waited = signal.wait_for(timings.backoff);
    if (waited == RefreshSignal::WaitEnd::signalled)
      usage_log("manual refresh during backoff \u2192 restart");
  }
}

void usage_poller(std::shared_ptr<EventSink> sink) {
  usage_poller(std::move(sink), UsageTimings{}, usage_refresh_signal());
}

}  // namespace korvane
