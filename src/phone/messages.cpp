/*
 * Turns the phone's JSON text into a ClientMsg and builds the JSON replies. parse_client_msg takes
 * an object with a "type" member or an array that starts with the tag. It buffers the other values
 * undecoded, because in an object the tag may come last; then make_kind picks the kind and its
 * member table, and one of two decoders matches the values against that table.
 * parse_error_for_stranger takes an error text from this path and removes what it quotes from the
 * peer.
 */
#include "phone/messages.hpp"

#include <array>
#include <functional>
#include <vector>

#include "util/base64.hpp"
#include "util/json_reader.hpp"
#include "util/json_write.hpp"

namespace korvane {

namespace {

using namespace client_msg;

// make_kind switches on the position in this list: "input" is 3 here and case 3 there. A new kind
// needs the same place in both.
constexpr std::array<std::string_view, 12> tags = {"auth",       "list",        "attach",      "input",
                                                   "resize",     "detach",      "ping",        "read_file",
                                                   "write_file", "new_session", "canvas_list", "write_to"};

Status decode_member(JsonValue&& value, std::string& out) { return decode_json(std::move(value), out); }
Status decode_member(JsonValue&& value, uint16_t& out) { return decode_json(std::move(value), out); }
Status decode_member(JsonValue&& value, uint64_t& out) { return decode_json(std::move(value), out); }
// The reason for a failed parse can quote a character of the peer's string, which
// parse_error_for_stranger cuts out again. `out` is written only on success.
Status decode_member(JsonValue&& value, Uuid& out) {
  if (value.kind() != JsonValue::Kind::string) return json_invalid_type(value, "a formatted UUID string");
  auto id = Uuid::parse(value.string());
  if (!id) return fail("UUID parsing failed: " + uuid_failure_reason(value.string()));
  out = *id;
  return {};
}
// Null empties the optional. Any other value has to decode as T, and a failure leaves `out` as it
// was.
template <class T>
Status decode_member(JsonValue&& value, std::optional<T>& out) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  T inner{};
  auto status = decode_member(std::move(value), inner);
  if (status) out = std::move(inner);
  return status;
}

// One member of a kind, in positional order.
struct Field {
  std::string_view name;
  bool required;
  std::function<Status(JsonValue&&)> set;
};

template <class T>
Field field(std::string_view name, T& target) {
  // A target that has reset() is taken for an optional, so whether a member is required follows
  // from its type and is not stated in the tables.
  constexpr bool optional = requires { target.reset(); };
  return {name, !optional, [&target](JsonValue&& v) { return decode_member(std::move(v), target); }};
}

struct Buffered {
  std::string key;  // empty in the positional form
  JsonValue value;
};

// Members may come in any order, and unknown names are passed over, even repeated ones. Values are
// decoded in the order sent, so the first bad one is reported; missing members are reported only
// after that, in table order.
Status decode_object_form(std::vector<Buffered>& members, std::vector<Field>& fields) {
  std::vector<bool> seen(fields.size(), false);
  for (auto& member : members) {
    for (size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].name != member.key) continue;
      // Tested before the value is decoded, so a repeated member never overwrites the first.
      if (seen[i]) return json_duplicate_field(member.key);
      seen[i] = true;
      if (auto status = fields[i].set(std::move(member.value)); !status) return status;
      break;
    }
  }
  for (size_t i = 0; i < fields.size(); ++i)
    if (!seen[i] && fields[i].required) return json_missing_field(fields[i].name);
  return {};
}

// The added one counts the tag, which is not in `fields`. With three members, two of them
// required, the text is "3 to 4 elements in sequence"; with all three required it is "4 elements
// in sequence".
std::string expected_elements(const std::vector<Field>& fields) {
  size_t required = 0;
  for (const auto& f : fields) required += f.required ? 1 : 0;
  std::string total = std::to_string(fields.size() + 1);
  if (required == fields.size()) return total + " elements in sequence";
  return std::to_string(required + 1) + " to " + total + " elements in sequence";
}

