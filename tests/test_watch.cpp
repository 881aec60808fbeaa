/*
 * Checks that a watch is listed and announced for as long as its guard lives. Adding one returns a
 * guard that holds its key, and destroying the guard removes the entry; both steps send the
 * complete list to the sink. Entries also expire by time, and the registry is tested directly with
 * chosen clock values for that.
 */
#include "session/watch.hpp"

#include <gtest/gtest.h>

#include "session/state_handle.hpp"
#include "session/watch_guard.hpp"
#include "session_support.hpp"

namespace korvane {
namespace {

TEST(WatchList, KeysCountFromZeroAndEntriesAreAnnouncedWhole) {
  auto sink = std::make_shared<testing::RecordingSink>();
  auto app = std::make_shared<StateHandle>(sink);
  EXPECT_EQ(record_text(watch_list(app->watch)), "[]");
  {
    // The inner scope destroys the guard, which produces the empty list seen as the second event.
    auto first = watch_add(app, std::nullopt, "target-a", 60);
    EXPECT_EQ(first.key(), 0u);
  }
  auto second = watch_add(app, std::string("w"), "target-a", 60);
  auto third = watch_add(app, std::string("w"), "target-a", 60);
  EXPECT_EQ(second.key(), 1u);  // never reused
  EXPECT_EQ(third.key(), 2u);

  auto events = sink->payloads("watch://changed");
  ASSERT_EQ(events.size(), 4u);  // add, remove, add, add
  EXPECT_NE(events[0].find(R"([{"key":0,"watcher":null,"target":"target-a","sinceMs":)"),
            std::string::npos)
      << events[0];
  EXPECT_NE(events[0].find(R"(,"timeoutSecs":60}])"), std::string::npos);
  EXPECT_EQ(events[1], "[]");
  EXPECT_EQ(watch_list(app->watch).size(), 2u);
}

TEST(WatchList, ExpiredEntriesAreDeletedAtTheirDeadlinePlusOne) {
  WatchRegistry registry;
  registry.insert({registry.next_key(), std::nullopt, "t", 1000, 2});
  // The start of 1000 ms plus 2 s gives a deadline of 3000 ms.
  EXPECT_EQ(registry.list(3000).size(), 1u);  // deadline equals now: still current
  EXPECT_EQ(registry.list(3001).size(), 0u);
  // Asking with an earlier time cannot bring the entry back.
  EXPECT_EQ(registry.list(0).size(), 0u);  // deleted, not hidden

  registry.insert({registry.next_key(), std::nullopt, "t", 1000, UINT64_MAX});
  EXPECT_EQ(registry.list(INT64_MAX).size(), 1u);  // an endless wait does not wrap
}

TEST(WatchList, ReleasingAGuardWhoseEntryExpiredStillAnnounces) {
  auto sink = std::make_shared<testing::RecordingSink>();
  auto app = std::make_shared<StateHandle>(sink);
  {
    auto guard = watch_add(app, std::nullopt, "t", 0);
    // With a timeout of 0 the deadline is the starting millisecond itself, so the clock must move
    // past it first.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(watch_list(app->watch).empty());
  }
  auto events = sink->payloads("watch://changed");
  // One event is from adding and one from releasing; the expiry during listing sends none.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1], "[]");
}

}  // namespace
}  // namespace korvane
