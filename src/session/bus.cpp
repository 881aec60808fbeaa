#include "session/bus.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

#include "util/log.hpp"
#include "util/threads.hpp"

namespace korvane {

using Clock = std::chrono::steady_clock;

namespace detail {

// One attached view; every field is guarded by its bus's lock.
struct ViewState {
  explicit ViewState(QueueSender<OutputChunk> queue) : sender(std::move(queue)) {}

  std::optional<QueueSender<OutputChunk>> sender;  // none once the view has gone
  uint64_t unacknowledged = 0;
  // The last acknowledgement, or when the view last got bytes while it had none
  // outstanding: the start of the time it may take nothing.
  Clock::time_point waiting_since;
  bool full = false;   // over the high watermark and not yet back under the low one
  bool lossy = false;  // demoted after a stall and not yet caught up
  uint64_t skipped_chunks = 0;
  uint64_t skipped_bytes = 0;
};

}  // namespace detail

namespace {

void log_view(std::string_view text) { log_line("[korvane]", "terminal view: " + std::string(text)); }

std::string skipped_text(const detail::ViewState& view) {
  return std::to_string(view.skipped_chunks) + " chunks (" + std::to_string(view.skipped_bytes) +
         " bytes) of output skipped";
}

}  // namespace

ByteTail::ByteTail(size_t initial, size_t limit) : limit_(limit), ring_(initial, '\0') {}

void ByteTail::grow(size_t needed) {
  std::string larger(std::min(limit_, std::max(needed, ring_.size() * 2)), '\0');
  std::string held = copy();
  std::memcpy(larger.data(), held.data(), held.size());
  ring_ = std::move(larger);
  start_ = 0;
}

void ByteTail::append(std::string_view bytes) {
  if (size_ + bytes.size() > ring_.size() && ring_.size() < limit_) grow(size_ + bytes.size());
  const size_t capacity = ring_.size();
  if (bytes.size() >= capacity) {
    std::memcpy(ring_.data(), bytes.data() + bytes.size() - capacity, capacity);
    start_ = 0;
    size_ = capacity;
    return;
  }
  size_t end = (start_ + size_) % capacity;
  size_t first = std::min(bytes.size(), capacity - end);
  std::memcpy(ring_.data() + end, bytes.data(), first);
  std::memcpy(ring_.data(), bytes.data() + first, bytes.size() - first);
  size_ += bytes.size();
  if (size_ > capacity) keep_last(capacity);
}

void ByteTail::keep_last(size_t count) {
  if (ring_.empty()) return;
  start_ = (start_ + size_ - count) % ring_.size();
  size_ = count;
}

std::string ByteTail::copy() const {
  std::string out(size_, '\0');
  size_t first = std::min(size_, ring_.size() - start_);
  std::memcpy(out.data(), ring_.data() + start_, first);
  std::memcpy(out.data() + first, ring_.data(), size_ - first);
  return out;
}

// Wakes the subscribers of buses whose output paused with chunks published quietly.
// One thread for the process: it looks at the buses it watches once per hold time
// while any has output coming, and sleeps otherwise. Publishing costs the terminal
// reader no system call for it but when a bus starts being watched.
class QuietWaker {
 public:
  // The process's waker; none when no thread could be started for it.
  static QuietWaker* get() {
    // Never destroyed: its thread may run until the process ends.
    static QuietWaker* waker = [] {
      auto* w = new QuietWaker;
      if (start_detached([w] { w->run(); })) return w;
      log_line("[korvane]", "terminal output: no waker thread; every chunk wakes its readers");
      delete w;
      return static_cast<QuietWaker*>(nullptr);
    }();
    return waker;
  }

