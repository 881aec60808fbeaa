#pragma once

// Codex's rate limits, read from the newest of its rollout files (JSON lines under
// .codex/sessions of the profile folder), where codex records what its API reported
// after every call. Only files are read; codex is never started.

#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "agent_records/usage_poller.hpp"
#include "util/json_reader.hpp"
#include "util/sinks.hpp"

namespace korvane {

struct LimitWindow {
  std::optional<double> used_percent;
  std::optional<int64_t> window_minutes;
  std::optional<int64_t> resets_at;
  static constexpr auto json_fields() {
    return std::tuple{json_field("used_percent", &LimitWindow::used_percent),
                      json_field("window_minutes", &LimitWindow::window_minutes),
                      json_field("resets_at", &LimitWindow::resets_at)};
  }
};

struct RateLimits {
  std::optional<LimitWindow> primary;
  std::optional<LimitWindow> secondary;
  static constexpr auto json_fields() {
    return std::tuple{json_field("primary", &RateLimits::primary),
                      json_field("secondary", &RateLimits::secondary)};
  }
};

struct RolloutPayload {
  std::optional<RateLimits> rate_limits;
  static constexpr auto json_fields() {
    return std::tuple{json_field("rate_limits", &RolloutPayload::rate_limits)};
  }
};

struct RolloutLine {
  std::optional<std::string> timestamp;
  std::optional<RolloutPayload> payload;
  static constexpr auto json_fields() {
    return std::tuple{json_field("timestamp", &RolloutLine::timestamp),
                      json_field("payload", &RolloutLine::payload)};
  }
};

Status decode_json(JsonValue&& value, LimitWindow& out);
Status decode_json(JsonValue&& value, RateLimits& out);
Status decode_json(JsonValue&& value, RolloutPayload& out);
Status decode_json(JsonValue&& value, RolloutLine& out);

using RolloutFile = std::pair<std::filesystem::path, std::filesystem::file_time_type>;

// The report of the newest record, read at `now` (for the remaining times).
UsageReport codex_usage_now(std::time_t now);
UsageReport codex_usage_now();

// Adds the .jsonl files under `folder`, down to 4 levels below the starting folder.
void collect_rollout_files(const std::filesystem::path& folder, std::vector<RolloutFile>& list, int depth);

// The report of one record, read at `now`.
UsageReport codex_report(const RolloutLine& record, std::time_t now);

// The task body: a reading now, then every `wait` or on the signal; returns only when
// the signal is closed.
void codex_usage_poller(std::shared_ptr<EventSink> sink, std::chrono::milliseconds wait,
                        RefreshSignal& signal);
void codex_usage_poller(std::shared_ptr<EventSink> sink);

}  // namespace korvane
