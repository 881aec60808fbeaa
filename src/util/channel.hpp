#pragma once

// Channels that Asio lacks: a broadcast channel that reports how far a slow receiver
// fell behind, and a multi-producer single-consumer queue (unbounded, or one slot with
// a blocking send for plain threads).
//
// Receivers are used from plain threads (blocking `recv`) and from coroutines. For
// coroutines, `async_wait` completes when the receiver has something to take (a value,
// a lag report, or the close) without taking it; `try_recv` then takes it. Waiting for
// readiness rather than for a value keeps a select over several sources from losing a
// value that completed at the same moment as another branch.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/append.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace korvane {

namespace asio = boost::asio;

namespace detail {

// One asynchronous wait parked on a channel. It completes once: woken by the channel,
// cancelled, or dropped when its io_context shuts down, whichever comes first.
//
// A sender on a plain thread may be posting the completion at the very moment the
// context shuts down. Shutting down therefore waits for a firing in progress to finish,
// and the executor is only ever touched under the wait's lock: the sender must be done
// with the context before the context is gone.
class ParkedWait {
 public:
  // Takes the result, and whether the handler may run on the calling thread: only when
  // that thread is a fresh job of the runtime, never a sender's own call.
  using Completion = std::move_only_function<void(boost::system::error_code, bool here)>;

  // `executor` is where the completion runs; it keeps the context's work count.
  ParkedWait(asio::any_io_executor executor, Completion completion)
      : pending_(Pending{std::move(executor), std::move(completion)}) {}

  // The context the completion will run in; null once it has completed or been dropped.
  // Only for comparing: the pointer may dangle as soon as the lock is released.
  const asio::execution_context* context() {
    std::lock_guard lock(mutex_);
    if (!pending_) return nullptr;
    return &asio::query(pending_->executor, asio::execution::context);
  }

  // Posts `job` to the completion's executor without completing; false when the wait
  // has completed or been dropped, and nothing was posted.
  template <class Job>
  bool post_beside(Job&& job) {
    std::lock_guard lock(mutex_);
    if (!pending_) return false;
    asio::post(pending_->executor, std::forward<Job>(job));
    return true;
  }

  void fire(boost::system::error_code ec, bool here = false) {
    std::unique_lock lock(mutex_);
    if (!pending_) return;
    {
      Pending p = std::move(*pending_);
      pending_.reset();
      firing_ = true;
      lock.unlock();
      p.completion(ec, here);
    }  // the executor copies are released here, while the context is still alive
    lock.lock();
    firing_ = false;
    fired_.notify_all();
  }
  // Destroys the handler without running it, as Asio does with its own operations
  // when their context shuts down.
  void drop() {
    std::unique_lock lock(mutex_);
    auto pending = std::exchange(pending_, std::nullopt);
    fired_.wait(lock, [&] { return !firing_; });
    lock.unlock();
  }

 private:
  struct Pending {
    asio::any_io_executor executor;
    Completion completion;
  };

  std::mutex mutex_;
  std::condition_variable fired_;
  bool firing_ = false;
  std::optional<Pending> pending_;
};

// Knows every wait parked for handlers of one execution context, so that shutting the
// context down destroys them; otherwise a channel woken later would post into a
// context that no longer exists, and the waiting coroutines would never be freed.
class ParkedWaitService : public asio::execution_context::service {
 public:
  using key_type = ParkedWaitService;
  static inline asio::execution_context::id id;

  explicit ParkedWaitService(asio::execution_context& context) : service(context) {}

  // False once the context has shut down: the wait must not be parked then.
  bool add(const std::shared_ptr<ParkedWait>& wait) {
    std::lock_guard lock(mutex_);
    if (shut_down_) return false;
    if (waits_.size() >= prune_at_) {
      std::erase_if(waits_, [](const auto& w) { return w.expired(); });
      prune_at_ = waits_.size() * 2 + 64;
    }
    waits_.push_back(wait);
    return true;
  }

