#pragma once

// The live connections of one phone server. A server at its cap, or short of
// descriptors, makes room by closing the connection that has waited longest without
// progress, rather than turning the newcomer away: a crowd of idle strangers then
// cannot lock the real phone out, and cannot take the descriptors that sessions need.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace korvane {

class ConnectionRoster {
 public:
  using Clock = std::chrono::steady_clock;
  // Ends the connection; called from the thread that makes room, so it only posts.
  using Closer = std::function<void()>;

  // A connection's place in the roster; it leaves when the last holder lets go.
  class Entry {
   public:
    ~Entry();
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    // The connection moved bytes: it is no longer idle.
    void touch();
    // The connection is trusted (it showed the token): it is never closed to make room.
    void trust();

   private:
    friend class ConnectionRoster;
    struct State;
    Entry(std::shared_ptr<State> state, uint64_t id) : state_(std::move(state)), id_(id) {}
    std::shared_ptr<State> state_;
    uint64_t id_;
  };

  ConnectionRoster();

  std::shared_ptr<Entry> join(Closer close);
  // Connections that may be closed to make room.
  size_t evictable() const;
  // Closes the evictable connection with the oldest progress (its start when it has made
  // none); false when there is none.
  bool evict_oldest_idle();

  // For a connection just accepted: closes the oldest idle one when `cap` evictable
  // connections are open already, or when fewer than `reserve` descriptors are free.
  // False when the newcomer is to be turned away: room was needed and none could be
  // made, or fewer than half the reserve is free.
  bool make_room(size_t cap, size_t reserve);

 private:
  std::shared_ptr<Entry::State> state_;
};

}  // namespace korvane
