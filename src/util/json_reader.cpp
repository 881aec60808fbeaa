/*
 * Reads JSON text in one forward pass over a single index, either into JsonValue trees or past
 * values that are not wanted, and converts trees into C++ types or nlohmann trees. A container is
 * read by a fixed order of calls: enter, then next_member or next_element until it returns false,
 * with member_colon after each key, then end_object or end_array, which also runs when the body
 * failed. Decoders give errors without a position; the reader adds line and column once, and
 * positioned_ records that. All nesting levels share one key buffer, so a key must be copied
 * before its value is read.
 */
#include "util/json_reader.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "util/text.hpp"

namespace korvane {
namespace {

// JSON's own white space, narrower than Unicode's.
bool is_json_white_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Bytes that end a plain run inside a string: the quote, the backslash and controls.
constexpr std::array<bool, 256> string_stops = [] {
  // Bytes from 0x80 up stay false: multi-byte characters pass through a run unexamined and are
  // left to valid_utf8.
  std::array<bool, 256> stops{};
  for (int c = 0; c < 0x20; ++c) stops[c] = true;
  stops['"'] = true;
  stops['\\'] = true;
  return stops;
}();

// Strict UTF-8: no overlong forms, no encoded surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p != end) {
    // Takes eight bytes at once while all are ASCII. A byte of 0x80 or more has its top bit set,
    // so the mask finds it anywhere in the word and the code below takes over byte by byte. memcpy
    // is used because p need not be aligned.
    if (end - p >= 8) {
      uint64_t word;
      std::memcpy(&word, p, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        p += 8;
        continue;
      }
    }
    unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int extra;
    // The range of the second byte depends on the lead byte. 0xE0 0x80 and 0xF0 0x80 would begin
    // overlong forms, 0xED 0xA0 would be the surrogate U+D800 and 0xF4 0x90 would be U+110000.
    // Lead bytes 0xC0 and 0xC1 could only begin overlong forms, so they fall to the last branch
    // along with stray continuation bytes.
    unsigned char low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    // The sequence takes extra + 1 bytes counting the lead byte; this must be known before p[1] is
    // read.
    if (end - p <= extra) return false;
    if (p[1] < low || p[1] > high) return false;
    for (int k = 2; k <= extra; ++k)
      if ((p[k] & 0xC0) != 0x80) return false;
    p += extra + 1;
  }
  return true;
}

// Writes the lead byte, then six bits per following byte: U+20AC becomes 0xE2 0x82 0xAC.
// Surrogates are not checked here, so the caller must have refused or joined them.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The type name shown in error texts. The list must cover each T that decode_integer is used with.
template <class T>
constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<T, int32_t>) return "i32";
  if constexpr (std::is_same_v<T, int64_t>) return "i64";
  if constexpr (std::is_same_v<T, uint16_t>) return "u16";
  if constexpr (std::is_same_v<T, uint32_t>) return "u32";
  if constexpr (std::is_same_v<T, uint64_t>) return "u64";
}

// Accepts a number only if it was read as an integer and fits T. A floating number is a wrong type
// even when whole, so 1.0 is refused; an integer out of range is a wrong value, as 65536 is for
// uint16_t. `out` is written only on success.
template <class T>
Status decode_integer(const JsonValue& value, T& out) {
  constexpr auto name = integer_name<T>();
  if (value.kind() != JsonValue::Kind::number) return json_invalid_type(value, name);
  const auto& n = value.number();
  switch (n.kind) {
    case JsonNumber::Kind::floating: return json_invalid_type(value, name);
    case JsonNumber::Kind::unsigned_int:
      // The maximum of T is not negative, so comparing as uint64_t is exact for signed types too.
      if (n.u > static_cast<uint64_t>(std::numeric_limits<T>::max())) return json_invalid_value(value, name);
      out = static_cast<T>(n.u);
      return {};
    case JsonNumber::Kind::negative_int:
      if constexpr (std::is_unsigned_v<T>) {
        return json_invalid_value(value, name);
      } else {
        if (n.i < static_cast<int64_t>(std::numeric_limits<T>::min())) return json_invalid_value(value, name);
        out = static_cast<T>(n.i);
        return {};
      }
  }
  return json_invalid_type(value, name);
}