  void shutdown() override {
    std::vector<std::weak_ptr<ParkedWait>> waits;
    {
      std::lock_guard lock(mutex_);
      shut_down_ = true;
      waits.swap(waits_);
    }
    for (auto& w : waits)
      if (auto wait = w.lock()) wait->drop();
  }

 private:
  std::mutex mutex_;
  std::vector<std::weak_ptr<ParkedWait>> waits_;
  size_t prune_at_ = 64;
  bool shut_down_ = false;
};

// Waits parked on one channel; guarded by the channel's own mutex.
class WaitList {
 public:
  uint64_t add(std::shared_ptr<ParkedWait> wait) {
    uint64_t id = next_id_++;
    parked_.emplace_back(id, std::move(wait));
    return id;
  }

  std::shared_ptr<ParkedWait> remove(uint64_t id) {
    for (auto it = parked_.begin(); it != parked_.end(); ++it) {
      if (it->first == id) {
        auto wait = std::move(it->second);
        parked_.erase(it);
        return wait;
      }
    }
    return nullptr;
  }

  std::vector<std::shared_ptr<ParkedWait>> take_all() {
    std::vector<std::shared_ptr<ParkedWait>> out;
    out.reserve(parked_.size());
    for (auto& p : parked_) out.push_back(std::move(p.second));
    parked_.clear();
    return out;
  }

 private:
  uint64_t next_id_ = 0;
  std::vector<std::pair<uint64_t, std::shared_ptr<ParkedWait>>> parked_;
};

inline void fire_all(const std::vector<std::shared_ptr<ParkedWait>>& waiters, bool here = false) {
  for (auto& w : waiters) w->fire(boost::system::error_code{}, here);
}

// Waking a waiter costs a wake-up of a runtime thread, and on a busy machine every
// wake-up costs the publisher time. Waiters of one context are therefore woken by one
// job posted there, which runs their handlers itself where their executors allow: one
// wake-up per send, however many wait.
inline void wake_all(std::vector<std::shared_ptr<ParkedWait>> waiters) {
  if (waiters.size() < 2) return fire_all(waiters);
  const asio::execution_context* first = nullptr;
  std::shared_ptr<ParkedWait> carrier;
  std::vector<std::shared_ptr<ParkedWait>> together, elsewhere;
  for (auto& w : waiters) {
    auto* context = w->context();
    if (!context) continue;  // completed or dropped already
    if (!first) {
      first = context;
      carrier = w;
    }
    (context == first ? together : elsewhere).push_back(std::move(w));
  }
  // The carrier's own executor takes the job, so the context cannot shut down under
  // the post; if the carrier went meanwhile, its context is going and each wait fires
  // (or finds itself dropped) on its own.
  if (carrier && !carrier->post_beside([together] { fire_all(together, true); })) fire_all(together);
  fire_all(elsewhere);
}

// Starts an asynchronous readiness wait on a channel state that has `mutex`, `waiters`
// and `ready(receiver)`. The handler runs on its own executor, never inline.
template <class State, class Key, class Token>
auto async_wait_ready(std::shared_ptr<State> state, Key key, Token&& token) {
  return asio::async_initiate<Token, void(boost::system::error_code)>(
      [state = std::move(state), key](auto handler) mutable {
        auto slot = asio::get_associated_cancellation_slot(handler);
        auto executor = asio::get_associated_executor(handler, asio::system_executor());
        auto& service = asio::use_service<ParkedWaitService>(asio::query(executor, asio::execution::context));
        asio::any_io_executor work = asio::prefer(executor, asio::execution::outstanding_work.tracked);
        auto wait = std::make_shared<ParkedWait>(work, [handler = std::move(handler), work, slot](
                                                           boost::system::error_code ec, bool here) mutable {
          auto run = [handler = std::move(handler), slot, ec]() mutable {
            if (slot.is_connected()) slot.clear();
            std::move(handler)(ec);
          };
          if (here)
            asio::dispatch(work, std::move(run));
          else
            asio::post(work, std::move(run));
        });
        std::unique_lock lock(state->mutex);
        if (state->ready(key)) {
          lock.unlock();
          wait->fire(boost::system::error_code{});
          return;
        }
        if (!service.add(wait)) {
          lock.unlock();
          wait->drop();
          return;
        }
        uint64_t id = state->waiters.add(wait);
        lock.unlock();
        if (slot.is_connected()) {
          std::weak_ptr<State> weak = state;
          slot.assign([weak, id](asio::cancellation_type) {
            auto s = weak.lock();
            if (!s) return;
            std::unique_lock l(s->mutex);
            auto parked = s->waiters.remove(id);
            l.unlock();
            if (parked) parked->fire(asio::error::operation_aborted);
          });
        }
      },
      token);
}

}  // namespace detail

