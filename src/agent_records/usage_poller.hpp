#pragma once

// The plan-usage poller: a hidden `claude` on a pseudo terminal of its own (120 x 50),
// sent `/usage` about once a minute, its screen parsed into a summary for the
// interface. Also the report both usage pollers send and their wake-up signals.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "session/bus.hpp"
#include "session/screen.hpp"
#include "util/json_record.hpp"
#include "util/result.hpp"
#include "util/sinks.hpp"

namespace korvane {

struct UsageReport {
  std::string summary;
  std::string raw;
  int64_t at = 0;  // milliseconds since the Unix epoch
  bool ok = false;

  static constexpr std::string_view json_name = "UsageReport";
  static constexpr auto json_fields() {
    return std::tuple{json_field("summary", &UsageReport::summary), json_field("raw", &UsageReport::raw),
                      json_field("at", &UsageReport::at), json_field("ok", &UsageReport::ok)};
  }
};
inline constexpr PageEvent<UsageReport> usage_updated_event{"usage://updated"};
inline constexpr PageEvent<UsageReport> codex_usage_event{"usage://codex"};

// A wake-up for a poller's wait. A signal given while nobody waits is kept (several
// collapse into one) and ends the next wait at once. Closing it ends every wait for
// good, which lets tests stop a poller that otherwise never returns.
class RefreshSignal {
 public:
  enum class WaitEnd { elapsed, signalled, closed };

  void give();
  void close();
  bool closed() const;
  // Waits until `timeout` passes or a signal comes.
  WaitEnd wait_for(std::chrono::milliseconds timeout);
  // Sleeps for `duration`, ended early only by close; answers false when closed.
  bool sleep_for(std::chrono::milliseconds duration);

 private:
  mutable std::mutex mutex_;  // guards both flags
  std::condition_variable changed_;
  bool given_ = false;
  bool closed_ = false;
};

RefreshSignal& usage_refresh_signal();
RefreshSignal& codex_refresh_signal();

// The poller's timings; the defaults are the real ones, tests shorten them.
struct UsageTimings {
  std::chrono::milliseconds startup{15000};
  std::chrono::milliseconds esc_pause{250};
  std::chrono::milliseconds after_esc{200};
  std::chrono::milliseconds after_usage{7000};
  std::chrono::milliseconds retry_pause{2000};
  std::chrono::milliseconds chunk_wait{250};
  std::chrono::milliseconds cycle_wait{60000};
  std::chrono::milliseconds backoff{8000};
  // How long the hidden program's process group has after SIGTERM before SIGKILL.
  std::chrono::milliseconds kill_grace{1000};
};

// Feeds output chunks into the screen for `duration`; "PTY closed" when the bus closes.
// A closed `stop` signal ends it early with success.
Status drain_screen(BroadcastReceiver<OutputChunk>& receiver, TerminalScreen& screen,
                    std::chrono::milliseconds duration,
                    std::chrono::milliseconds chunk_wait = std::chrono::milliseconds(250),
                    const RefreshSignal* stop = nullptr);

// The working folder of the hidden program.
std::string usage_cwd();
bool is_jsonl_path(const std::filesystem::path& path);

// The task body: never returns unless `signal` is closed.
void usage_poller(std::shared_ptr<EventSink> sink, const UsageTimings& timings, RefreshSignal& signal);
void usage_poller(std::shared_ptr<EventSink> sink);

// `refresh_usage`: wakes both pollers.
void refresh_usage();

}  // namespace korvane