// Integers are accepted as well and may be rounded: 16777217 read as a float becomes 16777216.
template <class T>
Status decode_float(const JsonValue& value, T& out, std::string_view name) {
  if (value.kind() != JsonValue::Kind::number) return json_invalid_type(value, name);
  const auto& n = value.number();
  switch (n.kind) {
    case JsonNumber::Kind::unsigned_int: out = static_cast<T>(n.u); break;
    case JsonNumber::Kind::negative_int: out = static_cast<T>(n.i); break;
    case JsonNumber::Kind::floating: out = static_cast<T>(n.f); break;
  }
  return {};
}

}  // namespace

// Searches from the back, so the last of several members with the same key wins: for {"a":1,"a":2}
// the result is 2. Gives null for a missing key and also for a value that is not an object. The
// pointer refers into this tree.
const JsonValue* JsonValue::find(std::string_view key) const {
  if (kind() != Kind::object) return nullptr;
  const auto& members = object();
  for (auto it = members.rbegin(); it != members.rend(); ++it)
    if (it->key == key) return &it->value;
  return nullptr;
}

JsonValue* JsonValue::find(std::string_view key) {
  // Casting const away is allowed because this overload runs only on an object that is not const.
  return const_cast<JsonValue*>(std::as_const(*this).find(key));
}

namespace {

// The shortest text that reads back as the same value, with "1e+20" written "1e20",
// "1e-07" written "1e-7" and a whole number given its ".0".
template <class F>
std::string shortest_float_text(F value) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  std::string text(buf, end);
  if (auto e = text.find('e'); e != std::string::npos) {
    std::string mantissa = text.substr(0, e);
    std::string exponent = text.substr(e + 1);
    bool negative = !exponent.empty() && exponent[0] == '-';
    // Skips the sign and the leading zeros together: "-07" leaves "7", and the minus is put back
    // from `negative`.
    size_t digits = exponent.find_first_not_of("+-0");
    return mantissa + "e" + (negative ? "-" : "") +
           (digits == std::string::npos ? "0" : exponent.substr(digits));
  }
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

// Infinities and NaN are handled first, because the shortest form of infinity has no point and
// would come out as "inf.0".
template <class F>
std::string float_text(F value) {
  if (!std::isfinite(value)) return std::isnan(value) ? "NaN" : (value < 0 ? "-inf" : "inf");
  return shortest_float_text(value);
}

}  // namespace

std::string json_float_text(double value) { return float_text(value); }
// Needs its own overload: widened to double first, 0.1f would print as 0.10000000149011612 instead
// of 0.1.
std::string json_float_text(float value) { return float_text(value); }

std::string describe_json(const JsonValue& value) {
  switch (value.kind()) {
    case JsonValue::Kind::null: return "null";
    case JsonValue::Kind::boolean: return value.as_bool() ? "boolean `true`" : "boolean `false`";
    case JsonValue::Kind::number: {
      const auto& n = value.number();
      switch (n.kind) {
        case JsonNumber::Kind::unsigned_int: return "integer `" + std::to_string(n.u) + "`";
        case JsonNumber::Kind::negative_int: return "integer `" + std::to_string(n.i) + "`";
        case JsonNumber::Kind::floating: return "floating point `" + json_float_text(n.f) + "`";
      }
      break;
    }
    case JsonValue::Kind::string: return "string " + debug_quoted(value.string());
    case JsonValue::Kind::array: return "sequence";
    case JsonValue::Kind::object: return "map";
  }
  return "map";
}

// For a value of the wrong kind; json_invalid_value is for the right kind with content that is not
// allowed, such as an integer out of range.
Failure json_invalid_type(const JsonValue& found, std::string_view expected) {
  return fail("invalid type: " + describe_json(found) + ", expected " + std::string(expected));
}

Failure json_invalid_value(const JsonValue& found, std::string_view expected) {
  return fail("invalid value: " + describe_json(found) + ", expected " + std::string(expected));
}