  void watch(std::weak_ptr<SessionBus> bus, Clock::time_point due) {
    std::lock_guard lock(mutex_);
    watched_.push_back(std::move(bus));
    if (due < next_) {
      next_ = due;
      changed_.notify_one();
    }
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      while (Clock::now() < next_) {
        if (next_ == Clock::time_point::max())
          changed_.wait(lock);
        else
          changed_.wait_until(lock, next_);
      }
      auto buses = watched_;
      next_ = Clock::time_point::max();
      lock.unlock();
      std::vector<std::weak_ptr<SessionBus>> still;
      auto next = Clock::time_point::max();
      for (auto& weak : buses) {
        auto bus = weak.lock();
        if (!bus) continue;
        if (auto due = bus->wake_if_paused()) {
          still.push_back(weak);
          next = std::min(next, *due);
        }
      }
      lock.lock();
      // Buses added meanwhile stay watched, and their due times stand in `next_`.
      still.insert(still.end(), watched_.begin() + static_cast<std::ptrdiff_t>(buses.size()), watched_.end());
      watched_ = std::move(still);
      next_ = std::min(next_, next);
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::weak_ptr<SessionBus>> watched_;
  Clock::time_point next_ = Clock::time_point::max();  // when to look next
};

SessionBus::SessionBus(ViewLimits limits, std::chrono::microseconds quiet_hold)
    : scrollback_(65'536, scrollback_limit),
      last_output_(Clock::now()),
      sender_(bus_capacity),
      limits_(limits),
      quiet_hold_(quiet_hold) {}

std::shared_ptr<SessionBus> bus_new(ViewLimits limits, std::chrono::microseconds quiet_hold) {
  return std::make_shared<SessionBus>(limits, quiet_hold);
}

std::optional<Clock::time_point> SessionBus::wake_if_paused() {
  std::lock_guard lock(mutex_);
  auto due = last_output_ + quiet_hold_;
  if (Clock::now() < due) return due;
  wake_locked();
  watched_ = false;
  return std::nullopt;
}

void bus_publish(SessionBus& bus, OutputChunk chunk, bool more_follows) {
  std::lock_guard lock(bus.mutex_);
  if (more_follows && !bus.watched_) {
    // Held chunks need someone to wake their readers should nothing follow.
    auto* waker = QuietWaker::get();
    if (auto self = bus.weak_from_this(); waker && !self.expired()) {
      waker->watch(std::move(self), Clock::now() + bus.quiet_hold_);
      bus.watched_ = true;
    }
  }
  const bool quiet = more_follows && bus.watched_ && bus.quiet_ < bus_quiet_chunks;
  bus.quiet_ = quiet ? bus.quiet_ + 1 : 0;
  const uint64_t size = chunk->size();
  uint64_t room = std::numeric_limits<uint64_t>::max() - bus.total_;
  bus.total_ += size < room ? size : room;
  bus.last_output_ = Clock::now();
  // Past the limit the ring loses its oldest bytes, which the cut drops anyway.
  bool cut = bus.scrollback_.size() + size > scrollback_limit;
  bus.scrollback_.append(*chunk);
  if (cut) bus.scrollback_.keep_last(scrollback_keep);
  for (auto& view : bus.views_) {
    if (view->lossy && view->unacknowledged >= bus.limits_.high_watermark) {
      ++view->skipped_chunks;
      view->skipped_bytes += size;
      continue;
    }
    if (view->unacknowledged == 0) view->waiting_since = bus.last_output_;
    view->unacknowledged += size;
    if (!view->lossy && view->unacknowledged > bus.limits_.high_watermark) view->full = true;
    if (quiet)
      view->sender->send_quietly(chunk);
    else
      view->sender->send(chunk);
  }
  if (quiet)
    bus.sender_.send_quietly(std::move(chunk));
  else
    bus.sender_.send(std::move(chunk));
}

void SessionBus::wake_locked() {
  if (quiet_ == 0) return;
  quiet_ = 0;
  for (auto& view : views_) view->sender->wake();
  sender_.wake();
}

void bus_wake(SessionBus& bus) {
  std::lock_guard lock(bus.mutex_);
  bus.wake_locked();
}

std::string SessionBus::scrollback_copy() const {
  std::lock_guard lock(mutex_);
  return scrollback_.copy();
}

BusSubscription bus_subscribe(SessionBus& bus) {
  std::lock_guard lock(bus.mutex_);
  auto receiver = bus.sender_.subscribe();
  return BusSubscription{bus.scrollback_.copy(), std::move(receiver)};
}

ViewSubscription bus_subscribe_view(SessionBus& bus) {
  auto [sender, receiver] = make_unbounded<OutputChunk>();
  auto view = std::make_shared<detail::ViewState>(std::move(sender));
  ViewLink link;
  link.bus_ = bus.weak_from_this();
  link.state_ = view;
  std::lock_guard lock(bus.mutex_);
  view->unacknowledged = bus.scrollback_.size();
  view->waiting_since = Clock::now();
  bus.views_.push_back(std::move(view));
  return ViewSubscription{bus.scrollback_.copy(), std::move(receiver), std::move(link)};
}

void bus_wait_for_room(SessionBus& bus) {
  std::unique_lock lock(bus.mutex_);
  for (;;) {
    auto now = Clock::now();
    std::optional<Clock::time_point> wake;
    for (auto& view : bus.views_) {
      if (!view->full) continue;
      auto deadline = view->waiting_since + bus.limits_.stall;
      if (now < deadline) {
        wake = std::min(wake.value_or(deadline), deadline);
        continue;
      }
      view->full = false;
      view->lossy = true;
      log_view("took nothing for " + std::to_string(bus.limits_.stall.count()) +
               " ms; it now skips output while it is behind");
    }
    if (!wake) return;
    // Nobody may wait for chunks already sent while the reader waits for a view.
    bus.wake_locked();
    bus.room_.wait_until(lock, *wake);
  }
}

void SessionBus::acknowledge(detail::ViewState& view, uint64_t bytes) {
  std::lock_guard lock(mutex_);
  view.unacknowledged -= std::min(bytes, view.unacknowledged);
  view.waiting_since = Clock::now();
  if (view.unacknowledged > limits_.low_watermark) return;
  if (view.full) {
    view.full = false;
    room_.notify_all();
  }
  if (view.lossy) {
    view.lossy = false;
    log_view("caught up; " + skipped_text(view));
    view.skipped_chunks = view.skipped_bytes = 0;
  }
}

void SessionBus::remove(detail::ViewState& view) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(views_.begin(), views_.end(), [&](auto& v) { return v.get() == &view; });
  if (it == views_.end()) return;
  if (view.skipped_chunks > 0) log_view("closed; " + skipped_text(view));
  view.sender.reset();  // the view's queue closes once its forwarder has taken the rest
  views_.erase(it);
  room_.notify_all();
}

void ViewLink::taken(uint64_t bytes) const {
  auto bus = bus_.lock();
  auto state = state_.lock();
  if (bus && state) bus->acknowledge(*state, bytes);
}

void ViewLink::gone() const {
  auto bus = bus_.lock();
  auto state = state_.lock();
  if (bus && state) bus->remove(*state);
}

uint64_t SessionBus::total() const {
  std::lock_guard lock(mutex_);
  return total_;
}

std::chrono::steady_clock::time_point SessionBus::last_output() const {
  std::lock_guard lock(mutex_);
  return last_output_;
}

std::vector<uint64_t> SessionBus::view_backlogs() const {
  std::lock_guard lock(mutex_);
  std::vector<uint64_t> out;
  for (const auto& view : views_) out.push_back(view->unacknowledged);
  return out;
}

}  // namespace korvane
