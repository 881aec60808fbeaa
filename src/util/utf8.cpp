/*
 * One strict decoder, `utf8_sequence_length`, decides what is well formed; the other two functions
 * walk a text by its answers, stopping at or replacing what it refuses.
 */
#include "util/utf8.hpp"

#include <algorithm>
#include <cstdint>

namespace korvane {

size_t utf8_sequence_length(std::string_view s, size_t i) {
  // `i` must be below the text's size, as this byte is read unchecked.
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return 1;
  size_t len;
  uint32_t cp;
  // C0 and C1 could only begin overlong forms, so two-byte leads start at C2 and need no range
  // check later.
  if (b >= 0xc2 && b <= 0xdf) {
    len = 2;
    cp = b & 0x1f;
  } else if (b >= 0xe0 && b <= 0xef) {
    len = 3;
    cp = b & 0x0f;
  } else if (b >= 0xf0 && b <= 0xf4) {
    len = 4;
    cp = b & 0x07;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xc0) != 0x80) return 0;
    cp = cp << 6 | (c & 0x3f);
  }
  // E0 80 80 decodes to 0 and is refused as overlong; ED A0 80 decodes to 0xD800, a surrogate.
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10ffff)) ||
      (cp >= 0xd800 && cp <= 0xdfff))
    return 0;
  return len;
}

bool is_valid_utf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    size_t len = utf8_sequence_length(text, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string replace_invalid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t len = utf8_sequence_length(text, i);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      // Moves on by one byte, so a cut-off E2 82 becomes two replacement characters.
      ++i;
    } else {
      out.append(text.substr(i, len));
      i += len;
    }
  }
  return out;
}

}  // namespace korvane