Failure json_invalid_length(size_t length, std::string_view expected) {
  return fail("invalid length " + std::to_string(length) + ", expected " + std::string(expected));
}

Failure json_missing_field(std::string_view name) {
  return fail("missing field `" + std::string(name) + "`");
}

Failure json_duplicate_field(std::string_view name) {
  return fail("duplicate field `" + std::string(name) + "`");
}

// The wording follows the number of names: "expected `a`", "expected `a` or `b`", or "expected one
// of `a`, `b`, `c`".
Failure json_unknown_variant(std::string_view found, std::span<const std::string_view> names) {
  std::string text = "unknown variant `" + std::string(found) + "`, ";
  if (names.empty()) return fail(text + "there are no variants");
  text += "expected ";
  if (names.size() == 1) return fail(text + "`" + std::string(names[0]) + "`");
  if (names.size() == 2)
    return fail(text + "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`");
  text += "one of ";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) text += ", ";
    text += "`" + std::string(names[i]) + "`";
  }
  return fail(text);
}

namespace {

// Copies the texts of a const tree; moves them out of one that is given away, so a large
// text is never held twice.
template <class Value>
nlohmann::json convert_to_nlohmann(Value&& value) {
  // The constness of the argument decides between moving and copying, and each recursive call
  // passes it on to the parts. A tree that was moved from keeps its structure, but its texts are
  // left unspecified.
  constexpr bool take = !std::is_const_v<std::remove_reference_t<Value>>;
  auto pass = [](auto& part) -> decltype(auto) {
    if constexpr (take) {
      return std::move(part);
    } else {
      return static_cast<const std::remove_reference_t<decltype(part)>&>(part);
    }
  };
  switch (value.kind()) {
    case JsonValue::Kind::null: return nullptr;
    case JsonValue::Kind::boolean: return value.as_bool();
    case JsonValue::Kind::number: {
      const auto& n = value.number();
      switch (n.kind) {
        case JsonNumber::Kind::unsigned_int: return n.u;
        case JsonNumber::Kind::negative_int: return n.i;
        case JsonNumber::Kind::floating: return n.f;
      }
      break;
    }
    case JsonValue::Kind::string: return pass(value.string());
    case JsonValue::Kind::array: {
      auto out = nlohmann::json::array();
      for (auto& element : value.array()) out.push_back(convert_to_nlohmann(pass(element)));
      return out;
    }
    case JsonValue::Kind::object: {
      auto out = nlohmann::json::object();
      // Assigning through the key makes a later duplicate replace an earlier one, which agrees
      // with JsonValue::find.
      for (auto& member : value.object()) out[pass(member.key)] = convert_to_nlohmann(pass(member.value));
      return out;
    }
  }
  return nullptr;
}

}  // namespace

Status decode_json(JsonValue&& value, JsonValue& out) {
  out = std::move(value);
  return {};
}

Status decode_json(JsonValue&& value, nlohmann::json& out) {
  out = convert_to_nlohmann(std::move(value));
  return {};
}

Status decode_json(JsonValue&& value, std::string& out) {
  if (value.kind() != JsonValue::Kind::string) return json_invalid_type(value, "a string");
  out = std::move(value.string());
  return {};
}

Status decode_json(JsonValue&& value, bool& out) {
  if (value.kind() != JsonValue::Kind::boolean) return json_invalid_type(value, "a boolean");
  out = value.as_bool();
  return {};
}

Status decode_json(JsonValue&& value, int32_t& out) { return decode_integer(value, out); }
Status decode_json(JsonValue&& value, int64_t& out) { return decode_integer(value, out); }
Status decode_json(JsonValue&& value, uint16_t& out) { return decode_integer(value, out); }
Status decode_json(JsonValue&& value, uint32_t& out) { return decode_integer(value, out); }
Status decode_json(JsonValue&& value, uint64_t& out) { return decode_integer(value, out); }
Status decode_json(JsonValue&& value, double& out) { return decode_float(value, out, "f64"); }
Status decode_json(JsonValue&& value, float& out) { return decode_float(value, out, "f32"); }

