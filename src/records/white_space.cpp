/*
 * Trims from either end one whole UTF-8 sequence at a time, returning views into the caller's
 * bytes, which must outlive them.
 */
#include "records/white_space.hpp"

#include "platform/line_reader.hpp"
#include "util/utf8.hpp"

namespace korvane {

std::string_view trim_white_space_start(std::string_view text) {
  while (!text.empty()) {
    size_t length = utf8_sequence_length(text, 0);
    if (length == 0 || !is_blank(text.substr(0, length))) break;
    text.remove_prefix(length);
  }
  return text;
}

std::string_view trim_white_space_end(std::string_view text) {
  while (!text.empty()) {
    // Steps back over continuation bytes to the lead byte: for a final U+3000 (E3 80 80) start
    // moves from the last byte back two.
    size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::string_view last = text.substr(start);
    if (utf8_sequence_length(last, 0) != last.size() || !is_blank(last)) break;
    text.remove_suffix(last.size());
  }
  return text;
}

std::string_view trim_white_space(std::string_view text) {
  return trim_white_space_end(trim_white_space_start(text));
}

}  // namespace korvane
