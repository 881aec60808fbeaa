#include "session/bus.hpp"

#include <gtest/gtest.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <future>
#include <random>
#include <thread>

#include "support.hpp"

namespace korvane {
namespace {

using namespace std::chrono_literals;
using Kind = BroadcastReceived<OutputChunk>::Kind;
using QueueKind = QueueReceived<OutputChunk>::Kind;
using testing::wait_until;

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

// The scrollback against the rule written out plainly: append, and past 1,500,000 bytes
// keep the last 1,000,000; chunks of every size, up to larger than the limit.
TEST(SessionBus, ScrollbackFollowsTheCutRuleForChunksOfAnySize) {
  auto bus = bus_new();
  std::string expected;
  std::mt19937 random(3);
  uint8_t next = 0;
  for (size_t size : {1, 65'536, 65'537, 200'000, 1'400'000, 3, 1'600'000, 999'999, 1, 500'001}) {
    for (int repeat = 0; repeat < 3; ++repeat) {
      size_t length = repeat == 0 ? size : std::uniform_int_distribution<size_t>(1, size)(random);
      std::string bytes(length, '\0');
      for (char& c : bytes) c = static_cast<char>(next++ % 251);
      bus_publish(*bus, chunk(bytes));
      expected += bytes;
      if (expected.size() > 1'500'000) expected.erase(0, expected.size() - 1'000'000);
      ASSERT_EQ(bus_subscribe(*bus).snapshot, expected) << "after a chunk of " << length;
    }
  }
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
  std::atomic<int> subscriptions = 0;
  constexpr int chunk_count = 60'000;
  std::jthread publisher([&] {
    for (int i = 0; i < chunk_count; ++i) {
      // However the threads are scheduled, one subscription at least is taken mid-stream.
      while (i == chunk_count / 2 && subscriptions == 0) std::this_thread::yield();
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
    ++subscriptions;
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

// What a view's queue holds now, in order; "<closed>" once it has closed.
std::vector<std::string> drain(QueueReceiver<OutputChunk>& queue) {
  std::vector<std::string> out;
  for (auto r = queue.try_recv(); r.kind != QueueKind::empty; r = queue.try_recv()) {
    if (r.kind == QueueKind::closed) {
      out.push_back("<closed>");
      break;
    }
    out.push_back(**r.value);
  }
  return out;
}

// The terminal reader's wait for room, on a thread of its own.
std::future<void> reader_waits(SessionBus& bus) {
  return std::async(std::launch::async, [&bus] { bus_wait_for_room(bus); });
}

bool still_waiting(std::future<void>& wait) { return wait.wait_for(50ms) == std::future_status::timeout; }
bool released(std::future<void>& wait) { return wait.wait_for(10s) == std::future_status::ready; }

constexpr ViewLimits small_limits{1000, 500, std::chrono::hours(1)};

TEST(SessionBusViews, AViewGetsScrollbackThenEveryChunkAndHoldsTheReaderWhileFull) {
  auto bus = bus_new(small_limits);
  bus_publish(*bus, chunk(std::string(300, 's')));
  auto view = bus_subscribe_view(*bus);
  EXPECT_EQ(view.snapshot, std::string(300, 's'));
  EXPECT_EQ(bus->view_backlogs(), std::vector<uint64_t>{300});  // the scrollback counts as sent

  // Far more chunks than a broadcast receiver keeps: the view's queue skips none.
  for (int i = 0; i < 600; ++i) bus_publish(*bus, chunk(std::to_string(i % 10)));
  auto got = drain(view.receiver);
  ASSERT_EQ(got.size(), 600u);
  for (int i = 0; i < 600; ++i) ASSERT_EQ(got[i], std::to_string(i % 10));
  EXPECT_EQ(bus->view_backlogs(), std::vector<uint64_t>{900});
  bus_wait_for_room(*bus);  // at the high watermark, not over it: no wait

  bus_publish(*bus, chunk(std::string(101, 'x')));  // 1001: over
  auto wait = reader_waits(*bus);
  EXPECT_TRUE(still_waiting(wait));
  view.link.taken(400);  // 601: still above the low watermark
  EXPECT_TRUE(still_waiting(wait));
  view.link.taken(101);  // 500: back under
  EXPECT_TRUE(released(wait));
  EXPECT_EQ(drain(view.receiver), std::vector<std::string>{std::string(101, 'x')});
}

TEST(SessionBusViews, AGoneViewReleasesTheReaderAtOnceAndItsQueueCloses) {
  auto bus = bus_new(small_limits);
  auto view = bus_subscribe_view(*bus);
  auto other = bus_subscribe_view(*bus);
  bus_publish(*bus, chunk(std::string(1500, 'x')));
  other.link.taken(1500);
  auto wait = reader_waits(*bus);
  EXPECT_TRUE(still_waiting(wait));
  view.link.gone();
  EXPECT_TRUE(released(wait));
  EXPECT_EQ(drain(view.receiver), (std::vector<std::string>{std::string(1500, 'x'), "<closed>"}));
  EXPECT_EQ(bus->view_backlogs(), std::vector<uint64_t>{0});

  // The bus going closes the queues of the views still attached; their links do nothing.
  bus.reset();
  EXPECT_EQ(drain(other.receiver), (std::vector<std::string>{std::string(1500, 'x'), "<closed>"}));
  other.link.taken(1);
  other.link.gone();
}

TEST(SessionBusViews, AStalledViewIsDemotedSkipsWhileBehindAndRecoversWhenItCatchesUp) {
  auto bus = bus_new({1000, 500, std::chrono::milliseconds(300)});
  auto view = bus_subscribe_view(*bus);
  auto started = std::chrono::steady_clock::now();
  bus_publish(*bus, chunk(std::string(1200, 'a')));
  bus_wait_for_room(*bus);  // returns once the view has taken nothing for the stall time
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);

  bus_publish(*bus, chunk("b"));  // over the high watermark and demoted: skipped
  EXPECT_EQ(bus->view_backlogs(), std::vector<uint64_t>{1200});
  bus_wait_for_room(*bus);  // a demoted view holds nothing
  view.link.taken(700);     // 500: caught up, and lossless again
  bus_publish(*bus, chunk(std::string(600, 'c')));
  EXPECT_EQ(drain(view.receiver), (std::vector<std::string>{std::string(1200, 'a'), std::string(600, 'c')}));
  auto wait = reader_waits(*bus);
  EXPECT_TRUE(still_waiting(wait));  // full again: it holds the reader until the next stall
  EXPECT_TRUE(released(wait));
}

TEST(SessionBusViews, ChunksWithMoreToFollowWakeWaitersOncePerRun) {
  // A hold far longer than the test: only what the test does wakes anybody.
  auto bus = bus_new(small_limits, std::chrono::hours(1));
  auto sub = bus_subscribe(*bus);
  auto view = bus_subscribe_view(*bus);
  // A subscriber and a view waiting for their next chunk, as the monitor and a
  // forwarder do; the test runs their wake-ups when it polls.
  asio::io_context io;
  bool sub_woken = false, view_woken = false;
  auto wait = [&] {
    while (sub.receiver.try_recv().kind == Kind::value) {}
    (void)drain(view.receiver);
    sub_woken = view_woken = false;
    sub.receiver.async_wait(asio::bind_executor(io, [&](boost::system::error_code) { sub_woken = true; }));
    view.receiver.async_wait(asio::bind_executor(io, [&](boost::system::error_code) { view_woken = true; }));
  };
  auto woken = [&] {
    io.restart();
    io.poll();
    return std::pair{sub_woken, view_woken};
  };
  const std::pair none{false, false}, both{true, true};

  // A chunk with more to follow is there for a receiver that looks, and wakes nobody;
  // the reader's wake at the end of the terminal does.
  wait();
  bus_publish(*bus, chunk("a"), /*more_follows=*/true);
  EXPECT_EQ(woken(), none);
  auto look = bus_subscribe(*bus);
  bus_publish(*bus, chunk("b"), true);
  EXPECT_EQ(**look.receiver.try_recv().value, "b");
  bus_wake(*bus);
  EXPECT_EQ(woken(), both);

  // A run is woken at its limit, or by a chunk with nothing behind it.
  wait();
  for (size_t i = 0; i < bus_quiet_chunks; ++i) bus_publish(*bus, chunk("q"), true);
  EXPECT_EQ(woken(), none);
  bus_publish(*bus, chunk("r"), true);
  EXPECT_EQ(woken(), both);
  wait();
  bus_publish(*bus, chunk("c"), true);
  bus_publish(*bus, chunk("d"));
  EXPECT_EQ(woken(), both);

  // And before the reader waits for a full view.
  wait();
  bus_publish(*bus, chunk(std::string(1001, 'f')), true);
  auto reader = reader_waits(*bus);
  EXPECT_TRUE(wait_until([&] { return woken() == both; }));
  view.link.taken(bus->view_backlogs().at(0));
  EXPECT_TRUE(released(reader));
}

// Chunks held for more to follow are woken for once the output pauses, however many
// buses hold some; a bus that goes while held is simply forgotten.
TEST(SessionBusViews, HeldChunksAreWokenForWhenTheOutputPauses) {
  asio::io_context io;
  std::vector<std::shared_ptr<SessionBus>> buses;
  std::vector<BusSubscription> subs;
  std::vector<ViewSubscription> views;
  int woken = 0;
  for (int i = 0; i < 3; ++i) {
    buses.push_back(bus_new(small_limits, std::chrono::milliseconds(i + 1)));
    subs.push_back(bus_subscribe(*buses.back()));
    views.push_back(bus_subscribe_view(*buses.back()));
  }
  auto gone = bus_new();
  bus_publish(*gone, chunk("x"), true);
  gone.reset();
  for (size_t i = 0; i < buses.size(); ++i) {
    subs[i].receiver.async_wait(asio::bind_executor(io, [&](boost::system::error_code) { ++woken; }));
    views[i].receiver.async_wait(asio::bind_executor(io, [&](boost::system::error_code) { ++woken; }));
    bus_publish(*buses[i], chunk("a"), true);
    bus_publish(*buses[i], chunk("b"), true);
  }
  EXPECT_TRUE(wait_until([&] {
    io.restart();
    io.poll();
    return woken == 6;
  }));
  // Watching ends with the pause, and starts again with the next held chunk.
  while (subs[0].receiver.try_recv().kind == Kind::value) {}
  subs[0].receiver.async_wait(asio::bind_executor(io, [&](boost::system::error_code) { ++woken; }));
  bus_publish(*buses[0], chunk("c"), true);
  EXPECT_TRUE(wait_until([&] {
    io.restart();
    io.poll();
    return woken == 7;
  }));
}

}  // namespace
}  // namespace korvane
