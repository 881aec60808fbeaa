#pragma once

// Starting a thread that nobody joins, with the system's refusal as an error text
// instead of an exception.

#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "util/result.hpp"

namespace korvane {

// Runs fn(args...) on a detached thread of its own. When the system cannot start one,
// nothing runs and the arguments are released here.
template <class Fn, class... Args>
Status start_detached(Fn&& fn, Args&&... args) {
  try {
    std::thread(std::forward<Fn>(fn), std::forward<Args>(args)...).detach();
  } catch (const std::system_error& error) {
    return fail(std::string("cannot start a thread: ") + error.what());
  }
  return {};
}

}  // namespace korvane
