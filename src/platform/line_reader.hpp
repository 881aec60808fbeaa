#pragma once

// Reading text lines from a pipe or standard input.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "platform/fd.hpp"

namespace korvane {

// Reads a descriptor through an 8,192-byte buffer, one line at a time. Does not own
// the descriptor; the caller keeps it open while reading.
class LineReader {
 public:
  static constexpr size_t buffer_size = 8192;
  struct End {};
  struct ReadError {};
  struct TooLong {};
  using Line = std::variant<std::string, End, ReadError, TooLong>;

  // Lines longer than `max_line` bytes are passed over without being held.
  explicit LineReader(int fd, size_t max_line = SIZE_MAX) : fd_(fd), max_line_(max_line) {}

  // The bytes up to the next "\n" (or the end of the stream) without that "\n" and one
  // "\r" before it; End when nothing is left. A line that is not valid UTF-8 is
  // dropped and reported as ReadError, as is a failed read; one longer than the limit
  // is read past and reported as TooLong.
  Line read_line_trimmed();

 private:
  int fd_;
  size_t max_line_;
  bool skipping_ = false;  // inside a line longer than max_line_
  std::string buffer_;
  size_t start_ = 0;    // first byte of the line being read
  size_t scanned_ = 0;  // bytes from start_ known to hold no "\n"
  bool eof_ = false;
};

}  // namespace korvane
