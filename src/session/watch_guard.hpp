#pragma once

// A running wait as the session state records it: added with its deadline, removed on
// every path out of the wait, each change announced to the interface as
// "watch://changed".

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace korvane {

struct StateHandle;

// Removes its entry when released, on every path out of the wait.
class WatchGuard {
 public:
  WatchGuard(std::shared_ptr<StateHandle> app, uint64_t key) : app_(std::move(app)), key_(key) {}
  WatchGuard(WatchGuard&& other) noexcept : app_(std::move(other.app_)), key_(other.key_) {}
  WatchGuard(const WatchGuard&) = delete;
  WatchGuard& operator=(const WatchGuard&) = delete;
  ~WatchGuard();
  uint64_t key() const { return key_; }

 private:
  std::shared_ptr<StateHandle> app_;
  uint64_t key_;
};

WatchGuard watch_add(std::shared_ptr<StateHandle> app, std::optional<std::string> watcher, std::string target,
                     uint64_t timeout_secs);
void watch_remove(StateHandle& app, uint64_t key);

}  // namespace korvane
