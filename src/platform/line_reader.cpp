/*
 * Splits a byte stream into lines over one buffer. Each pass looks for a line feed in the bytes
 * not yet searched, hands out a line or another outcome if it can, and otherwise reads one more
 * chunk. start_ and scanned_ carry the position from call to call.
 */
#include "platform/line_reader.hpp"

#include <unistd.h>

#include <cerrno>

#include "util/utf8.hpp"

namespace korvane {

LineReader::Line LineReader::read_line_trimmed() {
  for (;;) {
    size_t newline = buffer_.find('\n', start_ + scanned_);
    if (skipping_ || (newline == std::string::npos && buffer_.size() - start_ > max_line_) ||
        (newline != std::string::npos && newline - start_ > max_line_)) {
      // The rest of an overlong line is dropped as it comes.
      skipping_ = newline == std::string::npos && !eof_;
      // With no line feed in sight the buffered bytes are dropped and reading goes on, so TooLong
      // comes once for the line, at its line feed or at the end of the stream.
      if (newline == std::string::npos) {
        buffer_.clear();
        start_ = scanned_ = 0;
        if (eof_) return TooLong{};
      } else {
        start_ = newline + 1;
        scanned_ = 0;
        return TooLong{};
      }
    }
    if (newline != std::string::npos || (eof_ && start_ < buffer_.size())) {
      bool ended = newline != std::string::npos;
      size_t end = ended ? newline : buffer_.size();
      std::string line;
      if (start_ == 0 && end > buffer_size) {
        // A long line takes the buffer itself rather than a copy of it; what follows
        // the line moves to a fresh buffer.
        std::string rest = buffer_.substr(ended ? end + 1 : end);
        line = std::move(buffer_);
        line.resize(end);
        buffer_ = std::move(rest);
        start_ = 0;
      } else {
        line = buffer_.substr(start_, end - start_);
        start_ = ended ? newline + 1 : buffer_.size();
      }
      scanned_ = 0;
      if (!is_valid_utf8(line)) return ReadError{};
      if (ended && !line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    if (eof_) return End{};
    // All that is left was searched: after 8,192 bytes without a line feed scanned_ is 8192, and
    // the next search starts there.
    scanned_ = buffer_.size() - start_;
    if (start_ > 0) {
      buffer_.erase(0, start_);
      start_ = 0;
    }
    size_t old = buffer_.size();
    buffer_.resize(old + buffer_size);
    ssize_t n = ::read(fd_, buffer_.data() + old, buffer_size);
    buffer_.resize(old + (n > 0 ? static_cast<size_t>(n) : 0));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ReadError{};
    if (n == 0) eof_ = true;
  }
}

}  // namespace korvane
