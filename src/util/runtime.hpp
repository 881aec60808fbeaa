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

  explicit BlockingPool(size_t max_threads,
                        std::chrono::milliseconds keep_alive = std::chrono::seconds(10));
  // Lets running jobs finish on their own threads; queued jobs are dropped.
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

// Runs `fn` on the pool and completes on the waiting coroutine's executor with its
// value, or with the text of an exception it threw. Not a coroutine itself: g++ 12
// destroys a coroutine's by-value parameter twice when a lambda in a co_await
// expression captures it by move, so `fn` travels as an argument of the initiation.
// g++ 12 also destroys a temporary with captures twice when it stands in the co_await
// expression itself: name the job first, then `co_await run_blocking(pool, std::move(job))`.
template <class Fn, class R = std::invoke_result_t<Fn&>>
asio::awaitable<Result<R>> run_blocking(BlockingPool& pool, Fn fn) {
  return asio::async_initiate<decltype(asio::use_awaitable), void(Result<R>)>(
      [&pool](auto handler, Fn fn) {
        auto work = asio::make_work_guard(asio::get_associated_executor(handler));
        pool.submit([handler = std::move(handler), work = std::move(work),
                     fn = std::move(fn)]() mutable {
          Result<R> result = fail(std::string());
          try {
            if constexpr (std::is_void_v<R>) {
              fn();
              result = Result<R>();
            } else {
              result = Result<R>(fn());
            }
          } catch (...) {
            result = fail(describe_exception(std::current_exception()));
          }
          auto ex = work.get_executor();
          asio::post(ex, [handler = std::move(handler), result = std::move(result)]() mutable {
            std::move(handler)(std::move(result));
          });
        });
      },
      asio::use_awaitable, std::move(fn));
}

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
  BlockingPool pool_;
  std::vector<std::thread> workers_;
};

}  // namespace korvane
