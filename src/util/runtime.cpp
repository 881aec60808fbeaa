#include "util/runtime.hpp"

#include <stdexcept>
#include <system_error>

namespace korvane {

struct BlockingPool::State {
  std::mutex mutex;
  std::condition_variable cv;
  std::condition_variable ended;  // a thread left after shutdown
  std::deque<Job> queue;
  size_t max_threads = 0;
  std::chrono::milliseconds keep_alive{};
  size_t threads = 0;
  size_t idle = 0;
  bool shutdown = false;
};

namespace {

void pool_worker(std::shared_ptr<BlockingPool::State> state, BlockingPool::Job first) {
  first();
  first = nullptr;
  std::unique_lock lock(state->mutex);
  for (;;) {
    ++state->idle;
    bool woke =
        state->cv.wait_for(lock, state->keep_alive, [&] { return state->shutdown || !state->queue.empty(); });
    --state->idle;
    if (state->shutdown || !woke) break;
    BlockingPool::Job job = std::move(state->queue.front());
    state->queue.pop_front();
    lock.unlock();
    job();
    job = nullptr;
    lock.lock();
  }
  // The job and its captures are gone by now: the pool's destructor may return.
  if (--state->threads == 0 && state->shutdown) state->ended.notify_all();
}

}  // namespace

BlockingPool::BlockingPool(size_t max_threads, std::chrono::milliseconds keep_alive)
    : state_(std::make_shared<State>()) {
  state_->max_threads = max_threads == 0 ? 1 : max_threads;
  state_->keep_alive = keep_alive;
}

BlockingPool::~BlockingPool() {
  std::deque<Job> dropped;
  std::unique_lock lock(state_->mutex);
  state_->shutdown = true;
  dropped.swap(state_->queue);
  lock.unlock();
  state_->cv.notify_all();
  // Dropped jobs may complete their waiters as cancelled; not under the pool's lock.
  dropped.clear();
  // A running job's captures and completion may name what its owner is about to
  // free (the io_context of its waiter, above all): they must be gone first.
  lock.lock();
  state_->ended.wait(lock, [&] { return state_->threads == 0; });
}

void BlockingPool::submit(Job job) {
  std::unique_lock lock(state_->mutex);
  if (state_->shutdown) return;
  // Idle threads that are not yet spoken for by queued jobs take the new one.
  if (state_->idle > state_->queue.size() || state_->threads >= state_->max_threads) {
    state_->queue.push_back(std::move(job));
    lock.unlock();
    state_->cv.notify_one();
    return;
  }
  ++state_->threads;
  lock.unlock();
  try {
    std::thread(pool_worker, state_, std::move(job)).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the job waits for one that exists, or is lost with none.
    lock.lock();
    --state_->threads;
  }
}

size_t BlockingPool::thread_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->threads;
}

size_t BlockingPool::queued() const {
  std::lock_guard lock(state_->mutex);
  return state_->queue.size();
}

std::string describe_exception(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

Runtime::Runtime(size_t worker_threads, size_t blocking_threads)
    : guard_(io_.get_executor()), pool_(blocking_threads) {
  if (worker_threads == 0) worker_threads = 1;
  for (size_t i = 0; i < worker_threads; ++i) workers_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() {
  guard_.reset();
  io_.stop();
  for (auto& t : workers_) t.join();
}

}  // namespace korvane
