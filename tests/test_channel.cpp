#include "util/channel.hpp"
#include "util/runtime.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <future>

#include "run_blocking.hpp"
#include "support.hpp"

namespace korvane {
namespace {

using namespace std::chrono_literals;
using Kind = BroadcastReceived<int>::Kind;

TEST(Broadcast, LaggingReceiverIsToldWhatItMissedThenGetsTheRestInOrder) {
  BroadcastSender<int> tx(256);
  auto rx = tx.subscribe();
  for (int i = 0; i < 300; ++i) tx.send(i);

  auto first = rx.try_recv();
  ASSERT_EQ(first.kind, Kind::lagged);
  EXPECT_EQ(first.missed, 44u);
  for (int i = 44; i < 300; ++i) {
    auto r = rx.try_recv();
    ASSERT_EQ(r.kind, Kind::value) << "at " << i;
    EXPECT_EQ(*r.value, i);
  }
  EXPECT_EQ(rx.try_recv().kind, Kind::empty);
}

TEST(Broadcast, ReceiversStartAtSubscriptionAndSeeCloseAfterTheLastSender) {
  std::optional<BroadcastReceiver<int>> late;
  BroadcastReceiver<int> early = [&] {
    BroadcastSender<int> tx(4);
    auto rx = tx.subscribe();
    tx.send(1);
    {
      BroadcastSender<int> copy = tx;
      late.emplace(copy.subscribe());
      copy.send(2);
    }
    // One sender is still alive: nothing is closed yet.
    EXPECT_EQ(rx.try_recv().kind, Kind::value);
    EXPECT_EQ(rx.try_recv().kind, Kind::value);
    EXPECT_EQ(rx.try_recv().kind, Kind::empty);
    tx.send(3);
    return rx;
  }();
  auto r = early.try_recv();
  ASSERT_EQ(r.kind, Kind::value);
  EXPECT_EQ(*r.value, 3);
  EXPECT_EQ(early.try_recv().kind, Kind::closed);

  std::vector<int> seen;
  for (auto got = late->try_recv(); got.kind == Kind::value; got = late->try_recv())
    seen.push_back(*got.value);
  EXPECT_EQ(seen, (std::vector<int>{2, 3}));
  EXPECT_EQ(late->recv().kind, Kind::closed);
}

TEST(Broadcast, SendWithoutReceiversIsDropped) {
  BroadcastSender<int> tx(2);
  tx.send(1);
  auto rx = tx.subscribe();
  EXPECT_EQ(rx.try_recv().kind, Kind::empty);
}

// Waiters parked at once are woken together, by one job per runtime: on a strand, on a
// plain executor and on another runtime, each still sees every value once, in order.
TEST(Broadcast, CoroutinesOfSeveralExecutorsWakeOnSendsFromAnotherThread) {
  asio::io_context io, other;
  BroadcastSender<int> tx(8);
  std::vector<BroadcastReceiver<int>> receivers;
  for (int i = 0; i < 3; ++i) receivers.push_back(tx.subscribe());
  std::vector<std::vector<int>> got(3);
  auto receive = [&](int k) -> asio::awaitable<void> {
    for (;;) {
      auto r = co_await receivers[k].next();
      if (r.kind != Kind::value) co_return;
      got[k].push_back(*r.value);
    }
  };
  asio::co_spawn(asio::make_strand(io), receive(0), asio::detached);
  asio::co_spawn(io, receive(1), asio::detached);
  asio::co_spawn(other, receive(2), asio::detached);
  std::thread producer([tx = std::move(tx)]() mutable {
    for (int i = 0; i < 5; ++i) {
      std::this_thread::sleep_for(1ms);
      tx.send(i);
    }
  });
  std::thread other_runner([&] { other.run(); });
  io.run();  // each returns once its receivers saw the close
  other_runner.join();
  producer.join();
  for (const auto& values : got) EXPECT_EQ(values, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(Broadcast, CancelledWaitTakesNothing) {
  using namespace asio::experimental::awaitable_operators;
  asio::io_context io;
  BroadcastSender<int> tx(8);
  auto rx = tx.subscribe();
  bool timer_won = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        asio::steady_timer timer(io, 5ms);
        auto winner = co_await (rx.async_wait(asio::use_awaitable) ||
                                timer.async_wait(asio::use_awaitable));
        timer_won = winner.index() == 1;
      },
      asio::detached);
  io.run();
  EXPECT_TRUE(timer_won);
  tx.send(7);
  auto r = rx.try_recv();
  ASSERT_EQ(r.kind, Kind::value);
  EXPECT_EQ(*r.value, 7);
}

// A sender on a plain thread may wake a parked coroutine at the moment its context is
// being destroyed: the context must outlive the wake-up, whichever comes first. Run
// under the sanitizers, a wake-up that touches the context after it is gone shows.
TEST(Channels, ASenderRacingTheContextsEndNeverTouchesItAfterwards) {
  for (int round = 0; round < 1000; ++round) {
    auto [tx, rx] = make_one_slot<int>();
    BroadcastSender<int> btx(4);
    std::vector<BroadcastReceiver<int>> brx;
    for (int i = 0; i < 3; ++i) brx.push_back(btx.subscribe());
    std::atomic<bool> go{false};
    std::thread sender;
    {
      asio::io_context io;
      asio::co_spawn(io, [&]() -> asio::awaitable<void> { co_await rx.next(); }, asio::detached);
      for (auto& r : brx)
        asio::co_spawn(io, [&r]() -> asio::awaitable<void> { co_await r.next(); }, asio::detached);
      io.poll();  // every coroutine is parked now
      sender = std::thread([&, tx = std::move(tx)]() mutable {
        while (!go) std::this_thread::yield();
        tx.blocking_send(1);
        btx.send(1);
      });
      go = true;
      if (round % 2) std::this_thread::yield();
    }  // the context ends while the sender may be waking its waits
    sender.join();
  }
}

TEST(Queue, OneSlotBlockingSendWaitsForRoomAndFailsWhenReceiverGoes) {
  auto [tx, rx] = make_one_slot<int>();
  ASSERT_TRUE(tx.blocking_send(1));
  std::promise<bool> second;
  std::thread sender([&, tx = std::move(tx)]() mutable { second.set_value(tx.blocking_send(2)); });
  auto pending = second.get_future();
  EXPECT_EQ(pending.wait_for(30ms), std::future_status::timeout);  // the slot is full
  EXPECT_EQ(rx.recv(), 1);
  EXPECT_TRUE(pending.get());
  sender.join();
  EXPECT_EQ(rx.recv(), 2);
  EXPECT_EQ(rx.recv(), std::nullopt);  // the only sender is gone

  auto [tx2, rx2] = make_one_slot<int>();
  ASSERT_TRUE(tx2.blocking_send(1));
  std::thread blocked([tx2 = std::move(tx2)]() mutable { EXPECT_FALSE(tx2.blocking_send(2)); });
  std::this_thread::sleep_for(10ms);
  { auto gone = std::move(rx2); }
  blocked.join();
}

TEST(Queue, ReportAlreadySentIsKeptUntilReceived) {
  auto [tx, rx] = make_one_slot<std::optional<uint32_t>>();
  std::thread([tx = std::move(tx)]() mutable { tx.blocking_send(uint32_t{3}); }).join();
  asio::io_context io;
  std::optional<std::optional<uint32_t>> got;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> { got = co_await rx.next(); }, asio::detached);
  io.run();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, std::optional<uint32_t>(3));
}

