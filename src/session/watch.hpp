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

namespace korvane {

struct WatchEntry {
  uint64_t key = 0;
  std::optional<std::string> watcher;
  std::string target;
  int64_t since_ms = 0;
  uint64_t timeout_secs = 0;
};

// The JSON array of entries, members in record order.
std::string watch_entries_text(const std::vector<WatchEntry>& entries);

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
