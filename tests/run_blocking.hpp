#pragma once

// A blocking job awaited from a coroutine, for the tests of the runtime.

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "util/result.hpp"
#include "util/runtime.hpp"

namespace korvane::testing {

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
                     fn = std::optional<Fn>(std::move(fn))]() mutable {
          Result<R> result = fail(std::string());
          try {
            if constexpr (std::is_void_v<R>) {
              (*fn)();
              result = Result<R>();
            } else {
              result = Result<R>((*fn)());
            }
          } catch (...) {
            result = fail(describe_exception(std::current_exception()));
          }
          // The captures go before the waiter resumes, and the work guard travels with
          // the completion: nothing of the job is left on this thread to outlive it.
          fn.reset();
          auto ex = work.get_executor();
          asio::post(ex, [handler = std::move(handler), result = std::move(result),
                          work = std::move(work)]() mutable { std::move(handler)(std::move(result)); });
        });
      },
      asio::use_awaitable, std::move(fn));
}

}  // namespace korvane::testing
