#pragma once

// Records described once. The field table that decodes a record (`json_fields()`, see
// json_reader.hpp) also writes it, member by member in table order, and describes it
// as a TypeScript type for the page's generated contract. Enumerations that cross as
// text name their values once in a `JsonEnum` specialisation:
//
//   template <>
//   struct JsonEnum<AgentKind> {
//     static constexpr std::string_view type_name = "AgentKind";
//     static constexpr std::array<std::string_view, 2> names = {"claude", "codex"};
//   };
//
// and a record names its TypeScript type with `static constexpr std::string_view
// json_name = "SessionInfo";`.
//
// Written records keep every member: an empty option is written as null. A member
// added with `json_field_omitted_when_empty` is left out instead.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/ids.hpp"
#include "util/json_reader.hpp"
#include "util/json_write.hpp"
#include "util/result.hpp"
#include "util/sinks.hpp"

namespace korvane {

template <class E>
struct JsonEnum;

template <class E>
concept json_enum = std::is_enum_v<E> && requires {
  JsonEnum<E>::type_name;
  JsonEnum<E>::names;
};

template <class T>
concept json_record = requires {
  T::json_fields();
};

// The text of an enumeration's value.
template <json_enum E>
constexpr std::string_view json_form(E value) {
  auto index = static_cast<size_t>(value);
  return index < JsonEnum<E>::names.size() ? JsonEnum<E>::names[index] : std::string_view();
}

// Only the exact names; the value is the name's index.
template <json_enum E>
Status decode_json(JsonValue&& value, E& out) {
  auto index = decode_json_enum(std::move(value), JsonEnum<E>::names);
  if (!index) return fail(index.error());
  out = static_cast<E>(*index);
  return {};
}

// A record argument, read by member names or as an array of its fields in order;
// messages name it "struct {json_name}".
template <json_record T>
requires requires { T::json_name; }
Status decode_json(JsonValue&& value, T& out) {
  return decode_struct_into(std::move(value), T::json_name, out);
}

// ---- Writing -------------------------------------------------------------------------

template <class Json, class T>
Json encode_json(const T& value);

namespace json_record_detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_pair : std::false_type {};
template <class A, class B>
struct is_pair<std::pair<A, B>> : std::true_type {};

template <class Json, class T>
Json encode_one(const T& value) {
  if constexpr (json_record<T>) {
    Json out = Json::object();
    constexpr auto fields = T::json_fields();
    std::apply(
        [&](const auto&... field) {
          (
              [&] {
                const auto& member = value.*(field.member);
                if constexpr (is_optional<std::remove_cvref_t<decltype(member)>>::value) {
                  if (field.omitted_when_empty && !member) return;
                }
                out[std::string(field.name)] = encode_json<Json>(member);
              }(),
              ...);
        },
        fields);
    return out;
  } else if constexpr (json_enum<T>) {
    return Json(std::string(json_form(value)));
  } else if constexpr (std::is_same_v<T, Uuid>) {
    return Json(value.to_string());
  } else if constexpr (is_optional<T>::value) {
    return value ? encode_one<Json>(*value) : Json(nullptr);
  } else if constexpr (std::is_same_v<T, nlohmann::json> || std::is_same_v<T, nlohmann::ordered_json>) {
    return Json(value);
  } else if constexpr (is_pair<T>::value) {
    Json out = Json::array();
    out.push_back(encode_one<Json>(value.first));
    out.push_back(encode_one<Json>(value.second));
    return out;
  } else if constexpr (requires {
                         value.begin();
                         typename T::mapped_type;
                       }) {
    Json out = Json::object();
    for (const auto& [key, item] : value) out[key] = encode_one<Json>(item);
    return out;
  } else if constexpr (requires { value.begin(); } && !std::is_same_v<T, std::string>) {
    Json out = Json::array();
    for (const auto& item : value) out.push_back(encode_one<Json>(item));
    return out;
  } else {
    return Json(value);
  }
}

}  // namespace json_record_detail

// The JSON value of a record, an enumeration, an option, a list or a plain value.
// `Json` is nlohmann::ordered_json to keep record order; nlohmann::json sorts the
// members, for callers that merge members of their own into a free value.
template <class Json = nlohmann::ordered_json, class T>
Json encode_json(const T& value) {
  return json_record_detail::encode_one<Json>(value);
}

// Compact JSON text of a record (or a list of them) in record order.
template <class T>
std::string record_text(const T& value) {
  return to_compact_text(encode_json<nlohmann::ordered_json>(value));
}

// JSON text that a body has written itself in the shape of `T` (a data URL may be
// 120 MB: it is written once and handed over as it stands).
template <class T>
struct RecordText {
  std::string text;
};

// An event to the page and the record it carries. `emit_page_event` sends only that
// record under that name, and the page's contract lists each pair.
template <class Payload>
struct PageEvent {
  std::string_view name;
};

