#pragma once

// Writing JSON: compact text with invalid UTF-8 replaced rather than thrown on, for free
// values (nlohmann::json, keys in byte order) and fixed records (ordered_json).

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace korvane {

// JSON text that a command body has written itself (records in their declared member
// order), answered as it stands.
struct JsonText {
  std::string text;
};

inline std::string to_compact_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

inline std::string to_compact_text(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The text as a JSON string, in its quotes.
inline std::string json_quoted(std::string_view text) {
  return to_compact_text(nlohmann::json(std::string(text)));
}

// The option's value, or null when it is empty; `Json` is nlohmann::ordered_json for
// fixed records.
template <class Json = nlohmann::json, class T>
Json json_or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace korvane
