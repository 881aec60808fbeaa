#pragma once

// A bounded ring of values between exactly one producer thread and one consumer
// thread, without locks: the audio callbacks exchange samples through it. The storage
// is allocated once, at construction; push and pop never allocate or block. A push
// into a full ring drops the value and counts it.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace korvane {

template <class T>
class SpscQueue {
 public:
  explicit SpscQueue(size_t capacity) : slots_(capacity + 1), storage_(std::make_unique<T[]>(capacity + 1)) {}
  SpscQueue(const SpscQueue&) = delete;
  SpscQueue& operator=(const SpscQueue&) = delete;

  size_t capacity() const { return slots_ - 1; }

  // Producer side. False, and one more drop counted, when the ring is full.
  bool push(T value) noexcept {
    size_t tail = tail_.load(std::memory_order_relaxed);
    size_t next = tail + 1 == slots_ ? 0 : tail + 1;
    if (next == head_seen_) {
      head_seen_ = head_.load(std::memory_order_acquire);
      if (next == head_seen_) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return false;
      }
    }
    storage_[tail] = value;
    tail_.store(next, std::memory_order_release);
    return true;
  }

  // Producer side: as many of the values as fit, in order, published at once; the rest
  // are dropped and counted. Answers how many went in.
  size_t push_many(const T* values, size_t count) noexcept {
    size_t tail = tail_.load(std::memory_order_relaxed);
    if (room(tail) < count) head_seen_ = head_.load(std::memory_order_acquire);
    size_t n = std::min(count, room(tail));
    size_t first = std::min(n, slots_ - tail);
    std::copy(values, values + first, storage_.get() + tail);
    std::copy(values + first, values + n, storage_.get());
    tail_.store((tail + n) % slots_, std::memory_order_release);
    if (n < count) dropped_.fetch_add(count - n, std::memory_order_relaxed);
    return n;
  }

  // Consumer side. False when the ring is empty.
  bool pop(T& out) noexcept {
    size_t head = head_.load(std::memory_order_relaxed);
    if (head == tail_seen_) {
      tail_seen_ = tail_.load(std::memory_order_acquire);
      if (head == tail_seen_) return false;
    }
    out = storage_[head];
    head_.store(head + 1 == slots_ ? 0 : head + 1, std::memory_order_release);
    return true;
  }

  // Consumer side: up to `max` values into `out`; answers how many.
  size_t pop_many(T* out, size_t max) noexcept {
    size_t head = head_.load(std::memory_order_relaxed);
    size_t tail = tail_seen_ = tail_.load(std::memory_order_acquire);
    size_t n = std::min(max, (tail + slots_ - head) % slots_);
    size_t first = std::min(n, slots_ - head);
    std::copy(storage_.get() + head, storage_.get() + head + first, out);
    std::copy(storage_.get(), storage_.get() + (n - first), out + first);
    head_.store((head + n) % slots_, std::memory_order_release);
    return n;
  }

  // Values dropped by pushes into a full ring since construction.
  uint64_t dropped() const noexcept { return dropped_.load(std::memory_order_relaxed); }

 private:
  // Free slots after `tail` as the producer last saw the consumer.
  size_t room(size_t tail) const noexcept { return (head_seen_ + slots_ - tail - 1) % slots_; }

  const size_t slots_;
  std::unique_ptr<T[]> storage_;
  // Each side keeps the other's index as it last read it and reads the shared one again
  // only when that copy says full or empty, so the two cores rarely share a cache line.
  alignas(64) std::atomic<size_t> head_{0};
  size_t tail_seen_ = 0;  // the consumer's copy
  alignas(64) std::atomic<size_t> tail_{0};
  size_t head_seen_ = 0;  // the producer's copy
  alignas(64) std::atomic<uint64_t> dropped_{0};
};

}  // namespace korvane