// `elements` comes without the tag, so the reported lengths add one for it. Only members at the
// end can be left out; an optional one in the middle needs a null to hold its place.
Status decode_positional_form(std::vector<Buffered>& elements, std::vector<Field>& fields) {
  if (elements.size() > fields.size())
    return json_invalid_length(elements.size() + 1, expected_elements(fields));
  for (size_t i = 0; i < elements.size(); ++i)
    if (auto status = fields[i].set(std::move(elements[i].value)); !status) return status;
  // With three members, the last one optional, two elements pass. One element fails as length 2,
  // because the tag is counted.
  for (size_t i = elements.size(); i < fields.size(); ++i)
    if (fields[i].required) return json_invalid_length(elements.size() + 1, expected_elements(fields));
  return {};
}

// The kind named by tag `index`, with its member table bound to it.
ClientMsg make_kind(size_t index, std::vector<Field>& fields);

template <class T>
T& emplace(ClientMsg& msg) {
  return msg.emplace<T>();
}

// The order within a table is the order of the positional form, so moving an entry changes what an
// array means, while the object form goes by name. Kinds without members leave `fields` empty:
// extra array elements are then refused and extra object members ignored.
ClientMsg make_kind(size_t index, std::vector<Field>& fields) {
  ClientMsg msg;
  switch (index) {
    case 0: fields = {field("token", emplace<Auth>(msg).token)}; break;
    case 1: msg.emplace<List>(); break;
    case 2: {
      auto& m = emplace<Attach>(msg);
      fields = {field("sessionId", m.session_id), field("cols", m.cols), field("rows", m.rows)};
      break;
    }
    case 3: fields = {field("data", emplace<Input>(msg).data)}; break;
    case 4: {
      auto& m = emplace<Resize>(msg);
      fields = {field("cols", m.cols), field("rows", m.rows)};
      break;
    }
    case 5: msg.emplace<Detach>(); break;
    case 6: msg.emplace<Ping>(); break;
    case 7: {
      auto& m = emplace<ReadFile>(msg);
      fields = {field("path", m.path), field("reqId", m.req_id)};
      break;
    }
    case 8: {
      auto& m = emplace<WriteFile>(msg);
      fields = {field("path", m.path), field("contents", m.contents), field("reqId", m.req_id)};
      break;
    }
    case 9: {
      auto& m = emplace<NewSession>(msg);
      fields = {field("cwd", m.cwd), field("label", m.label), field("agent", m.agent),
                field("reqId", m.req_id)};
      break;
    }
    case 10: msg.emplace<CanvasList>(); break;
    case 11: {
      auto& m = emplace<WriteTo>(msg);
      fields = {field("sessionId", m.session_id), field("data", m.data), field("reqId", m.req_id)};
      break;
    }
  }
  return msg;
}

// Reads the tag where it stands and checks it at once.
Result<size_t> read_tag(JsonReader& reader) {
  JsonValue tag;
  if (auto status = reader.read_scalar(tag); !status) return fail(status.error());
  // Errors about the tag are stamped here, while the reader still stands at it; the members that
  // follow have not been read yet.
  if (tag.kind() != JsonValue::Kind::string)
    return reader.stamp(json_invalid_type(tag, "variant identifier"));
  for (size_t i = 0; i < tags.size(); ++i)
    if (tags[i] == tag.string()) return i;
  return reader.stamp(json_unknown_variant(tag.string(), tags));
}

}  // namespace

