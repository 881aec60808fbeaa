/*
 * Ties a map entry to the lifetime of a guard: adding inserts and announces, destroying the guard
 * erases and announces again. Each announcement reads the list, which also drops expired entries.
 */
#include "session/watch_guard.hpp"

#include "session/state_handle.hpp"
#include "session/watch.hpp"
#include "util/clock.hpp"

namespace korvane {

namespace {

void announce(StateHandle& app) {
  auto entries = watch_list(app.watch);
  (void)emit_page_event(app.sink, watch_changed_event, entries);
}

}  // namespace

WatchGuard watch_add(std::shared_ptr<StateHandle> app, std::optional<std::string> watcher, std::string target,
                     uint64_t timeout_secs) {
  uint64_t key = app->watch.next_key();
  app->watch.insert(WatchEntry{key, std::move(watcher), std::move(target), now_ms(), timeout_secs});
  announce(*app);
  return WatchGuard(std::move(app), key);
}

void watch_remove(StateHandle& app, uint64_t key) {
  app.watch.erase(key);
  announce(app);
}

WatchGuard::~WatchGuard() {
  // A moved-from guard holds a null app_, so only the last owner removes the entry.
  if (app_) watch_remove(*app_, key_);
}

}  // namespace korvane
