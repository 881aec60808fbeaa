#pragma once

// Base64 with the standard alphabet of RFC 4648 ("+", "/") and "=" padding.

#include <cstddef>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace korvane {

// Characters that `size` bytes encode to, padding included.
constexpr size_t base64_encoded_size(size_t size) { return (size + 2) / 3 * 4; }

// Encodes `bytes` into `out`, which has room for base64_encoded_size(bytes.size()).
// Feeding a long input in pieces whose sizes are multiples of 3 gives the same text as
// one call.
void base64_encode_into(std::string_view bytes, char* out);

std::string base64_encode(std::string_view bytes);

// Strict decoding: only the alphabet, a length that is a multiple of 4, padding only at
// the end and only where it belongs, and zero bits under the padding. No white space.
Result<std::string> base64_decode(std::string_view text);

}  // namespace korvane
