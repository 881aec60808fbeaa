#include "util/log.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace korvane {

void log_line(std::string_view prefix, std::string_view text) {
  std::string line;
  line.reserve(prefix.size() + text.size() + 2);
  line.append(prefix).append(" ").append(text).append("\n");
  // One write per line, so lines from several threads never interleave.
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace korvane
