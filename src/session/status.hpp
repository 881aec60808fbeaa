#pragma once

#include <cstdint>

namespace korvane {

// What a session's program is doing, in this numbering. The detector yields the first
// four; error and exited come only from the program's exit.
enum class SessionStatus : uint8_t {
  starting = 0,
  running = 1,
  awaiting_input = 2,
  awaiting_approval = 3,
  error = 4,
  exited = 5,
};

}  // namespace korvane