std::string parse_error_for_stranger(std::string_view description) {
  // The position is ours and ends a description: " at line N column M". A peer's value
  // is always followed by text of ours, so a match at the very end is never the peer's.
  std::string_view position;
  if (size_t at = description.rfind(" at line "); at != std::string_view::npos) {
    std::string_view numbers = description.substr(at + 9);
    size_t column = numbers.find(" column ");
    auto digits = [](std::string_view text) {
      return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
    };
    if (column != std::string_view::npos && digits(numbers.substr(0, column)) &&
        digits(numbers.substr(column + 8))) {
      position = description.substr(at);
      description = description.substr(0, at);
    }
  }
  auto with_position = [&](std::string text) {
    text += position;
    return text;
  };
  // Each shape below quotes the peer's value before a separator of ours; the last
  // separator is ours even when the value imitates it.
  for (std::string_view head : {"invalid type: ", "invalid value: "}) {
    // An example: invalid type: string "abc", expected u16 becomes "invalid type: string, expected
    // u16", and the position is put back at the end.
    if (!description.starts_with(head)) continue;
    size_t expected = description.rfind(", expected ");
    // Without the separator the text falls through to the general cut at the end of the function.
    if (expected == std::string_view::npos) break;
    // "string \"…\"", "integer `…`": the kind is ours, the quoted value the peer's.
    std::string_view found = description.substr(head.size(), expected - head.size());
    // A kind that quotes nothing has no quote to find and is kept whole.
    found = found.substr(0, found.find_first_of("\"`"));
    while (found.ends_with(' ')) found.remove_suffix(1);
    std::string text(head);
    text += found;
    text += description.substr(expected);
    return with_position(std::move(text));
  }
  if (description.starts_with("unknown variant `")) {
    // The match starts at the backquote that closes the peer's tag, and rest + 1 steps over it:
    // "unknown variant" is followed directly by ", expected " and our list of tags.
    size_t rest = description.rfind("`, expected ");
    if (rest == std::string_view::npos) rest = description.rfind("`, there are no variants");
    if (rest != std::string_view::npos) {
      std::string text = "unknown variant";
      text += description.substr(rest + 1);
      return with_position(std::move(text));
    }
  }
  if (description.starts_with("UUID parsing failed: ")) {
    // Only a wrong character is quoted; the lengths and counts are no input.
    size_t found = description.find(", found `");
    // The first ", found `" and the last "` at " enclose the quoted character, so the cut is right
    // even when that character is a backquote. The place after it is kept.
    size_t after = description.rfind("` at ");
    if (found == std::string_view::npos) return with_position(std::string(description));
    std::string text(description.substr(0, found));
    if (after != std::string_view::npos && after > found) text += description.substr(after + 1);
    return with_position(std::move(text));
  }
  // Field names and the reader's own syntax texts quote only what is ours.
  for (std::string_view ours : {"missing field `", "duplicate field `", "expected `"}) {
    // A duplicate is reported by this parser only for "type" or for a key that matched a table
    // entry, so the name it quotes is one of ours.
    if (description.starts_with(ours)) return with_position(std::string(description));
  }
  // Any other shape is cut before the first quote, in case what it quotes is the peer's.
  std::string kept(description.substr(0, description.find_first_of("\"`")));
  while (kept.ends_with(' ')) kept.pop_back();
  return with_position(std::move(kept));
}

// Syntax and tag errors are returned as they are met, a missing tag only after the whole object or
// array has been read, and errors in the members after that. Those last ones are passed on without
// a stamp from the reader.
Result<ClientMsg> parse_client_msg(std::string_view text) {
  JsonReader reader(text);
  std::optional<size_t> tag;
  std::vector<Buffered> members;
  bool positional = false;
  int c = reader.peek();
  if (c == '{') {
    if (auto status = reader.enter(); !status) return fail(status.error());
    bool first = true;
    std::string_view key;
    for (;;) {
      auto more = reader.next_member(first, key);
      if (!more) return fail(more.error());
      if (!*more) break;
      // The key is a view that next_member fills anew for each member, so the name is copied for
      // the buffer.
      std::string name(key);
      if (auto status = reader.member_colon(); !status) return fail(status.error());
      if (name == "type") {
        // Refused before the second value is read, even if it would repeat the first tag.
        if (tag) return reader.stamp(json_duplicate_field("type"));
        auto read = read_tag(reader);
        if (!read) return fail(read.error());
        tag = *read;
        continue;
      }
      Buffered member{std::move(name), {}};
      // The kind may still be unknown here, so the value is read for its syntax and decoded later.
      if (auto status = reader.read_value(member.value); !status) return fail(status.error());
      members.push_back(std::move(member));
    }
    if (auto status = reader.end_object({}); !status) return fail(status.error());
  } else if (c == '[') {
    positional = true;
    if (auto status = reader.enter(); !status) return fail(status.error());
    bool first = true;
    for (;;) {
      auto more = reader.next_element(first);
      if (!more) return fail(more.error());
      if (!*more) break;
      // The first element is taken as the tag: ["resize",80,24] leaves 80 and 24 in `members`.
      if (!tag) {
        auto read = read_tag(reader);
        if (!read) return fail(read.error());
        tag = *read;
        continue;
      }
      Buffered element;
      if (auto status = reader.read_value(element.value); !status) return fail(status.error());
      members.push_back(std::move(element));
    }
    if (auto status = reader.end_array({}); !status) return fail(status.error());
  } else if (c < 0) {
    // A negative peek is the end of the text, so an empty message is answered here.
    return reader.peek_error("EOF while parsing a value");
  } else {
    // The scalar is read first, so a malformed one gives the reader's own error and only a
    // well-formed one the type error.
    JsonValue found;
    if (auto status = reader.read_scalar(found); !status) return fail(status.error());
    return reader.stamp(json_invalid_type(found, "internally tagged enum ClientMsg"));
  }
  // An empty array ends here too, not only an object without "type".
  if (!tag) return reader.error("missing field `type`");

  std::vector<Field> fields;
  ClientMsg msg = make_kind(*tag, fields);
  auto decoded = positional ? decode_positional_form(members, fields) : decode_object_form(members, fields);
  if (!decoded) return fail(decoded.error());
  // Called last, so an error in a member is reported before anything finish() objects to.
  if (auto status = reader.finish(); !status) return fail(status.error());
  return msg;
}