// Gives the position of the text within `names`, compared exactly and with case, so the caller's
// enumerators must be in the same order as the names.
Result<size_t> decode_json_enum(JsonValue&& value, std::span<const std::string_view> names) {
  if (value.kind() != JsonValue::Kind::string) return json_invalid_type(value, "a string");
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == value.string()) return i;
  return json_unknown_variant(value.string(), names);
}

nlohmann::json to_nlohmann(const JsonValue& value) { return convert_to_nlohmann(value); }

Result<JsonValue> parse_json(std::string_view text) {
  JsonReader reader(text);
  JsonValue value;
  if (auto status = reader.read_value(value); !status) return fail(status.error());
  if (auto status = reader.finish(); !status) return fail(status.error());
  return value;
}

// Counts lines by rescanning from the start of the text, which is affordable because it is done
// for errors only. The column is the number of bytes between the last newline and `index`, so a
// multi-byte character counts more than once.
JsonPos JsonReader::position(size_t index) const {
  JsonPos pos;
  size_t line_start = 0;
  for (size_t i = 0; i < index; ++i) {
    if (text_[i] == '\n') {
      ++pos.line;
      line_start = i + 1;
    }
  }
  pos.column = index - line_start;
  return pos;
}

// For a fault in a byte already consumed: index_ is just past it, which makes the column the
// 1-based place of that byte. In "nulx" the x is reported at column 4. The flag is cleared first
// so that stamp does add the position.
Failure JsonReader::error(std::string_view message) {
  positioned_ = false;
  return stamp(fail(std::string(message)));
}

// For a fault in a byte that was only looked at: index_ is still on it, so one is added to name
// the same kind of column as error does. At the end of the text the sum is held to the text's
// size.
Failure JsonReader::peek_error(std::string_view message) {
  auto pos = position(std::min(text_.size(), index_ + 1));
  positioned_ = true;
  return fail(std::string(message) + " at line " + std::to_string(pos.line) + " column " +
              std::to_string(pos.column));
}

// Adds the position unless the failure already has one. Errors pass through here again at each
// enclosing container, and without the flag each level would append another position.
Failure JsonReader::stamp(Failure failure) {
  if (positioned_) return failure;
  positioned_ = true;
  auto pos = position(index_);
  failure.text += " at line " + std::to_string(pos.line) + " column " + std::to_string(pos.column);
  return failure;
}

Status JsonReader::stamp(Status status) {
  if (status) return status;
  return stamp(fail(status.error()));
}

// Moves past white space and leaves index_ on the next byte, which is returned as 0 to 255; -1
// means the end of the text. The unsigned cast keeps bytes of 0x80 and above from being taken for
// the end.
int JsonReader::peek() {
  while (index_ < text_.size() && is_json_white_space(static_cast<unsigned char>(text_[index_]))) ++index_;
  return index_ < text_.size() ? static_cast<unsigned char>(text_[index_]) : -1;
}

Status JsonReader::finish() {
  if (peek() >= 0) return peek_error("trailing characters");
  return {};
}

// Called with index_ on the first letter, which the caller has already recognised. What follows
// the word is not examined: "nullx" passes here and is refused by whatever reads next.
Status JsonReader::read_ident(std::string_view rest) {
  ++index_;
  for (char expected : rest) {
    if (index_ == text_.size()) return error("EOF while parsing a value");
    if (text_[index_++] != expected) return error("expected ident");
  }
  return {};
}

// Exactly four digits, in either case; index_ ends just past the last one read.
Result<uint32_t> JsonReader::read_hex4() {
  uint32_t value = 0;
  for (int k = 0; k < 4; ++k) {
    if (index_ == text_.size()) return error("EOF while parsing a string");
    int digit = hex_digit_value(text_[index_++]);
    if (digit < 0) return error("invalid escape");
    value = value * 16 + static_cast<uint32_t>(digit);
  }
  return value;
}