TEST(Queue, UnboundedKeepsOrderAndClosesAfterLastSender) {
  auto [tx, rx] = make_unbounded<int>();
  {
    auto tx2 = tx;
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE((i % 2 ? tx : tx2).send(i));
  }
  { auto drop = std::move(tx); }
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(rx.recv(), i);
  EXPECT_EQ(rx.try_recv().kind, QueueReceived<int>::Kind::closed);
}

TEST(BlockingPool, GrowsToItsCapThenQueues) {
  BlockingPool pool(2, 200ms);
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> started = 0, done = 0;
  for (int i = 0; i < 4; ++i)
    pool.submit([&] {
      ++started;
      std::unique_lock l(m);
      cv.wait(l, [&] { return release; });
      ++done;
    });
  ASSERT_TRUE(testing::wait_until([&] { return started == 2; }));
  EXPECT_EQ(pool.thread_count(), 2u);
  EXPECT_EQ(pool.queued(), 2u);
  {
    std::lock_guard l(m);
    release = true;
  }
  cv.notify_all();
  ASSERT_TRUE(testing::wait_until([&] { return done == 4; }));
  // Idle threads leave after their keep-alive.
  EXPECT_TRUE(testing::wait_until([&] { return pool.thread_count() == 0; }, 2s));
}

