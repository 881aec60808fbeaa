#include "session/bus.hpp"

#include <cstring>
#include <limits>

namespace korvane {

SessionBus::SessionBus()
    : last_output_(std::chrono::steady_clock::now()), sender_(bus_capacity) {
  scrollback_.reserve(65'536);
}

std::shared_ptr<SessionBus> bus_new() { return std::make_shared<SessionBus>(); }

void bus_publish(SessionBus& bus, OutputChunk chunk) {
  std::lock_guard lock(bus.mutex_);
  uint64_t room = std::numeric_limits<uint64_t>::max() - bus.total_;
  bus.total_ += chunk->size() < room ? chunk->size() : room;
  bus.last_output_ = std::chrono::steady_clock::now();
  bus.scrollback_.append(*chunk);
  if (bus.scrollback_.size() > scrollback_limit) {
    // Cut by bytes, compacting in place with one move.
    size_t drop = bus.scrollback_.size() - scrollback_keep;
    std::memmove(bus.scrollback_.data(), bus.scrollback_.data() + drop, scrollback_keep);
    bus.scrollback_.resize(scrollback_keep);
  }
  bus.sender_.send(std::move(chunk));
}

BusSubscription bus_subscribe(SessionBus& bus) {
  std::lock_guard lock(bus.mutex_);
  auto receiver = bus.sender_.subscribe();
  return BusSubscription{bus.scrollback_, std::move(receiver)};
}

uint64_t SessionBus::total() const {
  std::lock_guard lock(mutex_);
  return total_;
}

std::chrono::steady_clock::time_point SessionBus::last_output() const {
  std::lock_guard lock(mutex_);
  return last_output_;
}

}  // namespace korvane
