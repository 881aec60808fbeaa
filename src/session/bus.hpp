#pragma once

// The output fan-out of one terminal session: recent output kept as scrollback, and
// live chunks for every subscriber. A subscriber gets the scrollback and its live
// stream taken under one lock, so the two join with no gap and no overlap.
//
// Two kinds of subscriber. The monitor and the readers of scrollback take a broadcast
// receiver, which skips what it falls too far behind on and is told how much. An
// attached view must show every byte, so it gets a queue of its own instead, and flow
// control keeps that queue bounded: the view acknowledges what it has taken, and the
// terminal reader stops reading while any view holds more than the high watermark of
// unacknowledged bytes, until it is back under the low one. The program then waits in
// its write() instead of memory growing or output being dropped. A view that takes
// nothing for the stall time while it holds the reader is demoted: from then on it
// skips what arrives while it is over the high watermark (logged), until it has caught
// up to the low watermark again.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/channel.hpp"

namespace korvane {

// The bytes of one read from the terminal, shared by every receiver without copying.
using OutputChunk = std::shared_ptr<const std::string>;

inline constexpr size_t bus_capacity = 256;
inline constexpr size_t scrollback_limit = 1'500'000;
inline constexpr size_t scrollback_keep = 1'000'000;
// Chunks published with more to follow before the subscribers are woken regardless.
inline constexpr size_t bus_quiet_chunks = 32;
// The longest a chunk published with more to follow waits for its wake-up when nothing
// follows after all.
inline constexpr std::chrono::microseconds bus_quiet_hold{1000};

struct ViewLimits {
  // Unacknowledged bytes of one view at which the reader stops, and under which it
  // goes on again.
  uint64_t high_watermark = 4 << 20;
  uint64_t low_watermark = 2 << 20;
  // How long a view that holds the reader may take nothing before it is demoted.
  std::chrono::milliseconds stall{5000};
};

struct BusSubscription {
  std::string snapshot;
  BroadcastReceiver<OutputChunk> receiver;
};

class SessionBus;
struct ViewSubscription;

namespace detail {
struct ViewState;
}

// A view's way back to the bus; copies refer to the same view. Every call may come from
// any thread, and does nothing once the bus is gone.
class ViewLink {
 public:
  // The view has taken `bytes` more of what was sent to it, scrollback included.
  void taken(uint64_t bytes) const;
  // The view has gone: it holds the reader no longer and its queue closes.
  void gone() const;

 private:
  friend class SessionBus;
  friend ViewSubscription bus_subscribe_view(SessionBus& bus);
  std::weak_ptr<SessionBus> bus_;
  // Owned by the bus, so that the view's queue closes when the bus goes.
  std::weak_ptr<detail::ViewState> state_;
};

// The scrollback and every later chunk, none skipped. The scrollback counts as sent.
struct ViewSubscription {
  std::string snapshot;
  QueueReceiver<OutputChunk> receiver;
  ViewLink link;
};

// The most recent output, in a ring of bytes that grows up to `limit` as output comes:
// appending costs one copy, and keeping only the last bytes moves where the ring starts
// rather than the bytes.
class ByteTail {
 public:
  explicit ByteTail(size_t initial, size_t limit);
  size_t size() const { return size_; }
  void append(std::string_view bytes);
  // Keeps the last `count` bytes; `count` is at most size().
  void keep_last(size_t count);
  std::string copy() const;

 private:
  void grow(size_t needed);

  const size_t limit_;
  std::string ring_;
  size_t start_ = 0;
  size_t size_ = 0;
};

class SessionBus : public std::enable_shared_from_this<SessionBus> {
 public:
  explicit SessionBus(ViewLimits limits = {}, std::chrono::microseconds quiet_hold = bus_quiet_hold);

  uint64_t total() const;
  std::chrono::steady_clock::time_point last_output() const;
  // A copy of the scrollback, for readers that want no live chunks.
  std::string scrollback_copy() const;
  // Unacknowledged bytes of each attached view, in attach order.
  std::vector<uint64_t> view_backlogs() const;

 private:
  friend void bus_publish(SessionBus& bus, OutputChunk chunk, bool more_follows);
  friend void bus_wake(SessionBus& bus);
  friend BusSubscription bus_subscribe(SessionBus& bus);
  friend ViewSubscription bus_subscribe_view(SessionBus& bus);
  friend void bus_wait_for_room(SessionBus& bus);
  friend class ViewLink;

  friend class QuietWaker;

  void acknowledge(detail::ViewState& view, uint64_t bytes);
  void wake_locked();
  // For the waker: wakes the subscribers once output has paused for the hold time;
  // otherwise says when to look again.
  std::optional<std::chrono::steady_clock::time_point> wake_if_paused();
  void remove(detail::ViewState& view);

  // Guards every field below: publish appends and sends under it, subscribe takes the
  // receiver or queue and the copy under it, and the views' counts change under it.
  mutable std::mutex mutex_;
  ByteTail scrollback_;
  std::chrono::steady_clock::time_point last_output_;
  uint64_t total_ = 0;
  BroadcastSender<OutputChunk> sender_;
  const ViewLimits limits_;
  std::vector<std::shared_ptr<detail::ViewState>> views_;
  // Chunks sent since the subscribers were last woken.
  size_t quiet_ = 0;
  const std::chrono::microseconds quiet_hold_;
  bool watched_ = false;  // the waker looks at this bus
  // Signalled when a view stops holding the reader.
  std::condition_variable room_;
};

std::shared_ptr<SessionBus> bus_new(ViewLimits limits = {},
                                    std::chrono::microseconds quiet_hold = bus_quiet_hold);
// With `more_follows`, the publisher expects another chunk to follow at once: up to
// `bus_quiet_chunks` such chunks wake nobody, and the next chunk, `bus_wake`, or output
// pausing for the bus's hold time wakes the subscribers for all of them. A flood then
// costs one wake-up per several chunks, and a chunk published without, such as a
// keystroke's echo, is never held back.
void bus_publish(SessionBus& bus, OutputChunk chunk, bool more_follows = false);
void bus_wake(SessionBus& bus);
BusSubscription bus_subscribe(SessionBus& bus);
ViewSubscription bus_subscribe_view(SessionBus& bus);
// Returns once no view holds more than the high watermark, or has been demoted for
// taking nothing for the stall time. The terminal reader calls it before every read.
void bus_wait_for_room(SessionBus& bus);

}  // namespace korvane
