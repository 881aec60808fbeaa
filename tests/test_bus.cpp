#include "session/bus.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace korvane {
namespace {

using Kind = BroadcastReceived<OutputChunk>::Kind;

OutputChunk chunk(std::string bytes) { return std::make_shared<const std::string>(std::move(bytes)); }

TEST(SessionBus, ScrollbackIsCutToTheLastMillionBytesOncePastTheLimit) {
  auto bus = bus_new();
  bus_publish(*bus, chunk(std::string(1'499'999, 'a')));
  bus_publish(*bus, chunk("b"));
  EXPECT_EQ(bus_subscribe(*bus).snapshot.size(), 1'500'000u);  // exactly the limit stays

  bus_publish(*bus, chunk("c"));
  std::string kept = bus_subscribe(*bus).snapshot;
  ASSERT_EQ(kept.size(), 1'000'000u);
  EXPECT_EQ(kept.substr(kept.size() - 2), "bc");
  EXPECT_EQ(kept.find_first_not_of('a'), 999'998u);
  EXPECT_EQ(bus->total(), 1'500'001u);

  // The count goes on past the cut.
  for (int i = 0; i < 499'999 / 1000; ++i) bus_publish(*bus, chunk(std::string(1000, 'd')));
  bus_publish(*bus, chunk(std::string(999, 'd')));
  EXPECT_EQ(bus->total(), 2'000'000u);
  EXPECT_GE(bus_subscribe(*bus).snapshot.size(), 1'000'000u);
  EXPECT_LE(bus_subscribe(*bus).snapshot.size(), 1'500'000u);
}

TEST(SessionBus, PublishWithoutSubscribersStillRecords) {
  auto bus = bus_new();
  auto before = bus->last_output();
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  bus_publish(*bus, chunk("hello"));
  EXPECT_EQ(bus_subscribe(*bus).snapshot, "hello");
  EXPECT_EQ(bus->total(), 5u);
  EXPECT_GT(bus->last_output(), before);
}

TEST(SessionBus, EarlySubscriberGetsEmptySnapshotAndEveryChunk) {
  auto bus = bus_new();
  auto sub = bus_subscribe(*bus);
  EXPECT_TRUE(sub.snapshot.empty());
  for (int i = 0; i < 10; ++i) bus_publish(*bus, chunk(std::to_string(i)));
  for (int i = 0; i < 10; ++i) {
    auto r = sub.receiver.try_recv();
    ASSERT_EQ(r.kind, Kind::value);
    EXPECT_EQ(**r.value, std::to_string(i));
  }
}

TEST(SessionBus, SlowSubscriberIsToldOfFortyFourMissedChunks) {
  auto bus = bus_new();
  auto sub = bus_subscribe(*bus);
  for (int i = 0; i < 300; ++i) bus_publish(*bus, chunk(std::to_string(i)));
  auto r = sub.receiver.try_recv();
  ASSERT_EQ(r.kind, Kind::lagged);
  EXPECT_EQ(r.missed, 44u);
  for (int i = 44; i < 300; ++i) {
    auto next = sub.receiver.try_recv();
    ASSERT_EQ(next.kind, Kind::value);
    EXPECT_EQ(**next.value, std::to_string(i));
  }
}

TEST(SessionBus, ClosesWhenTheLastHolderLetsGo) {
  auto bus = bus_new();
  auto sub = bus_subscribe(*bus);
  bus.reset();
  EXPECT_EQ(sub.receiver.try_recv().kind, Kind::closed);
}

// Chunks carry sequence numbers; a subscription taken while a publisher runs must
// continue its snapshot exactly: the first live chunk is the one after the snapshot's
// last, or a lag report says how many lay between.
TEST(SessionBus, SubscribingWhilePublishingLeavesNoGapAndNoOverlap) {
  auto bus = bus_new();
  std::atomic<bool> done = false;
  constexpr int chunk_count = 60'000;
  std::jthread publisher([&] {
    for (int i = 0; i < chunk_count; ++i) {
      char text[16];
      std::snprintf(text, sizeof text, "%07d;", i);
      bus_publish(*bus, chunk(text));
    }
    done = true;
  });
  int checked = 0;
  while (!done) {
    auto sub = bus_subscribe(*bus);
    if (sub.snapshot.size() < 8) continue;
    ASSERT_EQ(sub.snapshot.size() % 8, 0u);  // below the cut, whole chunks only
    int last = std::stoi(sub.snapshot.substr(sub.snapshot.size() - 8, 7));
    if (last == chunk_count - 1) break;  // nothing more will come
    auto r = sub.receiver.recv();
    int expected = last + 1;
    for (; r.kind == Kind::lagged; r = sub.receiver.recv()) expected += static_cast<int>(r.missed);
    ASSERT_EQ(r.kind, Kind::value);
    EXPECT_EQ(std::stoi(r.value->get()->substr(0, 7)), expected);
    ++checked;
  }
  publisher.join();
  EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace korvane
