/*
 * Keeps the running waits in a map behind one mutex. Expired waits are dropped only when the list
 * is read, since no timer runs here. Reading returns a key-sorted copy, so callers hold no
 * reference into the map.
 */
#include "session/watch.hpp"

#include <algorithm>

#include "util/clock.hpp"
#include "util/json_write.hpp"

namespace korvane {

std::vector<WatchEntry> WatchRegistry::list(int64_t now) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [now](const auto& item) {
    const WatchEntry& e = item.second;
    // Compared as signed values, so an absurd timeout cannot wrap into the past.
    int64_t timeout_ms = e.timeout_secs > static_cast<uint64_t>(INT64_MAX / 1000)
                             ? INT64_MAX
                             : static_cast<int64_t>(e.timeout_secs) * 1000;
    int64_t deadline = e.since_ms > INT64_MAX - timeout_ms ? INT64_MAX : e.since_ms + timeout_ms;
    // An entry still counts at its exact deadline: since_ms 1000 with 2 seconds gives 3000, so it
    // stays at now 3000 and goes at 3001.
    return deadline < now;
  });
  std::vector<WatchEntry> out;
  out.reserve(entries_.size());
  for (const auto& [key, entry] : entries_) out.push_back(entry);
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
  return out;
}

void WatchRegistry::insert(WatchEntry entry) {
  std::lock_guard lock(mutex_);
  entries_[entry.key] = std::move(entry);
}

void WatchRegistry::erase(uint64_t key) {
  std::lock_guard lock(mutex_);
  entries_.erase(key);
}

std::vector<WatchEntry> watch_list(WatchRegistry& registry) { return registry.list(now_ms()); }

}  // namespace korvane
