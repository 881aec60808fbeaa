#include "app/command_args.hpp"

namespace korvane {

Status decode_json(JsonValue&& value, StringMap& out) {
  if (value.kind() != JsonValue::Kind::object) return json_invalid_type(value, "a map");
  out.clear();
  for (auto& member : value.object()) {
    std::string text;
    if (auto status = decode_json(std::move(member.value), text); !status) return status;
    // A repeated name keeps its last value, as a map does.
    out.insert_or_assign(std::move(member.key), std::move(text));
  }
  return {};
}

}  // namespace korvane