TEST(BlockingPool, RunBlockingReturnsValueOrExceptionText) {
  Runtime rt(1, 4);
  std::promise<std::pair<Result<int>, Result<void>>> out;
  asio::co_spawn(
      rt.executor(),
      [&]() -> asio::awaitable<void> {
        auto a = co_await testing::run_blocking(rt.blocking(), [] { return 42; });
        auto b = co_await testing::run_blocking(rt.blocking(), []() { throw std::runtime_error("boom"); });
        out.set_value({a, b});
      },
      asio::detached);
  auto [a, b] = out.get_future().get();
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(*a, 42);
  ASSERT_FALSE(b.has_value());
  EXPECT_EQ(b.error(), "boom");
}

// Counts live copies, so a capture destroyed twice shows as a negative count. A copy
// that lingers in its destructor shows one destroyed after its owner was thought done;
// a moved-from shell dies at once.
struct LiveCount {
  static inline std::atomic<int> live{0};
  std::string payload = std::string(100, 'x');  // on the heap, as real captures are
  std::chrono::milliseconds linger{0};
  LiveCount() { ++live; }
  LiveCount(const LiveCount& other) : payload(other.payload), linger(other.linger) { ++live; }
  LiveCount(LiveCount&& other) noexcept : payload(std::move(other.payload)), linger(std::exchange(other.linger, {})) {
    ++live;
  }
  ~LiveCount() {
    std::this_thread::sleep_for(linger);
    --live;
  }
};

TEST(BlockingPool, RunBlockingDestroysACapturingJobOnce) {
  // The pool's copy of the capture lingers as it dies: it must be gone before the
  // waiter resumes, and in any case before the runtime that ran it is.
  for (int round = 0; round < 3; ++round) {
    int live_on_resuming = -1;
    {
      Runtime rt(1, 4);
      std::promise<Result<size_t>> out;
      asio::co_spawn(
          rt.executor(),
          [&]() -> asio::awaitable<void> {
            LiveCount held;
            held.linger = 10ms;
            auto job = [held] { return held.payload.size(); };
            auto result = co_await testing::run_blocking(rt.blocking(), std::move(job));
            live_on_resuming = LiveCount::live.load();
            out.set_value(std::move(result));
          },
          asio::detached);
      auto result = out.get_future().get();
      ASSERT_TRUE(result.has_value());
      EXPECT_EQ(*result, 100u);
    }
    EXPECT_EQ(live_on_resuming, 2) << "held and the emptied job of the coroutine";
    EXPECT_EQ(LiveCount::live.load(), 0);
  }
}

TEST(BlockingPool, ARuntimeEndsOnlyAfterItsRunningJobsAreGone) {
  {
    Runtime rt(1, 4);
    std::promise<void> ran;
    LiveCount held;
    held.linger = 20ms;
    rt.blocking().submit([held = std::move(held), &ran] { ran.set_value(); });
    ran.get_future().get();
  }
  EXPECT_EQ(LiveCount::live.load(), 0);
}

}  // namespace
}  // namespace korvane
