#pragma once

// The output fan-out of one terminal session: recent output kept as scrollback, and
// live chunks broadcast to every subscriber. A subscriber gets the scrollback and a
// receiver taken under one lock, so the two join with no gap and no overlap.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "util/channel.hpp"

namespace korvane {

// The bytes of one read from the terminal, shared by every receiver without copying.
using OutputChunk = std::shared_ptr<const std::string>;

inline constexpr size_t bus_capacity = 256;
inline constexpr size_t scrollback_limit = 1'500'000;
inline constexpr size_t scrollback_keep = 1'000'000;

struct BusSubscription {
  std::string snapshot;
  BroadcastReceiver<OutputChunk> receiver;
};

class SessionBus {
 public:
  SessionBus();

  uint64_t total() const;
  std::chrono::steady_clock::time_point last_output() const;

 private:
  friend void bus_publish(SessionBus& bus, OutputChunk chunk);
  friend BusSubscription bus_subscribe(SessionBus& bus);

  // Guards all four fields: publish appends and sends under it, subscribe takes
  // the receiver and the copy under it.
  mutable std::mutex mutex_;
  std::string scrollback_;
  std::chrono::steady_clock::time_point last_output_;
  uint64_t total_ = 0;
  BroadcastSender<OutputChunk> sender_;
};

std::shared_ptr<SessionBus> bus_new();
void bus_publish(SessionBus& bus, OutputChunk chunk);
BusSubscription bus_subscribe(SessionBus& bus);

}  // namespace korvane