// ---------------------------------------------------------------------------------------
// Broadcast: every receiver sees every value sent after it subscribed, in order. A
// receiver more than `capacity` values behind is told how many it missed and goes on
// with the oldest value still held. The channel closes when the last sender is gone;
// receivers first take what is left, then see the close.

template <class T>
struct BroadcastReceived {
  enum class Kind { value, lagged, closed, empty };
  Kind kind = Kind::empty;
  std::optional<T> value;
  uint64_t missed = 0;
};

template <class T>
class BroadcastSender;

template <class T>
class BroadcastReceiver;

namespace detail {

template <class T>
struct BroadcastState {
  explicit BroadcastState(size_t cap) : capacity(cap), ring(cap) {}

  bool ready(const uint64_t* next) const { return *next < head || senders == 0; }

  std::mutex mutex;
  std::condition_variable cv;
  WaitList waiters;
  const size_t capacity;
  std::vector<std::optional<T>> ring;
  uint64_t head = 0;  // sequence number of the next value sent
  size_t senders = 1;
  size_t receivers = 0;
};

}  // namespace detail

template <class T>
class BroadcastReceiver {
 public:
  using Received = BroadcastReceived<T>;
  using Kind = typename Received::Kind;

  BroadcastReceiver(BroadcastReceiver&& other) noexcept
      : state_(std::move(other.state_)), next_(other.next_) {}
  BroadcastReceiver& operator=(BroadcastReceiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
      next_ = other.next_;
    }
    return *this;
  }
  BroadcastReceiver(const BroadcastReceiver&) = delete;
  BroadcastReceiver& operator=(const BroadcastReceiver&) = delete;
  ~BroadcastReceiver() { release(); }

  // Takes the next value, a lag report or the close; `empty` when nothing is there yet.
  Received try_recv() {
    std::lock_guard lock(state_->mutex);
    return take_locked();
  }

  // Blocks until there is something to take. For plain threads only.
  Received recv() {
    std::unique_lock lock(state_->mutex);
    state_->cv.wait(lock, [&] { return state_->ready(&next_); });
    return take_locked();
  }

  // Completes with success once `try_recv` would not answer `empty`, or with
  // operation_aborted when cancelled.
  template <class Token>
  auto async_wait(Token&& token) {
    return detail::async_wait_ready(state_, static_cast<const uint64_t*>(&next_), std::forward<Token>(token));
  }

  // For a coroutine that has only this source to wait on.
  asio::awaitable<Received> next() {
    for (;;) {
      Received r = try_recv();
      if (r.kind != Kind::empty) co_return r;
      co_await async_wait(asio::use_awaitable);
    }
  }

 private:
  friend class BroadcastSender<T>;
  BroadcastReceiver(std::shared_ptr<detail::BroadcastState<T>> state, uint64_t next)
      : state_(std::move(state)), next_(next) {}

  Received take_locked() {
    auto& s = *state_;
    uint64_t& next = next_;
    Received r;
    if (next < s.head) {
      uint64_t oldest = s.head > s.capacity ? s.head - s.capacity : 0;
      if (next < oldest) {
        r.kind = Kind::lagged;
        r.missed = oldest - next;
        next = oldest;
        return r;
      }
      r.kind = Kind::value;
      r.value = s.ring[next % s.capacity];
      ++next;
      return r;
    }
    r.kind = s.senders == 0 ? Kind::closed : Kind::empty;
    return r;
  }

  void release() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    --state_->receivers;
  }

  std::shared_ptr<detail::BroadcastState<T>> state_;
  uint64_t next_ = 0;  // sequence number of the next value this receiver takes
};