// After the backslash. Without `out` the escape is only checked for its form, as a
// skipped value needs no code points.
Status JsonReader::read_escape(std::string* out) {
  if (index_ == text_.size()) return error("EOF while parsing a string");
  char c = text_[index_++];
  char plain;
  switch (c) {
    case '"': plain = '"'; break;
    case '\\': plain = '\\'; break;
    case '/': plain = '/'; break;
    case 'b': plain = '\b'; break;
    case 'f': plain = '\f'; break;
    case 'n': plain = '\n'; break;
    case 'r': plain = '\r'; break;
    case 't': plain = '\t'; break;
    case 'u': {
      auto first = read_hex4();
      if (!first) return fail(first.error());
      // A skipped string returns before the surrogate checks, so a lone surrogate is refused only
      // when the text is wanted.
      if (!out) return {};
      uint32_t cp = *first;
      if (cp >= 0xDC00 && cp <= 0xDFFF) return error("lone leading surrogate in hex escape");
      if (cp >= 0xD800 && cp <= 0xDBFF) {
        if (index_ == text_.size()) return error("EOF while parsing a string");
        if (text_[index_] != '\\') {
          ++index_;
          return error("unexpected end of hex escape");
        }
        ++index_;
        if (index_ == text_.size()) return error("EOF while parsing a string");
        if (text_[index_] != 'u') {
          ++index_;
          return error("unexpected end of hex escape");
        }
        ++index_;
        auto second = read_hex4();
        if (!second) return fail(second.error());
        if (*second < 0xDC00 || *second > 0xDFFF) return error("lone leading surrogate in hex escape");
        cp = 0x10000 + ((cp - 0xD800) << 10) + (*second - 0xDC00);
      }
      append_utf8(*out, cp);
      return {};
    }
    default: return error("invalid escape");
  }
  if (out) out->push_back(plain);
  return {};
}

// At the opening quote. Without `out` the string is checked and dropped. Invalid UTF-8 is
// judged once the string has ended, so a syntax fault inside it is reported first.
Status JsonReader::read_string(std::string* out) {
  ++index_;
  size_t start = index_;
  if (out) out->clear();
  // `run` marks the first byte not yet copied. Plain bytes are appended in one piece when an
  // escape or the closing quote is met, so a string without escapes is copied once.
  size_t run = index_;
  for (;;) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text_.data());
    while (index_ < text_.size() && !string_stops[bytes[index_]]) ++index_;
    if (index_ == text_.size()) return error("EOF while parsing a string");
    char c = text_[index_];
    if (c == '"') {
      if (out) out->append(text_.data() + run, index_ - run);
      ++index_;
      // Checks the raw bytes between the quotes, with escapes still in place as plain ASCII. The
      // closing quote is already consumed, so the error points at it.
      if (!valid_utf8(text_.substr(start, index_ - 1 - start))) return error("invalid unicode code point");
      return {};
    }
    if (c == '\\') {
      if (out) out->append(text_.data() + run, index_ - run);
      ++index_;
      if (auto status = read_escape(out); !status) return status;
      // The escape has written its own characters, so the next run begins after it.
      run = index_;
      continue;
    }
    ++index_;
    return error("control character (\\u0000-\\u001F) found while parsing a string");
  }
}

