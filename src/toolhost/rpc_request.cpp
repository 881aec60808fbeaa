/*
 * Turns one JSON text into an RpcRequest. The first character selects the object or the array
 * form, and both look up the tag's index in rpc_tags, which then picks a decoder from tables built
 * at compile time. Arguments that follow the tag are decoded straight from the text; "params" that
 * come before "method" are held as a tree until the tag is known. Failures travel up as a Status,
 * and the request is handed out only after the last check has passed.
 */
#include "toolhost/rpc_request.hpp"

namespace korvane {
namespace {

constexpr std::string_view request_expectation = "adjacently tagged enum RpcRequest";

// Used in error texts. The names must stand in the order of the variant's alternatives, so a new
// method goes into the same position here, in rpc_tags and in RpcRequest.
constexpr std::array<std::string_view, 25> variant_names = {
    "OpenMarkdown",   "OpenCanvas",   "OpenDevPreview", "Notify",
    "ApprovalPrompt", "Ping",         "SessionsList",   "SessionRead",
    "SessionSend",    "SessionSpawn", "SessionWait",    "SessionKill",
    "Screenshot",     "ScreenOcr",    "ScreenFindText", "ScreenFindLearned",
    "ScreenLearn",    "ListLearned",  "Click",          "DoubleClick",
    "MoveMouse",      "Drag",         "TypeText",       "KeyCombo",
    "Scroll"};

template <size_t I>
using Variant = std::variant_alternative_t<I, RpcRequest>;

// A struct without json_fields() counts as a method without arguments. Forgetting json_fields() on
// a struct that has members would make its decoder accept null alone and leave the members at
// their initial values.
template <class T>
constexpr bool is_unit = !requires {
  T::json_fields();
};

// For index 5 this gives "unit variant RpcRequest::Ping".
std::string unit_expectation(size_t tag) {
  return "unit variant RpcRequest::" + std::string(variant_names[tag]);
}

std::string struct_expectation(size_t tag) {
  return "struct variant RpcRequest::" + std::string(variant_names[tag]);
}

// The content of a tag read straight from the text ("method" came first, or the array form).
template <size_t I>
Status content_from_text(JsonReader& reader, RpcRequest& out) {
  using T = Variant<I>;
  T value{};
  if constexpr (is_unit<T>) {
    JsonValue found;
    if (auto status = reader.read_scalar(found); !status) return status;
    if (!found.is_null()) return reader.stamp(json_invalid_type(found, unit_expectation(I)));
  } else {
    // The kind is checked before anything is consumed, so a value of the wrong kind can still be
    // read as a whole and described in the error.
    if (reader.peek() != '{') {
      JsonValue found;
      if (auto status = reader.read_scalar(found); !status) return status;
      return reader.stamp(json_invalid_type(found, struct_expectation(I)));
    }
    if (auto status = reader.enter(); !status) return status;
    if (auto status = reader.end_object(reader.read_fields(value)); !status) return status;
  }
  // The output is replaced only after the content has decoded fully; a failure leaves it as it
  // was.
  out.emplace<I>(std::move(value));
  return {};
}

// The content of a tag from "params" held before "method" was read. Failures carry no
// position yet; the enclosing object gives them one.
template <size_t I>
Status content_from_tree(JsonValue&& held, RpcRequest& out) {
  using T = Variant<I>;
  T value{};
  if constexpr (is_unit<T>) {
    if (!held.is_null()) return json_invalid_type(held, unit_expectation(I));
  } else {
    if (held.kind() != JsonValue::Kind::object) return json_invalid_type(held, struct_expectation(I));
    json_detail::TreeMembers members{held.object()};
    if (auto status = json_detail::decode_members(members, value); !status) return status;
  }
  out.emplace<I>(std::move(value));
  return {};
}

using TextDecoder = Status (*)(JsonReader&, RpcRequest&);
using TreeDecoder = Status (*)(JsonValue&&, RpcRequest&);

template <size_t... I>
constexpr auto make_tables(std::index_sequence<I...>) {
  return std::tuple{std::array<TextDecoder, sizeof...(I)>{&content_from_text<I>...},
                    std::array<TreeDecoder, sizeof...(I)>{&content_from_tree<I>...},
                    std::array<bool, sizeof...(I)>{is_unit<Variant<I>>...}};
}

constexpr auto tables = make_tables(std::make_index_sequence<std::variant_size_v<RpcRequest>>());
constexpr auto& text_decoders = std::get<0>(tables);
constexpr auto& tree_decoders = std::get<1>(tables);
constexpr auto& unit_tags = std::get<2>(tables);

// Keeps an index found in rpc_tags within the bounds of the decoder tables. It compares counts,
// not order.
static_assert(rpc_tags.size() == std::variant_size_v<RpcRequest>);

// The position of the match is the variant index, so "ping" gives 5. The comparison is exact,
// including case.
Result<size_t> tag_of(JsonReader& reader, const JsonValue& name) {
  for (size_t i = 0; i < rpc_tags.size(); ++i)
    if (rpc_tags[i] == name.string()) return i;
  return reader.stamp(json_unknown_variant(name.string(), rpc_tags));
}

// A tag where an identifier must stand: a string, or else the given expectation.
Result<size_t> read_identifier(JsonReader& reader) {
  JsonValue name;
  if (auto status = reader.read_scalar(name); !status) return fail(status.error());
  if (name.kind() != JsonValue::Kind::string)
    return reader.stamp(json_invalid_type(name, "variant identifier"));
  return tag_of(reader, name);
}

// The value of "method": a tag string, or an object holding one tag whose value is null.
Result<size_t> read_method(JsonReader& reader) {
  int c = reader.peek();
  if (c == '"') return read_identifier(reader);
  if (c < 0) return reader.peek_error("EOF while parsing a value");
  if (c != '{') return reader.peek_error("expected value");
  // The object form {"ping": null} means the same as the plain string "ping".
  if (auto status = reader.enter(); !status) return fail(status.error());
  auto tag = read_identifier(reader);
  if (!tag) return tag;
  if (auto status = reader.member_colon(); !status) return fail(status.error());
  JsonValue unit;
  if (auto status = reader.read_scalar(unit); !status) return fail(status.error());
  // Null is demanded here even for methods that take arguments, since those belong in "params".
  if (!unit.is_null()) return reader.stamp(json_invalid_type(unit, "unit"));
  c = reader.peek();
  if (c < 0) return reader.peek_error("EOF while parsing an object");
  // A second member after the null ends up here, because the closing brace must follow directly.
  if (c != '}') return reader.error("expected value");
  reader.advance();
  // Balances the enter() above, as this object is closed by hand and not through end_object.
  reader.leave();
  return tag;
}

enum class Member { none, method, params };

Status decode_object_form(JsonReader& reader, RpcRequest& out) {
  // Shared by the successive next_relevant calls, which continue one scan through the same object.
  bool first = true;
  // The next "method" or "params"; every other member is checked and skipped.
  auto next_relevant = [&]() -> Result<Member> {
    std::string_view key;
    for (;;) {
      auto more = reader.next_member(first, key);
      if (!more) return fail(more.error());
      if (!*more) return Member::none;
      if (key == "method") return Member::method;
      if (key == "params") return Member::params;
      if (auto status = reader.member_colon(); !status) return fail(status.error());
      if (auto status = reader.skip_value(); !status) return fail(status.error());
    }
  };

  auto member = next_relevant();
  if (!member) return fail(member.error());
  if (*member == Member::none) return json_missing_field("method");
  if (auto status = reader.member_colon(); !status) return status;

  if (*member == Member::method) {
    auto tag = read_method(reader);
    if (!tag) return fail(tag.error());
    auto second = next_relevant();
    if (!second) return fail(second.error());
    if (*second == Member::method) return json_duplicate_field("method");
    if (*second == Member::none) {
      // {"method":"ping"} is complete without "params", while {"method":"click"} fails here. The
      // empty JsonValue below stands in for the null that a unit decoder asks for.
      if (!unit_tags[*tag]) return json_missing_field("params");
      return tree_decoders[*tag](JsonValue(), out);
    }
    if (auto status = reader.member_colon(); !status) return status;
    if (auto status = text_decoders[*tag](reader, out); !status) return status;
  } else {
    // The argument type is still unknown at this point, so the value is kept whole and decoded
    // once "method" has named the type.
    JsonValue held;
    if (auto status = reader.read_value(held); !status) return status;
    auto second = next_relevant();
    if (!second) return fail(second.error());
    if (*second == Member::params) return json_duplicate_field("params");
    if (*second == Member::none) return json_missing_field("method");
    if (auto status = reader.member_colon(); !status) return status;
    auto tag = read_method(reader);
    if (!tag) return fail(tag.error());
    if (auto status = tree_decoders[*tag](std::move(held), out); !status) return status;
  }

  // Scans on to the end of the object, so that a repeated "method" or "params" is refused even
  // after a complete request.
  auto rest = next_relevant();
  if (!rest) return fail(rest.error());
  if (*rest == Member::method) return json_duplicate_field("method");
  if (*rest == Member::params) return json_duplicate_field("params");
  return {};
}

// Takes a tag and its content, as in ["ping", null]. The tag must be a plain string here; the
// object form of read_method is not accepted.
Status decode_array_form(JsonReader& reader, RpcRequest& out) {
  bool first = true;
  auto more = reader.next_element(first);
  if (!more) return fail(more.error());
  if (!*more) return json_invalid_length(0, request_expectation);
  auto tag = read_identifier(reader);
  if (!tag) return fail(tag.error());
  more = reader.next_element(first);
  if (!more) return fail(more.error());
  // Unlike the object form, a method without arguments still needs its null: ["ping"] fails with
  // length 1.
  if (!*more) return json_invalid_length(1, request_expectation);
  return text_decoders[*tag](reader, out);
}

}  // namespace

Result<RpcRequest> decode_rpc_request(std::string_view body) {
  JsonReader reader(body);
  // Starts as the variant's first alternative, OpenMarkdown, and is returned only when the status
  // is good.
  RpcRequest request;
  Status status;
  int c = reader.peek();
  if (c == '{') {
    status = reader.enter();
    if (status) status = reader.end_object(decode_object_form(reader, request));
  } else if (c == '[') {
    status = reader.enter();
    if (status) status = reader.end_array(decode_array_form(reader, request));
  } else if (c < 0) {
    status = reader.peek_error("EOF while parsing a value");
  } else {
    JsonValue found;
    // A malformed scalar keeps the reader's own error; a well-formed one, such as 42, is reported
    // as the wrong type.
    status = reader.read_scalar(found);
    if (status) status = reader.stamp(json_invalid_type(found, request_expectation));
  }
  if (status) status = reader.finish();
  if (!status) return fail(status.error());
  return request;
}

}  // namespace korvane
