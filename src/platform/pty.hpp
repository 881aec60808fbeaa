#pragma once

// Pseudo terminals on Linux, standing in for the system's pseudo console.

#include <cstdint>

#include "platform/fd.hpp"
#include "util/result.hpp"

namespace korvane {

struct PtyPair {
  Fd master;
  Fd slave;
};

// Opens a pseudo terminal of the given size; both sides are close-on-exec.
Result<PtyPair> open_pty(uint16_t rows, uint16_t cols);

Status resize_pty(int master, uint16_t rows, uint16_t cols);

// A second descriptor of the same terminal side, close-on-exec.
Result<Fd> duplicate_fd(int fd);

}  // namespace korvane
