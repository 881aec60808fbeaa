#pragma once

#include <chrono>
#include <cstdint>

namespace korvane {

// Milliseconds since the Unix epoch by the system clock; 0 before the epoch.
inline int64_t now_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return ms < 0 ? 0 : static_cast<int64_t>(ms);
}

}  // namespace korvane
