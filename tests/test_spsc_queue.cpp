// The single-producer single-consumer ring: order, drops when full, wrap-around of the
// bulk copies, and two threads passing values without loss or reordering.

#include <gtest/gtest.h>

#include <numeric>
#include <thread>
#include <vector>

#include "util/spsc_queue.hpp"

namespace korvane {
namespace {

TEST(SpscQueue, BulkAndSingleOperationsWrapAroundAndCountDrops) {
  SpscQueue<int> queue(5);
  int values[7] = {1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(queue.push_many(values, 3), 3u);
  int out[8] = {};
  EXPECT_EQ(queue.pop_many(out, 2), 2u);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], 2);
  // Four more fit (one held): the copy wraps past the end of the storage.
  EXPECT_EQ(queue.push_many(values + 3, 4), 4u);
  EXPECT_FALSE(queue.push(99));
  EXPECT_EQ(queue.push_many(values, 3), 0u);
  // The count is per value, not per call: the refused single push adds 1 and the refused block of
  // three adds 3, which makes 4.
  EXPECT_EQ(queue.dropped(), 4u);
  EXPECT_EQ(queue.pop_many(out, 8), 5u);
  EXPECT_EQ(std::vector<int>(out, out + 5), (std::vector<int>{3, 4, 5, 6, 7}));
  int one = 0;
  EXPECT_FALSE(queue.pop(one));
  EXPECT_TRUE(queue.push(42));
  EXPECT_TRUE(queue.pop(one));
  EXPECT_EQ(one, 42);
  // Seven values are offered to an empty ring of five, so 1 to 5 go in and 6 and 7 are refused: a
  // block is cut short, not turned away whole.
  EXPECT_EQ(queue.push_many(values, 7), 5u) << "what fits goes in, in order";
  EXPECT_EQ(queue.pop_many(out, 8), 5u);
  EXPECT_EQ(std::vector<int>(out, out + 5), (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST(SpscQueue, TwoThreadsKeepOrderAndAccountForEveryValue) {
  SpscQueue<uint32_t> queue(1000);
  constexpr uint32_t total = 200000;
  std::thread producer([&] {
    std::vector<uint32_t> block(64);
    for (uint32_t next = 0; next < total;) {
      uint32_t n = std::min<uint32_t>(64, total - next);
      std::iota(block.begin(), block.begin() + n, next);
      queue.push_many(block.data(), n);
      // Moves on by the full n even when push_many took fewer, so a refused value is not offered
      // again and shows up only in dropped().
      next += n;
    }
  });
  std::vector<uint32_t> received;
  std::vector<uint32_t> chunk(100);
  auto drain = [&] {
    size_t n = queue.pop_many(chunk.data(), chunk.size());
    received.insert(received.end(), chunk.begin(), chunk.begin() + n);
    return n;
  };
  while (received.size() + queue.dropped() < total) drain();
  producer.join();
  // After the join nothing more can be pushed, so draining until a call returns 0 empties the ring
  // for good.
  while (drain() > 0) {
  }
  EXPECT_EQ(received.size() + queue.dropped(), total);
  // is_sorted alone would let equal neighbours pass; together with adjacent_find the values must
  // strictly rise. Gaps are allowed, because dropped values leave them.
  EXPECT_TRUE(std::is_sorted(received.begin(), received.end()));
  EXPECT_EQ(std::adjacent_find(received.begin(), received.end()), received.end());
}

}  // namespace
}  // namespace korvane
