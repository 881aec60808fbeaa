/*
 * Decodes command arguments from JSON into bounds, string maps and UUIDs, and explains why a text
 * is not a UUID. The decoders check the JSON kind before touching the value and return a failed
 * Status that the caller passes on. uuid_failure_reason runs after Uuid::parse has refused the
 * text, so it looks for the first fault and does not judge validity itself.
 */
#include "command_args.hpp"

#include <cctype>
#include <vector>

namespace korvane {

Status decode_json(JsonValue&& value, Bounds& out) {
  return decode_struct_into(std::move(value), "Bounds", out);
}

Status decode_json(JsonValue&& value, StringMap& out) {
  if (value.kind() != JsonValue::Kind::object) return json_invalid_type(value, "a map");
  out.clear();
  for (auto& member : value.object()) {
    std::string text;
    // A value that fails to decode ends the call, and out then holds just the entries before it.
    if (auto status = decode_json(std::move(member.value), text); !status) return status;
    // A repeated name keeps its last value, as a map does.
    out.insert_or_assign(std::move(member.key), std::move(text));
  }
  return {};
}

Status read_uuid_text(JsonValue&& value, Uuid& out) {
  if (value.kind() != JsonValue::Kind::string) return json_invalid_type(value, "a UUID string");
  auto id = Uuid::parse(value.string());
  if (!id) return fail("UUID parsing failed: " + uuid_failure_reason(value.string()));
  out = *id;
  return {};
}

std::string uuid_failure_reason(std::string_view text) {
  size_t offset = 0;
  std::string_view body = text;
  static constexpr std::string_view urn = "urn:uuid:";
  if (body.size() >= urn.size()) {
    bool is_urn = true;
    for (size_t i = 0; i < urn.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(body[i])) != urn[i]) is_urn = false;
    if (is_urn) {
      body.remove_prefix(urn.size());
      offset = urn.size();
    }
  }
  // The offset counts the stripped prefix, so that reported positions are 1-based in the text as
  // given: in "{12g}" the g has index 2 in the body and is reported at 2 + 1 + 1 = 4.
  if (offset == 0 && body.size() >= 2 && body.front() == '{' && body.back() == '}') {
    body = body.substr(1, body.size() - 2);
    offset = 1;
  }
  for (size_t i = 0; i < body.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(body[i]);
    if (!std::isxdigit(c) && c != '-') {
      // A byte of a multi-byte character is shown by its position only.
      std::string found = c < 0x80 ? std::string(1, static_cast<char>(c)) : "non-ASCII byte";
      return "invalid character: expected a hex digit or `-`, found `" + found + "` at " +
             std::to_string(offset + i + 1);
    }
  }
  if (body.find('-') == std::string_view::npos)
    return "invalid length: expected 32 hex digits, found " + std::to_string(body.size());
  // Empty groups are kept, so "12-" counts as two groups, "12" and "".
  std::vector<std::string_view> groups;
  size_t start = 0;
  for (;;) {
    size_t dash = body.find('-', start);
    groups.push_back(body.substr(start, dash == std::string_view::npos ? dash : dash - start));
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  if (groups.size() != 5)
    return "invalid group count: expected 5, found " + std::to_string(groups.size());
  static constexpr size_t lengths[] = {8, 4, 4, 4, 12};
  for (size_t g = 0; g < 5; ++g)
    if (groups[g].size() != lengths[g])
      return "invalid group length in group " + std::to_string(g + 1) + ": expected " +
             std::to_string(lengths[g]) + ", found " + std::to_string(groups[g].size());
  // Reached when none of the checks above finds a fault to name.
  return "invalid format";
}

}  // namespace korvane