std::string server_msg_text(const nlohmann::json& message) { return to_compact_text(message); }

namespace {

// The builders that take a request id write the "reqId" key even when the request gave none.
nlohmann::json req_id_json(std::optional<uint64_t> req_id) { return json_or_null(req_id); }

}  // namespace

std::string serialize_bridge_message(const Uuid& session_id, std::string_view bytes, bool history) {
  // Written by hand: the snapshot can be megabytes, and base64 needs no escaping.
  std::string id = session_id.to_string();
  std::string out;
  // The fixed text takes at most 58 characters and the id 36, so 100 covers the 94 beyond the
  // base64 and the string does not have to grow on the way.
  out.reserve(base64_encoded_size(bytes.size()) + 100);
  out += "{\"data\":\"";
  // The string is stretched by the exact encoded size and the base64 is written in place, which
  // spares a second buffer as large as the snapshot. `at` is taken before the resize, since it
  // marks where the data begins.
  size_t at = out.size();
  out.resize(at + base64_encoded_size(bytes.size()));
  base64_encode_into(bytes, out.data() + at);
  out += "\",\"history\":";
  out += history ? "true" : "false";
  out += ",\"sessionId\":\"" + id + "\",\"type\":\"output\"}";
  return out;
}

// nlohmann::json makes an object of a braced list whose items are all pairs that start with a
// string. An item of another shape would turn the whole message into an array.
std::string auth_ok_msg(uint16_t http_port) {
  return server_msg_text({{"type", "auth_ok"}, {"httpPort", http_port}});
}
std::string auth_err_msg(std::string_view message) {
  return server_msg_text({{"type", "auth_err"}, {"message", message}});
}
std::string error_msg(std::string_view message) {
  return server_msg_text({{"type", "error"}, {"message", message}});
}
// Unlike the overload without a request id, this one adds the "reqId" key.
std::string error_msg(std::string_view message, std::optional<uint64_t> req_id) {
  return server_msg_text({{"type", "error"}, {"message", message}, {"reqId", req_id_json(req_id)}});
}
std::string pong_msg() { return server_msg_text({{"type", "pong"}}); }
std::string attached_msg(const Uuid& session_id) {
  return server_msg_text({{"type", "attached"}, {"sessionId", session_id.to_string()}});
}
std::string write_ok_msg(std::optional<uint64_t> req_id) {
  return server_msg_text({{"type", "write_ok"}, {"reqId", req_id_json(req_id)}});
}
std::string read_file_ok_msg(std::string_view contents, std::optional<uint64_t> req_id) {
  return server_msg_text({{"type", "read_file_ok"}, {"contents", contents}, {"reqId", req_id_json(req_id)}});
}
std::string read_file_err_msg(std::string_view message, std::optional<uint64_t> req_id) {
  return server_msg_text({{"type", "read_file_err"}, {"message", message}, {"reqId", req_id_json(req_id)}});
}
// The type is "new_session_ok" for a failure as well, so the client has to look at "ok".
std::string new_session_ok_msg(bool ok, std::optional<uint64_t> req_id) {
  return server_msg_text({{"type", "new_session_ok"}, {"ok", ok}, {"reqId", req_id_json(req_id)}});
}
// The list is taken by value and moved into the message, so a caller that hands over its own list
// avoids a copy.
std::string sessions_msg(nlohmann::json entries) {
  return server_msg_text({{"type", "sessions"}, {"sessions", std::move(entries)}});
}
std::string canvases_msg(nlohmann::json canvases) {
  return server_msg_text({{"type", "canvases"}, {"canvases", std::move(canvases)}});
}

}  // namespace korvane
