#pragma once

// The one strict JSON reader behind every decoder of outside input (tool host, MCP
// bridge, command arguments, phone messages).
//
// Two ways in:
// - `parse_json` reads a whole text into a `JsonValue` tree that keeps member order and
//   repeated members; `decode_json` and `decode_struct` then turn tree values into typed
//   fields with messages that carry no position (the command dispatcher's style).
// - `JsonReader` pulls a text value by value and decodes typed fields as it goes, so
//   every message ends with " at line L column C", where reading stopped.
//
// Messages follow one wording throughout: "invalid type: {found}, expected {what}",
// "invalid value: ...", "invalid length N, expected ...", "missing field `f`",
// "duplicate field `f`", "unknown variant `v`, expected ...", and the syntax texts
// ("EOF while parsing a value", "trailing comma", ...). Nesting is limited to 128 levels
// of arrays and objects; strings must be valid UTF-8 and escapes valid code points.
//
// A struct type becomes decodable by listing its fields in declaration order:
//   struct Args {
//     std::string cwd;
//     std::optional<std::string> label;        // absent or null: not given
//     std::vector<std::string> claude_args;   // json_field_or_default: absent gives {}
//     static constexpr auto json_fields() {
//       return std::tuple{json_field("cwd", &Args::cwd), json_field("label", &Args::label),
//                         json_field_or_default("claudeArgs", &Args::claude_args)};
//     }
//   };
//   auto args = decode_struct<Args>(std::move(value), "Args");

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.hpp"

namespace korvane {

// A number as written: integers keep their exact value; a fraction, an exponent or an
// integer beyond the 64-bit ranges makes a double.
struct JsonNumber {
  enum class Kind : uint8_t { unsigned_int, negative_int, floating };
  Kind kind = Kind::unsigned_int;
  uint64_t u = 0;  // unsigned_int
  int64_t i = 0;   // negative_int, always below 0
  double f = 0;    // floating
};

class JsonValue;
struct JsonMember;
using JsonArray = std::vector<JsonValue>;
// Members in the order written; a repeated name is kept twice, so that record decoding
// can refuse it.
using JsonObject = std::vector<JsonMember>;

class JsonValue {
 public:
  enum class Kind : uint8_t { null, boolean, number, string, array, object };

  // Members that touch JsonObject are defined below JsonMember, which must be complete
  // before vector<JsonMember> is used.
  JsonValue();
  explicit JsonValue(bool b);
  explicit JsonValue(JsonNumber n);
  explicit JsonValue(std::string s);
  explicit JsonValue(JsonArray a);
  explicit JsonValue(JsonObject o);
  JsonValue(const JsonValue&);
  JsonValue(JsonValue&&) noexcept;
  JsonValue& operator=(const JsonValue&);
  JsonValue& operator=(JsonValue&&) noexcept;
  ~JsonValue();

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_null() const { return kind() == Kind::null; }
  bool as_bool() const { return std::get<bool>(data_); }
  const JsonNumber& number() const { return std::get<JsonNumber>(data_); }
  std::string& string() { return std::get<std::string>(data_); }
  const std::string& string() const { return std::get<std::string>(data_); }
  JsonArray& array() { return std::get<JsonArray>(data_); }
  const JsonArray& array() const { return std::get<JsonArray>(data_); }
  JsonObject& object();
  const JsonObject& object() const;

  // The last member of that name, as a map would hold it; null when there is none or
  // this is not an object.
  const JsonValue* find(std::string_view key) const;
  JsonValue* find(std::string_view key);