// At '-' or a digit. Without `out` only the form is checked, as for a skipped value.
Status JsonReader::read_number(JsonNumber* out) {
  // Runs in two stages: the form is checked and index_ moved to the end of the number, then the
  // value is made. Integers stay exact where 64 bits allow; those that do not fit become floating.
  size_t start = index_;
  bool negative = text_[index_] == '-';
  if (negative) {
    ++index_;
    if (index_ == text_.size()) return error("EOF while parsing a value");
  }
  auto digit_at = [&](size_t i) { return i < text_.size() && text_[i] >= '0' && text_[i] <= '9'; };
  if (!digit_at(index_)) {
    ++index_;
    return error("invalid number");
  }
  uint64_t magnitude = 0;
  bool overflow = false;
  size_t int_start = index_;
  // A leading zero must stand alone before a point or an exponent, so "01" is refused while "0.1"
  // and "0e1" pass.
  if (text_[index_] == '0') {
    ++index_;
    if (digit_at(index_)) {
      ++index_;
      return error("invalid number");
    }
  } else {
    while (digit_at(index_)) {
      unsigned d = static_cast<unsigned>(text_[index_] - '0');
      // Tests before multiplying whether magnitude * 10 + d would exceed 64 bits. After an
      // overflow the sum is meaningless and is not used, but the digits must still be consumed.
      if (magnitude > (std::numeric_limits<uint64_t>::max() - d) / 10) overflow = true;
      magnitude = magnitude * 10 + d;
      ++index_;
    }
  }
  size_t int_end = index_;
  bool integral = true;
  size_t frac_start = index_;
  if (index_ < text_.size() && text_[index_] == '.') {
    integral = false;
    ++index_;
    frac_start = index_;
    if (index_ == text_.size()) return error("EOF while parsing a value");
    if (!digit_at(index_)) {
      ++index_;
      return error("invalid number");
    }
    while (digit_at(index_)) ++index_;
  }
  long exponent = 0;
  if (index_ < text_.size() && (text_[index_] == 'e' || text_[index_] == 'E')) {
    integral = false;
    ++index_;
    bool exponent_negative = false;
    if (index_ < text_.size() && (text_[index_] == '+' || text_[index_] == '-')) {
      exponent_negative = text_[index_] == '-';
      ++index_;
    }
    if (index_ == text_.size()) return error("EOF while parsing a value");
    if (!digit_at(index_)) {
      ++index_;
      return error("invalid number");
    }
    while (digit_at(index_)) {
      // Once the exponent has reached 1,000,000,000, further digits are consumed but not added, so
      // a long run of them cannot keep enlarging it.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (text_[index_] - '0');
      ++index_;
    }
    if (exponent_negative) exponent = -exponent;
  }
  if (!out) return {};

  if (integral && !overflow) {
    if (!negative) {
      *out = JsonNumber{JsonNumber::Kind::unsigned_int, magnitude, 0, 0};
      return {};
    }
    // "-0" becomes the unsigned 0, which keeps negative_int for values below zero; "-0.0" is
    // floating and keeps its sign.
    if (magnitude == 0) {
      *out = JsonNumber{JsonNumber::Kind::unsigned_int, 0, 0, 0};
      return {};
    }
    // 2^63 is allowed because the lowest int64_t is -2^63. Negating in unsigned arithmetic avoids
    // signed overflow: for 5 it gives 2^64 - 5, which converts to -5.
    if (magnitude <= uint64_t{1} << 63) {
      *out = JsonNumber{JsonNumber::Kind::negative_int, 0, static_cast<int64_t>(0 - magnitude), 0};
      return {};
    }
  }
  double value = 0;
  // Independent of the locale, and converts the whole text again from its sign on, so nothing of a
  // lossy running sum enters the result.
  auto [end, ec] = std::from_chars(text_.data() + start, text_.data() + index_, value);
  if (ec == std::errc::result_out_of_range || !std::isfinite(value)) {
    // Out of range either way: too large is an error, too small reads as zero. The
    // decimal exponent of the first significant digit tells which.
    long scale;
    // For 1e400 the scale is 1 - 1 + 400 = 400, an error. For 0.001e-400 the first significant
    // digit has two zeros before it, which gives -400 - 2 - 1 = -403 and so reads as zero.
    if (text_[int_start] != '0') {
      scale = static_cast<long>(int_end - int_start) - 1 + exponent;
    } else {
      size_t first = text_.find_first_not_of('0', frac_start);
      scale = exponent - static_cast<long>(first - frac_start) - 1;
    }
    if (scale >= 0) return error("number out of range");
    value = negative ? -0.0 : 0.0;
  } else if (ec != std::errc()) {
    return error("invalid number");
  }
  *out = JsonNumber{JsonNumber::Kind::floating, 0, 0, value};
  return {};
}

