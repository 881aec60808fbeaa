#pragma once

// Which session currently waits on which: one entry per running wait, each with its
// own deadline, announced to the interface as "watch://changed".

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "util/json_record.hpp"

namespace korvane {

struct WatchEntry {
  uint64_t key = 0;
  std::optional<std::string> watcher;
  std::string target;
  int64_t since_ms = 0;
  uint64_t timeout_secs = 0;

  static constexpr std::string_view json_name = "WatchEntry";
  static constexpr auto json_fields() {
    return std::tuple{json_field("key", &WatchEntry::key), json_field("watcher", &WatchEntry::watcher),
                      json_field("target", &WatchEntry::target), json_field("sinceMs", &WatchEntry::since_ms),
                      json_field("timeoutSecs", &WatchEntry::timeout_secs)};
  }
};
inline constexpr PageEvent<std::vector<WatchEntry>> watch_changed_event{"watch://changed"};

class WatchRegistry {
 public:
  // Deletes expired entries and answers the rest in key order.
  std::vector<WatchEntry> list(int64_t now_ms);
  uint64_t next_key() { return counter_.fetch_add(1); }
  void insert(WatchEntry entry);
  void erase(uint64_t key);

 private:
  std::mutex mutex_;  // guards the map only; the counter is atomic
  std::unordered_map<uint64_t, WatchEntry> entries_;
  std::atomic<uint64_t> counter_{0};
};

std::vector<WatchEntry> watch_list(WatchRegistry& registry);

}  // namespace korvane