 private:
  std::variant<std::monostate, bool, JsonNumber, std::string, JsonArray, JsonObject> data_;
};

struct JsonMember {
  std::string key;
  JsonValue value;
};

inline JsonValue::JsonValue() = default;
inline JsonValue::JsonValue(bool b) : data_(b) {}
inline JsonValue::JsonValue(JsonNumber n) : data_(n) {}
inline JsonValue::JsonValue(std::string s) : data_(std::move(s)) {}
inline JsonValue::JsonValue(JsonArray a) : data_(std::move(a)) {}
inline JsonValue::JsonValue(JsonObject o) : data_(std::move(o)) {}
inline JsonValue::JsonValue(const JsonValue&) = default;
inline JsonValue::JsonValue(JsonValue&&) noexcept = default;
inline JsonValue& JsonValue::operator=(const JsonValue&) = default;
inline JsonValue& JsonValue::operator=(JsonValue&&) noexcept = default;
inline JsonValue::~JsonValue() = default;
inline JsonObject& JsonValue::object() { return std::get<JsonObject>(data_); }
inline const JsonObject& JsonValue::object() const { return std::get<JsonObject>(data_); }

// Reads one JSON text whole; only blanks may follow the value.
Result<JsonValue> parse_json(std::string_view text);

// The value as a free nlohmann value (keys sorted; of a repeated member the last wins).
nlohmann::json to_nlohmann(const JsonValue& value);

// How messages name a value found: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe_json(const JsonValue& value);
// The shortest text that reads back as the same number ("0.1", "3.0", "1e20", "1e-7");
// "NaN", "inf" or "-inf" for the values JSON cannot write.
std::string json_float_text(double value);
std::string json_float_text(float value);

Failure json_invalid_type(const JsonValue& found, std::string_view expected);
Failure json_invalid_value(const JsonValue& found, std::string_view expected);
Failure json_invalid_length(size_t length, std::string_view expected);
Failure json_missing_field(std::string_view name);
Failure json_duplicate_field(std::string_view name);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`"; "there are no variants" for none.
Failure json_unknown_variant(std::string_view found, std::span<const std::string_view> names);

// Typed decoding of one tree value. The value is consumed (texts are moved out).
Status decode_json(JsonValue&& value, JsonValue& out);
Status decode_json(JsonValue&& value, nlohmann::json& out);
Status decode_json(JsonValue&& value, std::string& out);
Status decode_json(JsonValue&& value, bool& out);
Status decode_json(JsonValue&& value, int32_t& out);
Status decode_json(JsonValue&& value, int64_t& out);
Status decode_json(JsonValue&& value, uint16_t& out);
Status decode_json(JsonValue&& value, uint32_t& out);
Status decode_json(JsonValue&& value, uint64_t& out);
Status decode_json(JsonValue&& value, double& out);
Status decode_json(JsonValue&& value, float& out);

// Absent-or-null fields: null leaves the option empty.
template <class T>
Status decode_json(JsonValue&& value, std::optional<T>& out) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  T inner{};
  auto status = decode_json(std::move(value), inner);
  if (status) out = std::move(inner);
  return status;
}

template <class T>
Status decode_json(JsonValue&& value, std::vector<T>& out) {
  if (value.kind() != JsonValue::Kind::array) return json_invalid_type(value, "a sequence");
  out.clear();
  out.reserve(value.array().size());
  for (auto& element : value.array()) {
    T item{};
    if (auto status = decode_json(std::move(element), item); !status) return status;
    out.push_back(std::move(item));
  }
  return {};
}

// A unit-only enumeration written as one of `names`; answers the index of the name.
Result<size_t> decode_json_enum(JsonValue&& value, std::span<const std::string_view> names);

template <class T, class M>
struct JsonField {
  std::string_view name;
  M T::*member;
  bool defaulted;
  // Only for writing (json_record.hpp): an empty option is left out, not written null.
  bool omitted_when_empty = false;
};

// A field decoded by its type; required unless it is a std::optional.
template <class T, class M>
constexpr JsonField<T, M> json_field(std::string_view name, M T::*member) {
  return {name, member, false};
}

// A field that keeps its default value when the member is absent (null is refused
// unless the type takes null).
template <class T, class M>
constexpr JsonField<T, M> json_field_or_default(std::string_view name, M T::*member) {
  return {name, member, true};
}

// An option that is read like any other and, when written, left out while empty.
template <class T, class M>
constexpr JsonField<T, M> json_field_omitted_when_empty(std::string_view name, M T::*member) {
  return {name, member, false, true};
}

namespace json_detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// Scalar fields are read without looking into arrays or objects, so a wrong type is
// reported where the value begins.
template <class T>
struct is_scalar_field
    : std::bool_constant<std::is_arithmetic_v<T> || std::is_enum_v<T> || std::is_same_v<T, std::string>> {};
template <class T>
struct is_scalar_field<std::optional<T>> : is_scalar_field<T> {};

template <class T>
constexpr size_t field_count() {
  return std::tuple_size_v<decltype(T::json_fields())>;
}

template <class T, class F>
Status with_field(size_t index, T& out, F&& action) {
  constexpr auto fields = T::json_fields();
  Status status;
  [&]<size_t... I>(std::index_sequence<I...>) {
    (void)((I == index ? (status = action(out.*(std::get<I>(fields).member)), true) : false) || ...);
  }
  (std::make_index_sequence<field_count<T>()>());
  return status;
}

template <class T>
int field_index(std::string_view key) {
  constexpr auto fields = T::json_fields();
  int found = -1;
  [&]<size_t... I>(std::index_sequence<I...>) {
    (void)((std::get<I>(fields).name == key ? (found = static_cast<int>(I), true) : false) || ...);
  }
  (std::make_index_sequence<field_count<T>()>());
  return found;
}

// Member decoding shared by the tree and the pull reader: each member name is compared
// exactly, unknown members are skipped, a repeated field is refused before its value is
// read, and required fields are checked in declaration order at the end.
template <class T, class Members>
Status decode_members(Members& members, T& out) {
  constexpr auto fields = T::json_fields();
  constexpr size_t count = field_count<T>();
  std::array<bool, count> seen{};
  std::string_view key;
  for (;;) {
    auto more = members.next(key);
    if (!more) return fail(more.error());
    if (!*more) break;
    int index = field_index<T>(key);
    if (index < 0) {
      if (auto status = members.skip(); !status) return status;
      continue;
    }
    if (seen[index]) return json_duplicate_field(key);
    seen[index] = true;
    auto status = with_field(index, out, [&](auto& member) { return members.value(member); });
    if (!status) return status;
  }
  Status missing;
  [&]<size_t... I>(std::index_sequence<I...>) {
    (void)((!seen[I] && !std::get<I>(fields).defaulted &&
                    !is_optional<std::remove_cvref_t<decltype(out.*(std::get<I>(fields).member))>>::value
                ? (missing = json_missing_field(std::get<I>(fields).name), true)
                : false) ||
           ...);
  }
  (std::make_index_sequence<count>());
  return missing;
}

struct TreeMembers {
  JsonObject& object;
  size_t next_index = 0;
  size_t current = 0;

  Result<bool> next(std::string_view& key) {
    if (next_index == object.size()) return false;
    current = next_index++;
    key = object[current].key;
    return true;
  }
  Status skip() { return {}; }
  template <class M>
  Status value(M& out) {
    return decode_json(std::move(object[current].value), out);
  }
};

}  // namespace json_detail

// A record from an object by member names, or from an array of exactly its fields in
// declaration order. `name` is the record's name in messages ("struct {name}").
template <class T>
Status decode_struct_into(JsonValue&& value, std::string_view name, T& out) {
  constexpr size_t count = json_detail::field_count<T>();
  if (value.kind() == JsonValue::Kind::object) {
    json_detail::TreeMembers members{value.object()};
    return json_detail::decode_members(members, out);
  }
  if (value.kind() != JsonValue::Kind::array) return json_invalid_type(value, "struct " + std::string(name));
  auto& elements = value.array();
  for (size_t i = 0; i < count; ++i) {
    if (i == elements.size())
      return json_invalid_length(
          i, "struct " + std::string(name) + " with " + std::to_string(count) + " elements");
    auto status = json_detail::with_field(
        i, out, [&](auto& member) { return decode_json(std::move(elements[i]), member); });
    if (!status) return status;
  }
  if (elements.size() > count) return json_invalid_length(elements.size(), "fewer elements in array");
  return {};
}

template <class T>
Result<T> decode_struct(JsonValue&& value, std::string_view name) {
  T out{};
  if (auto status = decode_struct_into(std::move(value), name, out); !status) return fail(status.error());
  return out;
}

struct JsonPos {
  size_t line = 1;
  size_t column = 0;
};

// Pull reader over one text. It stops at its first error: every message it hands out
// ends with the position where reading stopped, and a failed reader is not used again.
class JsonReader {
 public:
  static constexpr int depth_limit = 128;

  explicit JsonReader(std::string_view text) : text_(text) {}

  // The next byte after blanks, or -1 at the end; only the blanks are consumed.
  int peek();
  void advance() { ++index_; }

  // Any value, kept; arrays and objects count against the depth limit.
  Status read_value(JsonValue& out);
  // Any value, checked and dropped; no depth limit, and nothing is kept.
  Status skip_value();
  // A null, boolean, number or string is read whole. At an array or object only its kind
  // is set and nothing is consumed, so that a type error can be reported where it begins.
  Status read_scalar(JsonValue& out);
  // Only blanks may follow.
  Status finish();

  // Reads the next value into a typed field and positions a decoding error.
  template <class M>
  Status read_into(M& out) {
    JsonValue value;
    auto status = json_detail::is_scalar_field<M>::value ? read_scalar(value) : read_value(value);
    if (!status) return status;
    return stamp(decode_json(std::move(value), out));
  }

  // A record as `decode_struct_into` reads it, from the text.
  template <class T>
  Status read_struct(T& out, std::string_view name);

  // Containers, one level at a time: enter() at '[' or '{' (counting depth), then
  // next_member (object) or next_element (array) until it answers false, reading each
  // member's value after member_colon(), then end_object / end_array with the body's
  // outcome. On a failed body the closing bracket is still taken when it is next, and the
  // failure is positioned there.
  Status enter();
  Result<bool> next_member(bool& first, std::string_view& key);
  Status member_colon();
  Result<bool> next_element(bool& first);
  Status end_object(Status body);
  Status end_array(Status body);
  // Gives back the depth taken by enter() where a container is closed by hand.
  void leave() { ++remaining_depth_; }
  // After enter() at '{': the members of a record, as `decode_struct_into` reads them.
  template <class T>
  Status read_fields(T& out);

  // A failure positioned after the bytes read, or on the next byte.
  Failure error(std::string_view message);
  Failure peek_error(std::string_view message);
  // Positions a failure that does not carry a position yet where reading stopped.
  Failure stamp(Failure failure);
  Status stamp(Status status);

  JsonPos position(size_t index) const;

 private:
  Status read_string(std::string* out);
  Status read_number(JsonNumber* out);
  Status read_ident(std::string_view rest);
  Status read_escape(std::string* out);
  Result<uint32_t> read_hex4();
  Status read_key();

  struct StreamMembers;

  std::string_view text_;
  size_t index_ = 0;
  int remaining_depth_ = depth_limit;
  bool positioned_ = false;
  std::string key_;
};

struct JsonReader::StreamMembers {
  JsonReader& reader;
  bool first = true;

  Result<bool> next(std::string_view& key) { return reader.next_member(first, key); }
  Status skip() {
    if (auto status = reader.member_colon(); !status) return status;
    return reader.skip_value();
  }
  template <class M>
  Status value(M& out) {
    if (auto status = reader.member_colon(); !status) return status;
    return reader.read_into(out);
  }
};

template <class T>
Status JsonReader::read_fields(T& out) {
  StreamMembers members{*this};
  return json_detail::decode_members(members, out);
}

template <class T>
Status JsonReader::read_struct(T& out, std::string_view name) {
  int c = peek();
  if (c == '{') {
    if (auto status = enter(); !status) return status;
    return end_object(read_fields(out));
  }
  if (c == '[') {
    if (auto status = enter(); !status) return status;
    constexpr size_t count = json_detail::field_count<T>();
    bool first = true;
    Status body;
    for (size_t i = 0; i < count && body; ++i) {
      auto more = next_element(first);
      if (!more) {
        body = fail(more.error());
      } else if (!*more) {
        body = json_invalid_length(
            i, "struct " + std::string(name) + " with " + std::to_string(count) + " elements");
      } else {
        body = json_detail::with_field(i, out, [&](auto& member) { return read_into(member); });
      }
    }
    return end_array(std::move(body));
  }
  if (c < 0) return peek_error("EOF while parsing a value");
  JsonValue found;
  if (auto status = read_scalar(found); !status) return status;
  return stamp(json_invalid_type(found, "struct " + std::string(name)));
}

}  // namespace korvane
