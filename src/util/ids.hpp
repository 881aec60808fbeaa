#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/json_reader.hpp"
#include "util/result.hpp"

namespace korvane {

// 32 characters from A-Z, a-z and 0-9, drawn from the kernel's cryptographic source.
std::string random_token();

// Whether a presented token is the expected one. The whole of both texts is always
// compared, so the time taken tells nothing of where they differ.
bool token_matches(std::string_view seen, std::string_view expected);

// A UUID as 16 bytes. Session ids are random version-4 UUIDs; they are written in
// lower-case hyphenated form and compared as bytes, never as text.
struct Uuid {
  std::array<uint8_t, 16> bytes{};

  static Uuid new_v4();
  // Accepts the hyphenated form, the 32-digit simple form, the braced form and the
  // "urn:uuid:" form, in either letter case.
  static std::optional<Uuid> parse(std::string_view text);
  std::string to_string() const;

  friend bool operator==(const Uuid&, const Uuid&) = default;
  friend auto operator<=>(const Uuid&, const Uuid&) = default;
};

// Fills the buffer from getrandom; aborts if the kernel cannot give randomness,
// since every caller needs it for tokens or ids.
void fill_random(void* data, size_t size);

// A session id argument: a JSON string that parses as a UUID, else "UUID parsing
// failed: " and why the text is not one.
Status read_uuid_text(JsonValue&& value, Uuid& out);
std::string uuid_failure_reason(std::string_view text);
// The same reader, for record members and other arguments read by type.
inline Status decode_json(JsonValue&& value, Uuid& out) { return read_uuid_text(std::move(value), out); }

}  // namespace korvane

template <>
struct std::hash<korvane::Uuid> {
  size_t operator()(const korvane::Uuid& id) const noexcept;
};