template <class Payload, class Sink>
Status emit_page_event(const Sink& sink, PageEvent<Payload> event,
                       const std::type_identity_t<Payload>& payload) {
  return emit_event(sink, event.name, record_text(payload));
}

// ---- Describing ----------------------------------------------------------------------

// How a record is met: read from the page (arguments: options may be left out) or
// written to it (results and events: every member is there, options may be null).
enum class JsonDirection { read, written };

// TypeScript declarations of the records and enumerations that a contract names, each
// once, in the order first met.
class TsDeclarations {
 public:
  // Adds a declaration; a second one of the same name must be the same text.
  void declare(std::string_view name, std::string text) {
    for (const auto& [known, known_text] : declarations_) {
      if (known != name) continue;
      if (known_text != text) conflicts_.emplace_back(name);
      return;
    }
    declarations_.emplace_back(std::string(name), std::move(text));
  }
  const std::vector<std::pair<std::string, std::string>>& declarations() const { return declarations_; }
  // Names declared twice with different texts: a record read and written under one
  // name, or two records of one name.
  const std::vector<std::string>& conflicts() const { return conflicts_; }

 private:
  std::vector<std::pair<std::string, std::string>> declarations_;
  std::vector<std::string> conflicts_;
};

template <class T>
std::string ts_type(TsDeclarations& out, JsonDirection direction);

namespace json_record_detail {

template <class T>
struct is_record_text : std::false_type {};
template <class T>
struct is_record_text<RecordText<T>> : std::true_type {
  using type = T;
};

inline std::string ts_list_of(std::string element) {
  bool union_type = element.find(" | ") != std::string::npos;
  return union_type ? "(" + element + ")[]" : element + "[]";
}

template <class T>
std::string ts_record(TsDeclarations& out, JsonDirection direction) {
  static_assert(
      requires { T::json_name; }, "a record that crosses to the page names its type: json_name");
  std::string body = "{\n";
  constexpr auto fields = T::json_fields();
  std::apply(
      [&](const auto&... field) {
        (
            [&] {
              using M = std::remove_cvref_t<decltype(std::declval<const T&>().*(field.member))>;
              bool optional = is_optional<M>::value;
              bool may_be_absent = direction == JsonDirection::read ? optional || field.defaulted
                                                                    : optional && field.omitted_when_empty;
              std::string type = ts_type<M>(out, direction);
              body += "  " + std::string(field.name) + (may_be_absent ? "?: " : ": ") + type + ";\n";
            }(),
            ...);
      },
      fields);
  body += "}";
  out.declare(T::json_name, "export interface " + std::string(T::json_name) + " " + body);
  return std::string(T::json_name);
}

}  // namespace json_record_detail

// The TypeScript type of a C++ type as it crosses the page's bridge; records and
// enumerations are declared in `out` and named.
template <class T>
std::string ts_type(TsDeclarations& out, JsonDirection direction) {
  using namespace json_record_detail;
  if constexpr (json_record<T>) {
    return ts_record<T>(out, direction);
  } else if constexpr (json_enum<T>) {
    std::string text;
    for (auto name : JsonEnum<T>::names)
      text += std::string(text.empty() ? "" : " | ") + "'" + std::string(name) + "'";
    out.declare(JsonEnum<T>::type_name,
                "export type " + std::string(JsonEnum<T>::type_name) + " = " + text + ";");
    return std::string(JsonEnum<T>::type_name);
  } else if constexpr (is_record_text<T>::value) {
    return ts_type<typename is_record_text<T>::type>(out, direction);
  } else if constexpr (std::is_same_v<T, Uuid> || std::is_same_v<T, std::string>) {
    return "string";
  } else if constexpr (std::is_same_v<T, bool>) {
    return "boolean";
  } else if constexpr (std::is_arithmetic_v<T>) {
    return "number";
  } else if constexpr (is_optional<T>::value) {
    return ts_type<typename T::value_type>(out, direction) + " | null";
  } else if constexpr (is_pair<T>::value) {
    return "[" + ts_type<typename T::first_type>(out, direction) + ", " +
           ts_type<typename T::second_type>(out, direction) + "]";
  } else if constexpr (requires {
                         typename T::mapped_type;
                         typename T::key_type;
                       }) {
    return "Record<string, " + ts_type<typename T::mapped_type>(out, direction) + ">";
  } else if constexpr (requires {
                         typename T::value_type;
                         std::declval<T>().begin();
                       } &&
                       !std::is_same_v<T, nlohmann::json> && !std::is_same_v<T, nlohmann::ordered_json>) {
    return ts_list_of(ts_type<typename T::value_type>(out, direction));
  } else {
    // Free values (nlohmann::json, JsonValue, JsonText) are any JSON.
    return "Json";
  }
}

}  // namespace korvane