// Reads a value that is not a container. `out` is set even when the read fails, so it must not be
// relied on without checking the status.
Status JsonReader::read_scalar(JsonValue& out) {
  int c = peek();
  switch (c) {
    case -1: return peek_error("EOF while parsing a value");
    case 'n': out = JsonValue(); return read_ident("ull");
    case 't': out = JsonValue(true); return read_ident("rue");
    case 'f': out = JsonValue(false); return read_ident("alse");
    case '"': {
      std::string text;
      auto status = read_string(&text);
      out = JsonValue(std::move(text));
      return status;
    }
    // Only an empty container of the right kind is given and the bracket is not consumed. That is
    // enough for describe_json, which names containers by kind alone.
    case '[': out = JsonValue(JsonArray{}); return {};
    case '{': out = JsonValue(JsonObject{}); return {};
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        JsonNumber number;
        auto status = read_number(&number);
        out = JsonValue(number);
        return status;
      }
      return peek_error("expected value");
  }
}

// Called with index_ on the opening bracket. On refusal the count is restored here, because the
// caller then returns without reaching end_object or end_array.
Status JsonReader::enter() {
  if (--remaining_depth_ == 0) {
    ++remaining_depth_;
    return peek_error("recursion limit exceeded");
  }
  ++index_;
  return {};
}

Status JsonReader::read_key() { return read_string(&key_); }

// Returns true with the next key read and index_ just past its closing quote, or false at the
// closing brace, which is left for end_object. `first` starts as true for each object and decides
// whether a comma is required.
Result<bool> JsonReader::next_member(bool& first, std::string_view& key) {
  int c = peek();
  if (c == '}') return false;
  if (c < 0) return peek_error("EOF while parsing an object");
  if (first) {
    first = false;
  } else {
    if (c != ',') return peek_error("expected `,` or `}`");
    ++index_;
    c = peek();
  }
  if (c == '"') {
    if (auto status = read_key(); !status) return fail(status.error());
    // A view of the shared buffer: the next key read, even one in a nested object, overwrites it.
    key = key_;
    return true;
  }
  if (c == '}') return peek_error("trailing comma");
  if (c < 0) return peek_error("EOF while parsing a value");
  return peek_error("key must be a string");
}

Status JsonReader::member_colon() {
  int c = peek();
  if (c == ':') {
    ++index_;
    return {};
  }
  if (c < 0) return peek_error("EOF while parsing an object");
  return peek_error("expected `:`");
}

// Returns true with index_ on the next element, or false at the closing bracket, which is left for
// end_array. The first element is not examined, so "[,1]" is refused by the value reader.
Result<bool> JsonReader::next_element(bool& first) {
  int c = peek();
  if (c == ']') return false;
  if (c < 0) return peek_error("EOF while parsing a list");
  if (first) {
    first = false;
    return true;
  }
  if (c != ',') return peek_error("expected `,` or `]`");
  // After a comma an element must follow; "[1,]" is refused here as a trailing comma.
  ++index_;
  c = peek();
  if (c == ']') return peek_error("trailing comma");
  if (c < 0) return peek_error("EOF while parsing a value");
  return true;
}

// Takes the result of reading the members and closes the object. leave pairs with the earlier
// enter and so runs on failure too. A failed body keeps its own error, which gets a position here
// if it has none; a closing brace directly ahead is consumed first, so that position is then just
// past it.
Status JsonReader::end_object(Status body) {
  leave();
  int c = peek();
  if (!body) {
    if (c == '}') ++index_;
    return stamp(std::move(body));
  }
  if (c == '}') {
    ++index_;
    return {};
  }
  if (c == ',') return peek_error("trailing comma");
  if (c < 0) return peek_error("EOF while parsing an object");
  return peek_error("trailing characters");
}

// The counterpart of end_object for lists. The branches after the closing bracket serve a body
// that succeeded but stopped before the list was over.
Status JsonReader::end_array(Status body) {
  leave();
  int c = peek();
  if (!body) {
    if (c == ']') ++index_;
    return stamp(std::move(body));
  }
  if (c == ']') {
    ++index_;
    return {};
  }
  if (c == ',') {
    ++index_;
    return peek() == ']' ? peek_error("trailing comma") : peek_error("trailing characters");
  }
  if (c < 0) return peek_error("EOF while parsing a list");
  return peek_error("expected `,` or `]`");
}

