/*
 * Two kinds of helper live here. Some work byte by byte and know only ASCII; the white space ones
 * step through the text with `utf8_sequence_length`, decode a sequence only after that call has
 * accepted it, and test the code point. A byte that starts no valid sequence therefore counts as
 * ordinary text. The `trim_white_space` functions answer views into the caller's text, which must
 * outlive them, while `trim`, `ascii_lower`, `collapse_white_space` and `debug_quoted` build new
 * strings.
 */
#include "util/text.hpp"

#include <charconv>

#include <cstdio>

#include "util/utf8.hpp"

namespace korvane {

namespace {

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The Unicode White_Space property.
bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The code point of the well-formed sequence of `length` bytes at `i`.
char32_t decode_at(std::string_view text, size_t i, size_t length) {
  // Going through `unsigned char` keeps bytes of 0x80 and above from being sign-extended into huge
  // values. The bytes E3 80 80, for example, give 0x3000.
  auto byte = [&](size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(text[i + k])); };
  // `length` must be a nonzero answer of `utf8_sequence_length`; a 0 would land in the default
  // case and read four bytes.
  switch (length) {
    case 1: return byte(0);
    case 2: return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
    case 3: return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    default:
      return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
  }
}

}  // namespace

std::string trim(std::string_view text) {
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

std::optional<uint64_t> parse_decimal(std::string_view digits) {
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // `from_chars` stops at the first byte it cannot use, so the test of `end` is what refuses
  // "12x". It takes no sign for an unsigned value, and leading zeros pass: "007" gives 7.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_blank(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    size_t length = utf8_sequence_length(text, i);
    if (length == 0 || !is_unicode_white_space(decode_at(text, i, length))) return false;
    i += length;
  }
  return true;
}

std::string collapse_white_space(std::string_view text) {
  std::string out;
  bool pending_blank = false;
  for (size_t i = 0; i < text.size();) {
    size_t length = utf8_sequence_length(text, i);
    if (length != 0 && is_unicode_white_space(decode_at(text, i, length))) {
      // White space is only remembered here and written before the next word, so leading and
      // trailing runs leave nothing: "  a \t b " becomes "a b".
      pending_blank = !out.empty();
      i += length;
      continue;
    }
    if (pending_blank) out += ' ';
    pending_blank = false;
    // An invalid byte is copied alone, so the scan can pick up a valid sequence right after it.
    size_t take = length == 0 ? 1 : length;
    out.append(text.substr(i, take));
    i += take;
  }
  return out;
}

std::string_view trim_white_space_start(std::string_view text) {
  while (!text.empty()) {
    size_t length = utf8_sequence_length(text, 0);
    if (length == 0 || !is_unicode_white_space(decode_at(text, 0, length))) break;
    text.remove_prefix(length);
  }
  return text;
}

std::string_view trim_white_space_end(std::string_view text) {
  while (!text.empty()) {
    // Steps back over continuation bytes to the byte that may lead the last sequence.
    size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    size_t length = utf8_sequence_length(text, start);
    // The sequence must reach exactly to the end of the text. In "a" followed by a stray 0x80, the
    // walk stops at "a" with length 1 where 2 bytes remain, so the trim ends. A length of 0 never
    // matches either, which keeps `decode_at` from seeing it.
    if (length != text.size() - start || !is_unicode_white_space(decode_at(text, start, length))) break;
    text.remove_suffix(length);
  }
  return text;
}

std::string_view trim_white_space(std::string_view text) {
  return trim_white_space_end(trim_white_space_start(text));
}

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // The C1 controls, U+0080 to U+009F, are escaped like the C0 ones.
    if (c == 0xC2 && i + 1 < text.size()) {
      unsigned char next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        char buffer[12];
        std::snprintf(buffer, sizeof buffer, "\\u{%x}", next);
        out += buffer;
        ++i;
        continue;
      }
    }
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buffer[12];
          std::snprintf(buffer, sizeof buffer, "\\u{%x}", c);
          out += buffer;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace korvane