template <class T>
class BroadcastSender {
 public:
  explicit BroadcastSender(size_t capacity) : state_(std::make_shared<detail::BroadcastState<T>>(capacity)) {}

  BroadcastSender(const BroadcastSender& other) : state_(other.state_) {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  BroadcastSender(BroadcastSender&& other) noexcept : state_(std::move(other.state_)) {}
  BroadcastSender& operator=(BroadcastSender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~BroadcastSender() {
    if (!state_) return;
    std::unique_lock lock(state_->mutex);
    if (--state_->senders != 0) return;
    auto waiters = state_->waiters.take_all();
    lock.unlock();
    state_->cv.notify_all();
    detail::wake_all(std::move(waiters));
  }

  // Never blocks. With no receiver the value is dropped, as nobody could read it.
  void send(T value) {
    std::unique_lock lock(state_->mutex);
    if (!store(std::move(value))) return;
    wake(std::move(lock));
  }

  // Sends without waking receivers that wait; the next `send` or `wake` wakes them. For
  // a sender that knows another value follows at once: waking a receiver costs the
  // sender a system call and a thread switch, so one wake-up serves several values.
  // Receivers that look take the value at once.
  void send_quietly(T value) {
    std::lock_guard lock(state_->mutex);
    store(std::move(value));
  }

  void wake() { wake(std::unique_lock(state_->mutex)); }

  // A receiver that sees every value sent from now on.
  BroadcastReceiver<T> subscribe() {
    std::lock_guard lock(state_->mutex);
    ++state_->receivers;
    return BroadcastReceiver<T>(state_, state_->head);
  }

 private:
  // Under the state's lock; false when there is no receiver.
  bool store(T value) {
    auto& s = *state_;
    if (s.receivers == 0) return false;
    s.ring[s.head % s.capacity] = std::move(value);
    ++s.head;
    return true;
  }

  void wake(std::unique_lock<std::mutex> lock) {
    auto waiters = state_->waiters.take_all();
    lock.unlock();
    state_->cv.notify_all();
    detail::wake_all(std::move(waiters));
  }

  std::shared_ptr<detail::BroadcastState<T>> state_;
};

// ---------------------------------------------------------------------------------------
// Multi-producer, single-consumer queue. Unbounded, or bounded (one slot for the exit
// report) with a blocking send for threads outside the runtime. The receiver takes what
// is queued, then sees the close once every sender is gone.

template <class T>
struct QueueReceived {
  enum class Kind { value, closed, empty };
  Kind kind = Kind::empty;
  std::optional<T> value;
};

template <class T>
class QueueSender;
template <class T>
class QueueReceiver;
template <class T>
std::pair<QueueSender<T>, QueueReceiver<T>> make_queue(size_t capacity);

namespace detail {

template <class T>
struct QueueState {
  explicit QueueState(size_t cap) : capacity(cap) {}

  bool ready(std::nullptr_t) const { return !items.empty() || senders == 0; }

  std::mutex mutex;
  std::condition_variable cv;  // receivers wait for items, blocking senders for room
  WaitList waiters;
  const size_t capacity;
  std::deque<T> items;
  size_t senders = 1;
  bool receiver_alive = true;
};

}  // namespace detail

template <class T>
class QueueReceiver {
 public:
  using Received = QueueReceived<T>;
  using Kind = typename Received::Kind;

  QueueReceiver(QueueReceiver&&) noexcept = default;
  QueueReceiver& operator=(QueueReceiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~QueueReceiver() { release(); }

  Received try_recv() {
    std::unique_lock lock(state_->mutex);
    return take_locked(lock);
  }

  // Blocks; nothing when the queue is closed and empty. For plain threads only.
  std::optional<T> recv() {
    std::unique_lock lock(state_->mutex);
    state_->cv.wait(lock, [&] { return state_->ready(nullptr); });
    return take_locked(lock).value;
  }

  template <class Token>
  auto async_wait(Token&& token) {
    return detail::async_wait_ready(state_, nullptr, std::forward<Token>(token));
  }

  // Nothing once the queue is closed and empty.
  asio::awaitable<std::optional<T>> next() {
    for (;;) {
      Received r = try_recv();
      if (r.kind == Kind::value) co_return std::move(r.value);
      if (r.kind == Kind::closed) co_return std::nullopt;
      co_await async_wait(asio::use_awaitable);
    }
  }

 private:
  template <class U>
  friend std::pair<QueueSender<U>, QueueReceiver<U>> make_queue(size_t);
  explicit QueueReceiver(std::shared_ptr<detail::QueueState<T>> state) : state_(std::move(state)) {}

  Received take_locked(std::unique_lock<std::mutex>& lock) {
    auto& s = *state_;
    Received r;
    if (!s.items.empty()) {
      r.kind = Kind::value;
      r.value = std::move(s.items.front());
      s.items.pop_front();
      lock.unlock();
      s.cv.notify_all();  // room for a blocked sender
      return r;
    }
    r.kind = s.senders == 0 ? Kind::closed : Kind::empty;
    return r;
  }

  void release() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      state_->items.clear();
    }
    state_->cv.notify_all();
    state_.reset();
  }

  std::shared_ptr<detail::QueueState<T>> state_;
};

template <class T>
class QueueSender {
 public:
  QueueSender(const QueueSender& other) : state_(other.state_) {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  QueueSender(QueueSender&& other) noexcept : state_(std::move(other.state_)) {}
  QueueSender& operator=(QueueSender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~QueueSender() {
    if (!state_) return;
    std::unique_lock lock(state_->mutex);
    if (--state_->senders != 0) return;
    auto waiters = state_->waiters.take_all();
    lock.unlock();
    state_->cv.notify_all();
    detail::wake_all(std::move(waiters));
  }

  // Never blocks; false when the receiver is gone or the queue is full.
  bool send(T value) {
    std::unique_lock lock(state_->mutex);
    auto& s = *state_;
    if (!s.receiver_alive || s.items.size() >= s.capacity) return false;
    s.items.push_back(std::move(value));
    return deliver(lock);
  }

  // As `send`, without waking the receiver if it waits; the next `send` or `wake` does.
  bool send_quietly(T value) {
    std::lock_guard lock(state_->mutex);
    auto& s = *state_;
    if (!s.receiver_alive || s.items.size() >= s.capacity) return false;
    s.items.push_back(std::move(value));
    return true;
  }

  void wake() {
    std::unique_lock lock(state_->mutex);
    deliver(lock);
  }

  // Waits for room; false when the receiver is gone. For threads outside the runtime.
  bool blocking_send(T value) {
    std::unique_lock lock(state_->mutex);
    auto& s = *state_;
    s.cv.wait(lock, [&] { return !s.receiver_alive || s.items.size() < s.capacity; });
    if (!s.receiver_alive) return false;
    s.items.push_back(std::move(value));
    return deliver(lock);
  }

 private:
  template <class U>
  friend std::pair<QueueSender<U>, QueueReceiver<U>> make_queue(size_t);
  explicit QueueSender(std::shared_ptr<detail::QueueState<T>> state) : state_(std::move(state)) {}

  bool deliver(std::unique_lock<std::mutex>& lock) {
    auto waiters = state_->waiters.take_all();
    lock.unlock();
    state_->cv.notify_all();
    detail::wake_all(std::move(waiters));
    return true;
  }

  std::shared_ptr<detail::QueueState<T>> state_;
};

template <class T>
std::pair<QueueSender<T>, QueueReceiver<T>> make_queue(size_t capacity) {
  auto state = std::make_shared<detail::QueueState<T>>(capacity);
  return {QueueSender<T>(state), QueueReceiver<T>(state)};
}

template <class T>
std::pair<QueueSender<T>, QueueReceiver<T>> make_unbounded() {
  return make_queue<T>(std::numeric_limits<size_t>::max());
}

template <class T>
std::pair<QueueSender<T>, QueueReceiver<T>> make_one_slot() {
  return make_queue<T>(1);
}

}  // namespace korvane