// Recurses once per nested container, with enter limiting the depth. After a failure inside a
// container `out` holds the part read so far.
Status JsonReader::read_value(JsonValue& out) {
  int c = peek();
  if (c == '[') {
    if (auto status = enter(); !status) return status;
    JsonArray elements;
    bool first = true;
    Status body;
    for (;;) {
      auto more = next_element(first);
      if (!more) {
        body = fail(more.error());
        break;
      }
      if (!*more) break;
      elements.emplace_back();
      // The element is added first and filled in place. The reference stays valid because the
      // nested call works on its own vectors and does not grow this one.
      if (body = read_value(elements.back()); !body) break;
    }
    out = JsonValue(std::move(elements));
    return end_array(std::move(body));
  }
  if (c == '{') {
    if (auto status = enter(); !status) return status;
    JsonObject members;
    bool first = true;
    Status body;
    std::string_view key;
    for (;;) {
      auto more = next_member(first, key);
      if (!more) {
        body = fail(more.error());
        break;
      }
      if (!*more) break;
      // The key is copied now, since reading the value may replace the shared buffer.
      members.push_back(JsonMember{std::string(key), JsonValue()});
      if (body = member_colon(); !body) break;
      if (body = read_value(members.back().value); !body) break;
    }
    out = JsonValue(std::move(members));
    // Called for both outcomes, so the depth is given back before a failure travels outwards.
    return end_object(std::move(body));
  }
  return read_scalar(out);
}

// Iterative, so a skipped value may nest as deep as it likes without using the stack.
Status JsonReader::skip_value() {
  // Each round of the outer loop reads one value or opens one container. For [1,{"a":2}] the stack
  // grows to "[", then "[{", and the two closing brackets empty it again. No depth count is
  // touched, so there is nothing to give back when an error returns early.
  std::string open;  // '[' or '{' for each container not yet closed
  for (;;) {
    int c = peek();
    if (c == '[' || c == '{') {
      ++index_;
      int next = peek();
      char close = c == '[' ? ']' : '}';
      // An empty container is a finished value and is not pushed; control goes on to the closing
      // loop below.
      if (next == close) {
        ++index_;
      } else {
        if (next < 0)
          return peek_error(c == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
        open.push_back(static_cast<char>(c));
        // The first key and its colon are read here, so that the next round starts on the member's
        // value.
        if (c == '{') {
          if (next != '"') return peek_error("key must be a string");
          if (auto status = read_string(nullptr); !status) return status;
          if (auto status = member_colon(); !status) return status;
        }
        continue;
      }
    } else if (c == '"') {
      if (auto status = read_string(nullptr); !status) return status;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      if (auto status = read_number(nullptr); !status) return status;
    } else if (c == 'n' || c == 't' || c == 'f') {
      auto status = read_ident(c == 'n' ? "ull" : c == 't' ? "rue" : "alse");
      if (!status) return status;
    } else if (c < 0) {
      return peek_error("EOF while parsing a value");
    } else {
      return peek_error("expected value");
    }
    // A value has ended: close containers or move to the next element.
    for (;;) {
      // Nothing is open, so the value asked for has ended; index_ is just past its last byte, with
      // any white space after it unread.
      if (open.empty()) return {};
      bool object = open.back() == '{';
      char close = object ? '}' : ']';
      int next = peek();
      if (next == close) {
        ++index_;
        open.pop_back();
        // The container just closed is itself a finished value of the one around it, so the same
        // test is made again one level out.
        continue;
      }
      if (next < 0) return peek_error(object ? "EOF while parsing an object" : "EOF while parsing a list");
      if (next != ',') return peek_error(object ? "expected `,` or `}`" : "expected `,` or `]`");
      ++index_;
      next = peek();
      if (next == close) return peek_error("trailing comma");
      if (next < 0) return peek_error("EOF while parsing a value");
      // In an object the comma must lead to another key and colon before the outer loop can read a
      // value.
      if (object) {
        if (next != '"') return peek_error("key must be a string");
        if (auto status = read_string(nullptr); !status) return status;
        if (auto status = member_colon(); !status) return status;
      }
      break;
    }
  }
}

}  // namespace korvane
