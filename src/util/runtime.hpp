#pragma once

// The async runtime: one Asio io_context run by a few worker threads, and a growing
// pool for blocking work.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include "util/result.hpp"

namespace korvane {

namespace asio = boost::asio;

// Threads for work that blocks. A job runs on an idle thread, else on a new thread
// while fewer than `max_threads` exist, else it waits in the queue. Idle threads end
// after `keep_alive`.
class BlockingPool {
 public:
  using Job = std::move_only_function<void()>;

  explicit BlockingPool(size_t max_threads, std::chrono::milliseconds keep_alive = std::chrono::seconds(10));
  // Drops queued jobs and waits until running jobs have finished and released
  // their captures.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  void submit(Job job);
  size_t thread_count() const;
  size_t queued() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The text of an exception that escaped a blocking job.
std::string describe_exception(std::exception_ptr error);

// The program's one async runtime.
class Runtime {
 public:
  explicit Runtime(size_t worker_threads = 2, size_t blocking_threads = 512);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::any_io_executor executor() { return io_.get_executor(); }
  BlockingPool& blocking() { return pool_; }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  // After io_: destroyed first, it waits for running jobs, which post to io_.
  BlockingPool pool_;
  std::vector<std::thread> workers_;
};

}  // namespace korvane
