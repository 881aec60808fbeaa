#include "phone/connection_roster.hpp"

#include "platform/net.hpp"

namespace korvane {

struct ConnectionRoster::Entry::State {
  struct Slot {
    Clock::time_point progress;
    bool evictable = true;
    Closer close;
  };
  std::mutex lock;  // guards slots and next_id
  std::map<uint64_t, Slot> slots;
  uint64_t next_id = 0;
};

ConnectionRoster::ConnectionRoster() : state_(std::make_shared<Entry::State>()) {}

ConnectionRoster::Entry::~Entry() {
  std::lock_guard guard(state_->lock);
  state_->slots.erase(id_);
}

void ConnectionRoster::Entry::touch() {
  std::lock_guard guard(state_->lock);
  if (auto it = state_->slots.find(id_); it != state_->slots.end()) it->second.progress = Clock::now();
}

void ConnectionRoster::Entry::trust() {
  std::lock_guard guard(state_->lock);
  if (auto it = state_->slots.find(id_); it != state_->slots.end()) it->second.evictable = false;
}

std::shared_ptr<ConnectionRoster::Entry> ConnectionRoster::join(Closer close) {
  std::lock_guard guard(state_->lock);
  uint64_t id = state_->next_id++;
  state_->slots.emplace(id, Entry::State::Slot{Clock::now(), true, std::move(close)});
  return std::shared_ptr<Entry>(new Entry(state_, id));
}

size_t ConnectionRoster::evictable() const {
  std::lock_guard guard(state_->lock);
  size_t count = 0;
  for (const auto& [id, slot] : state_->slots) count += slot.evictable ? 1 : 0;
  return count;
}

bool ConnectionRoster::evict_oldest_idle() {
  Closer close;
  {
    std::lock_guard guard(state_->lock);
    Entry::State::Slot* oldest = nullptr;
    for (auto& [id, slot] : state_->slots)
      if (slot.evictable && (oldest == nullptr || slot.progress < oldest->progress)) oldest = &slot;
    if (oldest == nullptr) return false;
    // Closing takes a moment: it is not picked twice meanwhile.
    oldest->evictable = false;
    close = std::move(oldest->close);
  }
  if (close) close();
  return true;
}

bool ConnectionRoster::make_room(size_t cap, size_t reserve) {
  if (evictable() >= cap && !evict_oldest_idle()) return false;
  size_t open = open_descriptor_count();
  size_t limit = descriptor_limit();
  if (open == SIZE_MAX || open + reserve > limit) {
    bool evicted = evict_oldest_idle();
    // The one evicted closes a moment later, on its own strand: the newcomer comes in
    // only while half the reserve is still free, so a crowd never eats into that half.
    if (!evicted || open == SIZE_MAX || open + reserve / 2 > limit) return false;
  }
  return true;
}

}  // namespace korvane
