#pragma once

// A bounded ring of values between exactly one producer thread and one consumer
// thread, without locks: the audio callbacks exchange samples through it. The storage
// is allocated once, at construction; push and pop never allocate or block. A push
// into a full ring drops the value and counts it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace korvane {

template <class T>
class SpscQueue {
 public:
  explicit SpscQueue(size_t capacity)
      : slots_(capacity + 1), storage_(std::make_unique<T[]>(capacity + 1)) {}
  SpscQueue(const SpscQueue&) = delete;
  SpscQueue& operator=(const SpscQueue&) = delete;

  size_t capacity() const { return slots_ - 1; }

  // Producer side. False, and one more drop counted, when the ring is full.
  bool push(T value) noexcept {
    size_t tail = tail_.load(std::memory_order_relaxed);
    size_t next = tail + 1 == slots_ ? 0 : tail + 1;
    if (next == head_.load(std::memory_order_acquire)) {
      dropped_.fetch_add(1, std::memory_order_relaxed);
      return false;
    }
    storage_[tail] = value;
    tail_.store(next, std::memory_order_release);
    return true;
  }

  // Consumer side. False when the ring is empty.
  bool pop(T& out) noexcept {
    size_t head = head_.load(std::memory_order_relaxed);
    if (head == tail_.load(std::memory_order_acquire)) return false;
    out = storage_[head];
    head_.store(head + 1 == slots_ ? 0 : head + 1, std::memory_order_release);
    return true;
  }

  // Consumer side: up to `max` values into `out`; answers how many.
  size_t pop_many(T* out, size_t max) noexcept {
    size_t head = head_.load(std::memory_order_relaxed);
    size_t tail = tail_.load(std::memory_order_acquire);
    size_t taken = 0;
    while (taken < max && head != tail) {
      out[taken++] = storage_[head];
      head = head + 1 == slots_ ? 0 : head + 1;
    }
    head_.store(head, std::memory_order_release);
    return taken;
  }

  // Values dropped by pushes into a full ring since construction.
  uint64_t dropped() const noexcept { return dropped_.load(std::memory_order_relaxed); }

 private:
  const size_t slots_;
  std::unique_ptr<T[]> storage_;
  alignas(64) std::atomic<size_t> head_{0};
  alignas(64) std::atomic<size_t> tail_{0};
  alignas(64) std::atomic<uint64_t> dropped_{0};
};

}  // namespace korvane
