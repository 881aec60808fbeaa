#include "platform/line_reader.hpp"

#include <unistd.h>

#include <cerrno>

#include "util/utf8.hpp"

namespace korvane {

LineReader::Line LineReader::read_line_trimmed() {
  for (;;) {
    size_t newline = buffer_.find('\n', start_ + scanned_);
    if (newline != std::string::npos || (eof_ && start_ < buffer_.size())) {
      bool ended = newline != std::string::npos;
      size_t end = ended ? newline : buffer_.size();
      std::string line = buffer_.substr(start_, end - start_);
      start_ = ended ? newline + 1 : buffer_.size();
      scanned_ = 0;
      if (!is_valid_utf8(line)) return ReadError{};
      if (ended && !line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    if (eof_) return End{};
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

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

}  // namespace

bool is_blank(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    size_t length = utf8_sequence_length(text, i);
    if (length == 0) return false;
    auto byte = [&](size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(text[i + k])); };
    char32_t c = length == 1   ? byte(0)
                 : length == 2 ? ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F)
                 : length == 3 ? ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F)
                               : ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) |
                                     ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
    if (!is_white_space(c)) return false;
    i += length;
  }
  return true;
}

}  // namespace korvane
