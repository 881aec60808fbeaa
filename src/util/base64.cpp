/*
 * Converts bytes to base64 text and back, using two look-up tables computed at compile time from
 * one alphabet. Encoding handles 3 bytes as two 12-bit halves and pads the remainder. Decoding
 * checks symbols first, then length and padding, and the bits under the padding last, so the
 * earliest failing check decides the message.
 */
#include "util/base64.hpp"

#include <array>
#include <bit>
#include <cstdint>

namespace korvane {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two output characters per 12 input bits: one table look-up covers half of a group.
constexpr std::array<uint16_t, 4096> make_pairs() {
  std::array<uint16_t, 4096> pairs{};
  for (unsigned i = 0; i < 4096; ++i) {
    // For i = 1234 the upper six bits are 19 and the lower six are 18, giving "TS".
    auto first = static_cast<unsigned char>(kAlphabet[i >> 6]);
    auto second = static_cast<unsigned char>(kAlphabet[i & 63]);
    // Stored so that a little- or big-endian copy of the two bytes puts `first` first.
    if constexpr (std::endian::native == std::endian::little)
      pairs[i] = static_cast<uint16_t>(first | second << 8);
    else
      pairs[i] = static_cast<uint16_t>(first << 8 | second);
  }
  return pairs;
}
constexpr auto kPairs = make_pairs();

constexpr std::array<int8_t, 256> make_values() {
  std::array<int8_t, 256> values{};
  // Marks bytes outside the alphabet. "=" is one of them, so padding in the middle of a text is
  // reported as an invalid symbol.
  values.fill(-1);
  for (int i = 0; i < 64; ++i) values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return values;
}
constexpr auto kValues = make_values();

std::string symbol_error(std::string_view text, size_t offset) {
  return "Invalid symbol " + std::to_string(static_cast<unsigned char>(text[offset])) + ", offset " +
         std::to_string(offset) + ".";
}

}  // namespace

void base64_encode_into(std::string_view bytes, char* out) {
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t whole = bytes.size() / 3 * 3;
  for (size_t i = 0; i < whole; i += 3) {
    // "Man" gives 0x4d616e; its halves 0x4d6 and 0x16e look up "TW" and "Fu".
    uint32_t group = uint32_t{in[i]} << 16 | uint32_t{in[i + 1]} << 8 | in[i + 2];
    uint16_t high = kPairs[group >> 12];
    uint16_t low = kPairs[group & 0xfff];
    // Copied bytewise because the output pointer need not be aligned for uint16_t.
    __builtin_memcpy(out, &high, 2);
    __builtin_memcpy(out + 2, &low, 2);
    out += 4;
  }
  size_t rest = bytes.size() - whole;
  if (rest == 0) return;
  // A lone "M" gives 0x4d0000 and so "TQ==".
  uint32_t group = uint32_t{in[whole]} << 16 | (rest == 2 ? uint32_t{in[whole + 1]} << 8 : 0);
  out[0] = kAlphabet[group >> 18];
  out[1] = kAlphabet[group >> 12 & 63];
  out[2] = rest == 2 ? kAlphabet[group >> 6 & 63] : '=';
  out[3] = '=';
}

std::string base64_encode(std::string_view bytes) {
  std::string out(base64_encoded_size(bytes.size()), '\0');
  base64_encode_into(bytes, out.data());
  return out;
}

Result<std::string> base64_decode(std::string_view text) {
  size_t padding = 0;
  // Counts at most two trailing "="; a third stays in the body and fails the symbol check.
  if (!text.empty() && text.back() == '=') padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  size_t body = text.size() - padding;
  for (size_t i = 0; i < body; ++i)
    if (kValues[static_cast<unsigned char>(text[i])] < 0) return fail(symbol_error(text, i));
  if (text.size() % 4 != 0) return fail("Invalid input length: " + std::to_string(text.size()));
  if (padding > 0 && body % 4 < 2) return fail("Invalid padding");
  std::string out;
  // Whole groups give 3 bytes, and a tail adds at most 2.
  out.reserve(body / 4 * 3 + 2);
  size_t i = 0;
  for (; i + 4 <= body; i += 4) {
    uint32_t group = 0;
    for (size_t k = 0; k < 4; ++k)
      group = group << 6 | static_cast<uint32_t>(kValues[static_cast<unsigned char>(text[i + k])]);
    out.push_back(static_cast<char>(group >> 16));
    out.push_back(static_cast<char>(group >> 8));
    out.push_back(static_cast<char>(group));
  }
  size_t tail = body - i;  // 0, 2 or 3 symbols before the padding
  if (tail > 0) {
    uint32_t group = 0;
    for (size_t k = 0; k < tail; ++k)
      group = group << 6 | static_cast<uint32_t>(kValues[static_cast<unsigned char>(text[i + k])]);
    // Moves the tail to the top of the 24 bits, as if zero symbols followed. "TQ==" becomes
    // 0x4d0000 and decodes to "M"; "TR==" becomes 0x4d1000, whose leftover bit is refused at
    // offset 1.
    group <<= 6 * (4 - tail);
    // Bits under the padding must be zero, or two texts would decode to the same bytes.
    uint32_t unused = tail == 2 ? (group & 0xffff) : (group & 0xff);
    if (unused != 0)
      return fail("Invalid last symbol " + std::to_string(static_cast<unsigned char>(text[i + tail - 1])) +
                  ", offset " + std::to_string(i + tail - 1) + ".");
    out.push_back(static_cast<char>(group >> 16));
    if (tail == 3) out.push_back(static_cast<char>(group >> 8));
  }
  return out;
}

}  // namespace korvane
