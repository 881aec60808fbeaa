/*
 * Draws random bytes from the kernel, turns them into tokens and version-4 UUIDs, and reads,
 * writes, checks and hashes these. Parsing picks a layout by the length of the text and leaves the
 * digits to one shared loop. A refused text is examined a second time only to word the error, so a
 * successful parse builds no message. Nothing here keeps state between calls.
 */
#include "util/ids.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "util/text.hpp"

namespace korvane {

void fill_random(void* data, size_t size) {
  auto* p = static_cast<uint8_t*>(data);
  while (size > 0) {
    // getrandom may be interrupted or return fewer bytes than asked, so the loop continues from
    // where the last call stopped.
    ssize_t n = ::getrandom(p, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::abort();
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
}

std::string random_token() {
  static constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // 62 does not divide 256: bytes of 248 and above are drawn again so that
  // every character is equally likely.
  std::string token;
  token.reserve(32);
  // Twice the bytes needed, so a second draw is rare even though about 1 byte in 32 is thrown
  // away.
  uint8_t buffer[64];
  while (token.size() < 32) {
    fill_random(buffer, sizeof buffer);
    for (uint8_t b : buffer) {
      // If these 8 values were kept, A to H would have 5 chances in 256 and the other characters
      // 4.
      if (b >= 248) continue;
      token.push_back(alphabet[b % 62]);
      if (token.size() == 32) break;
    }
  }
  return token;
}

Uuid Uuid::new_v4() {
  Uuid id;
  fill_random(id.bytes.data(), id.bytes.size());
  // The high half of byte 6 becomes the version, so 0xAB turns into 0x4B; the top two bits of byte
  // 8 become binary 10, so 0xFF turns into 0xBF. The other 122 bits stay random.
  id.bytes[6] = static_cast<uint8_t>((id.bytes[6] & 0x0f) | 0x40);
  id.bytes[8] = static_cast<uint8_t>((id.bytes[8] & 0x3f) | 0x80);
  return id;
}

namespace {

constexpr std::string_view urn_prefix = "urn:uuid:";

// Whether the text begins with "urn:uuid:" in any case.
bool has_urn_prefix(std::string_view text) {
  return text.size() >= urn_prefix.size() && ascii_lower(text.substr(0, urn_prefix.size())) == urn_prefix;
}

// Reads 16 pairs of hex digits, with hyphens required before bytes 4, 6, 8 and 10, which puts them
// at text positions 8, 13, 18 and 23. The text must be used up exactly: 32 characters without
// hyphens, 36 with them.
std::optional<Uuid> parse_digits(std::string_view text, bool hyphenated) {
  Uuid id;
  size_t pos = 0;
  for (size_t i = 0; i < 16; ++i) {
    if (hyphenated && (i == 4 || i == 6 || i == 8 || i == 10)) {
      if (pos >= text.size() || text[pos] != '-') return std::nullopt;
      ++pos;
    }
    if (pos + 2 > text.size()) return std::nullopt;
    int hi = hex_digit_value(text[pos]);
    int lo = hex_digit_value(text[pos + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    id.bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
    pos += 2;
  }
  if (pos != text.size()) return std::nullopt;
  return id;
}

}  // namespace

// Only the hyphenated form may stand in braces (36 + 2) or after the URN prefix (9 + 36).
std::optional<Uuid> Uuid::parse(std::string_view text) {
  if (text.size() == 32) return parse_digits(text, false);
  if (text.size() == 36) return parse_digits(text, true);
  if (text.size() == 38 && text.front() == '{' && text.back() == '}')
    return parse_digits(text.substr(1, 36), true);
  if (text.size() == 45) {
    if (!has_urn_prefix(text)) return std::nullopt;
    return parse_digits(text.substr(urn_prefix.size()), true);
  }
  return std::nullopt;
}

std::string Uuid::to_string() const {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 0x0f]);
  }
  return out;
}

Status read_uuid_text(JsonValue&& value, Uuid& out) {
  if (value.kind() != JsonValue::Kind::string) return json_invalid_type(value, "a UUID string");
  auto id = Uuid::parse(value.string());
  if (!id) return fail("UUID parsing failed: " + uuid_failure_reason(value.string()));
  out = *id;
  return {};
}

// Meant for a text that Uuid::parse has refused; it does not test whether the text is valid.
// Faults are looked for in a fixed order: a wrong character, then the length, the number of groups
// and the size of each group.
std::string uuid_failure_reason(std::string_view text) {
  // Counts what was stripped from the front, so that positions refer to the caller's text: in
  // "{12g" with a closing brace, the g is reported at 4.
  size_t offset = 0;
  std::string_view body = text;
  if (has_urn_prefix(body)) {
    body.remove_prefix(urn_prefix.size());
    offset = urn_prefix.size();
  }
  if (offset == 0 && body.size() >= 2 && body.front() == '{' && body.back() == '}') {
    body = body.substr(1, body.size() - 2);
    offset = 1;
  }
  for (size_t i = 0; i < body.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(body[i]);
    if (hex_digit_value(static_cast<char>(c)) < 0 && c != '-') {
      // A byte of a multi-byte character is shown by its position only.
      std::string found = c < 0x80 ? std::string(1, static_cast<char>(c)) : "non-ASCII byte";
      return "invalid character: expected a hex digit or `-`, found `" + found + "` at " +
             std::to_string(offset + i + 1);
    }
  }
  if (body.find('-') == std::string_view::npos)
    return "invalid length: expected 32 hex digits, found " + std::to_string(body.size());
  std::vector<std::string_view> groups;
  size_t start = 0;
  for (;;) {
    size_t dash = body.find('-', start);
    // Two hyphens in a row give an empty group, so the count is one more than the number of
    // hyphens.
    groups.push_back(body.substr(start, dash == std::string_view::npos ? dash : dash - start));
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  if (groups.size() != 5) return "invalid group count: expected 5, found " + std::to_string(groups.size());
  static constexpr size_t lengths[] = {8, 4, 4, 4, 12};
  for (size_t g = 0; g < 5; ++g)
    if (groups[g].size() != lengths[g])
      return "invalid group length in group " + std::to_string(g + 1) + ": expected " +
             std::to_string(lengths[g]) + ", found " + std::to_string(groups[g].size());
  return "invalid format";
}

bool token_matches(std::string_view seen, std::string_view expected) {
  // Bits are only ever added to this, so unequal lengths cannot be cancelled by the loop.
  unsigned char difference = seen.size() == expected.size() ? 0 : 1;
  for (size_t i = 0; i < expected.size(); ++i) {
    unsigned char a = i < seen.size() ? static_cast<unsigned char>(seen[i]) : 0;
    difference |= static_cast<unsigned char>(a ^ static_cast<unsigned char>(expected[i]));
  }
  return difference == 0;
}

}  // namespace korvane

size_t std::hash<korvane::Uuid>::operator()(const korvane::Uuid& id) const noexcept {
  // Ids are random already; the registry map seeds its own order per process anyway.
  uint64_t a, b;
  // Without the multiplication, ids whose two halves are equal would all hash to 0.
  std::memcpy(&a, id.bytes.data(), 8);
  std::memcpy(&b, id.bytes.data() + 8, 8);
  return static_cast<size_t>(a ^ (b * 0x9e3779b97f4a7c15ULL));
}
