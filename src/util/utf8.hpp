#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvane {

// Length of the well-formed UTF-8 sequence at `i` (no overlongs, surrogates or values
// above U+10FFFF), or 0 when the bytes there are not one.
size_t utf8_sequence_length(std::string_view text, size_t i);

bool is_valid_utf8(std::string_view text);

// The text with every ill-formed byte replaced by U+FFFD.
std::string replace_invalid_utf8(std::string_view text);

}  // namespace korvane
