/*
 * Checks the decoder that turns JSON text into an RpcRequest, both what it accepts and the exact
 * wording and position of its refusals. decode flattens either outcome into one string, so a table
 * of input and expected text covers both. For an accepted request, show walks the fields of the
 * active variant alternative and picks an overload by the type of each field. Two further tests
 * cover the nesting depth and the syntax of members the decoder skips.
 */
#include "toolhost/rpc_request.hpp"

#include <gtest/gtest.h>

#include <string>

namespace korvane {
namespace {

// These overloads have to stand above the RpcRequest one. Its generic lambda calls show on
// standard library, JSON and integer types, and argument-dependent lookup on those does not search
// this namespace, so an overload declared further down would not be found. The quotes keep an
// empty text, "", apart from an absent one, "-".
std::string show(const std::optional<std::string>& v) { return v ? "\"" + *v + "\"" : "-"; }
std::string show(const std::string& v) { return "\"" + v + "\""; }
std::string show(const std::optional<bool>& v) { return v ? (*v ? "true" : "false") : "-"; }
std::string show(const std::optional<uint64_t>& v) { return v ? std::to_string(*v) : "-"; }
std::string show(int32_t v) { return std::to_string(v); }
std::string show(const nlohmann::json& v) { return v.dump(); }

// "tag field=value ..." in declaration order; "-" for a field not given.
std::string show(const RpcRequest& request) {
  // The index in the variant is also the index in rpc_tags, so the two must stay in the same
  // order. A tag added to one and not the other could print a wrong name here.
  std::string out(rpc_tags[request.index()]);
  std::visit(
      [&](const auto& variant) {
        using T = std::decay_t<decltype(variant)>;
        // An alternative without json_fields has nothing more to print, so a ping comes out as the
        // bare tag.
        if constexpr (requires { T::json_fields(); }) {
          // json_fields gives a tuple of names and member pointers. The comma fold runs left to
          // right, which keeps the declared order whatever order the JSON had: {"y":20,"x":10}
          // still prints as "click x=10 y=20 button=-".
          std::apply(
              [&](const auto&... field) {
                ((out += " " + std::string(field.name) + "=" + show(variant.*(field.member))), ...);
              },
              T::json_fields());
        }
      },
      request);
  return out;
}

// The prefix keeps a refusal from being mistaken for an accepted request, since no tag begins with
// "error: ".
std::string decode(std::string_view body) {
  auto request = decode_rpc_request(body);
  return request ? show(*request) : "error: " + request.error();
}

struct Case {
  std::string body;
  std::string expected;
};

// The tags in the order the refusal lists them. A new, renamed or moved tag changes that message,
// and this text has to follow.
const std::string all_tags =
    "`open_markdown`, `open_canvas`, `open_dev_preview`, `notify`, `approval_prompt`, `ping`, "
    "`sessions_list`, `session_read`, `session_send`, `session_spawn`, `session_wait`, "
    "`session_kill`, `screenshot`, `screen_ocr`, `screen_find_text`, `screen_find_learned`, "
    "`screen_learn`, `list_learned`, `click`, `double_click`, `move_mouse`, `drag`, `type_text`, "
    "`key_combo`, `scroll`";

TEST(RpcRequest, DecodesOrRefusesLikeTheEdgeCaseTable) {
  // Click coordinates are i32, so 2147483647 passes, 2147483648 does not, and 10.0 is refused
  // although it is whole. A repeated key is refused at the end of its second name, also when the
  // first value was null, so presence is tracked apart from the value. An earlier bad value wins
  // over a later duplicate: {"x":null,"x":2} reports the null. A missing field is noticed at the
  // closing brace of params.
  const Case cases[] = {
      // Unit tags, in every accepted spelling.
      {R"({"method":"ping"})", "ping"},
      {R"({"method":"ping","params":null})", "ping"},
      {R"({"params":null,"method":"ping"})", "ping"},
      {R"(["ping",null])", "ping"},
      {R"({"method":{"ping":null}})", "ping"},
      {R"({"method":"p\u0069ng"})", "ping"},
      {R"({"method":"ping","params":{}})",
       "error: invalid type: map, expected unit variant RpcRequest::Ping at line 1 column 26"},
      {R"({"params":{},"method":"ping"})",
       "error: invalid type: map, expected unit variant RpcRequest::Ping at line 1 column 29"},
      {R"(["ping"])",
       "error: invalid length 1, expected adjacently tagged enum RpcRequest at line 1 column 8"},
      {R"([])",
       "error: invalid length 0, expected adjacently tagged enum RpcRequest at line 1 column 2"},
      {R"(["ping",null,1])", "error: trailing characters at line 1 column 14"},
      {R"(["ping",null,])", "error: trailing comma at line 1 column 14"},
      {R"([5,null])", "error: invalid type: integer `5`, expected variant identifier at line 1 column 2"},
      {R"({"method":"screenshot"})", "screenshot"},
      {R"({"jsonrpc":"2.0","id":7,"method":"screenshot"})", "screenshot"},
      {R"({"method":"list_learned","params":null})", "list_learned"},
      // Struct tags need "params", as an object.
      {R"({"method":"sessions_list"})", "error: missing field `params` at line 1 column 26"},
      {R"({"method":"sessions_list","params":{}})", "sessions_list session_id=-"},
      {R"({"method":"click","params":{"x":10,"y":20}})", "click x=10 y=20 button=-"},
      {R"({"params":{"y":20,"x":10},"method":"click"})", "click x=10 y=20 button=-"},
      {R"({"method":"click","params":{"x":10,"y":20,"button":null}})", "click x=10 y=20 button=-"},
      {R"(["click",{"x":1,"y":2,"button":"right"}])", "click x=1 y=2 button=\"right\""},
      {R"({"method":"click","params":[10,20]})",
       "error: invalid type: sequence, expected struct variant RpcRequest::Click at line 1 column 27"},
      {R"({"method":"click","params":null})",
       "error: invalid type: null, expected struct variant RpcRequest::Click at line 1 column 31"},
      {R"({"params":"x","method":"click"})",
       "error: invalid type: string \"x\", expected struct variant RpcRequest::Click at line 1 column 31"},
      // Integer widths.
      {R"({"method":"click","params":{"x":10.5,"y":20}})",
       "error: invalid type: floating point `10.5`, expected i32 at line 1 column 36"},
      {R"({"method":"click","params":{"x":10.0,"y":20}})",
       "error: invalid type: floating point `10.0`, expected i32 at line 1 column 36"},
      {R"({"method":"click","params":{"x":1e2,"y":20}})",
       "error: invalid type: floating point `100.0`, expected i32 at line 1 column 35"},
      {R"({"method":"click","params":{"x":2147483648,"y":20}})",
       "error: invalid value: integer `2147483648`, expected i32 at line 1 column 42"},
      {R"({"method":"click","params":{"x":-2147483648,"y":2147483647}})",
       "click x=-2147483648 y=2147483647 button=-"},
      {R"({"method":"click","params":{"x":"1","y":2}})",
       "error: invalid type: string \"1\", expected i32 at line 1 column 35"},
      {R"({"method":"click","params":{"x":[1],"y":2}})",
       "error: invalid type: sequence, expected i32 at line 1 column 32"},
      {R"({"method":"click","params":{"x":99999999999999999999,"y":2}})",
       "error: invalid type: floating point `1e20`, expected i32 at line 1 column 52"},
      {R"({"method":"session_wait","params":{"id":"A","timeout_secs":-1}})",
       "error: invalid value: integer `-1`, expected u64 at line 1 column 61"},
      {R"({"method":"session_wait","params":{"id":"A","timeout_secs":100000}})",
       "session_wait id=\"A\" timeout_secs=100000 session_id=-"},
      {R"({"method":"session_wait","params":{"id":"A","timeout_secs":18446744073709551615}})",
       "session_wait id=\"A\" timeout_secs=18446744073709551615 session_id=-"},
      {R"({"method":"session_wait","params":{"id":"A","timeout_secs":1.5}})",
       "error: invalid type: floating point `1.5`, expected u64 at line 1 column 62"},
      // Members: duplicates, missing fields in declaration order, unknown ones skipped.
      {R"({"method":"click","params":{"x":1,"x":2,"y":3}})",
       "error: duplicate field `x` at line 1 column 37"},
      {R"({"method":"click","params":{"x":null,"x":2,"y":3}})",
       "error: invalid type: null, expected i32 at line 1 column 36"},
      {R"({"method":"click","params":{"button":null,"button":"left","x":1,"y":2}})",
       "error: duplicate field `button` at line 1 column 50"},
      {R"({"method":"drag","params":{"x1":1,"y1":2,"x2":3}})",
       "error: missing field `y2` at line 1 column 48"},
      {R"({"method":"screen_learn","params":{}})",
       "error: missing field `name` at line 1 column 36"},
      {R"({"method":"session_read","params":{"id":"A","session_id":"B","lines":5}})",
       "session_read id=\"A\""},
      {R"({"method":"approval_prompt","params":{"tool_name":"Bash"}})",
       "approval_prompt tool_name=\"Bash\" input=null"},
      {R"({"method":"approval_prompt","params":{"input":{"b":1,"a":[true]},"tool_name":"Bash"}})",
       "approval_prompt tool_name=\"Bash\" input={\"a\":[true],\"b\":1}"},
      {R"({"method":"approval_prompt","params":{"input":{}}})",
       "error: missing field `tool_name` at line 1 column 49"},
      {R"({"method":"session_spawn","params":{}})",
       "session_spawn cwd=- agent=- label=- codex_full_access=- session_id=-"},
      {R"({"method":"session_send","params":{"id":"A","text":"","submit":false,"session_id":"S"}})",
       "session_send id=\"A\" text=\"\" submit=false session_id=\"S\""},
      {R"({"method":"session_send","params":{"id":"A","text":"x","submit":1}})",
       "error: invalid type: integer `1`, expected a boolean at line 1 column 65"},
      {R"({"method":"notify","params":{"title":5,"body":"b"}})",
       "error: invalid type: integer `5`, expected a string at line 1 column 38"},
      // "method" and "params" appear once each.
      {R"({})", "error: missing field `method` at line 1 column 2"},
      {R"({"params":{}})", "error: missing field `method` at line 1 column 13"},
      {R"({"method":"ping","method":"ping"})", "error: duplicate field `method` at line 1 column 25"},
      {R"({"params":null,"params":null})", "error: duplicate field `params` at line 1 column 23"},
      {R"({"method":"ping","params":null,"params":null})",
       "error: duplicate field `params` at line 1 column 39"},
      {R"({"method":"ping","params":null,"method":"ping"})",
       "error: duplicate field `method` at line 1 column 39"},
      // Tags.
      {R"({"method":"Click","params":{"x":1,"y":2}})",
       "error: unknown variant `Click`, expected one of " + all_tags + " at line 1 column 17"},
      {R"({"method":5})", "error: expected value at line 1 column 11"},
      {R"({"method":null})", "error: expected value at line 1 column 11"},
      {R"({"method":["ping"]})", "error: expected value at line 1 column 11"},
      {R"({"method":{"ping":1}})", "error: invalid type: integer `1`, expected unit at line 1 column 19"},
      {R"({"method":{"ping":null,"x":1}})", "error: expected value at line 1 column 22"},
      {R"({"method":{}})", "error: expected value at line 1 column 12"},
      // The whole text.
      {"", "error: EOF while parsing a value at line 1 column 0"},
      {" \n ", "error: EOF while parsing a value at line 2 column 1"},
      {"5", "error: invalid type: integer `5`, expected adjacently tagged enum RpcRequest at line 1 column 1"},
      {"\"ping\"",
       "error: invalid type: string \"ping\", expected adjacently tagged enum RpcRequest at line 1 column 6"},
      {"{\"method\":\"ping\"}\n", "ping"},
      {"{\"method\":\"ping\"}x", "error: trailing characters at line 1 column 18"},
      {"{\"method\":\"ping\"", "error: EOF while parsing an object at line 1 column 16"},
      {"{\"method\":\"ping\",}", "error: trailing comma at line 1 column 18"},
      {"{\n  \"method\": \"click\",\n  \"params\": {\"x\": 1.5, \"y\": 2}\n}",
       "error: invalid type: floating point `1.5`, expected i32 at line 3 column 21"},
      {"{\"method\":\"click\",\n\"params\":{\"x\":1,\n\"x\":2}}",
       "error: duplicate field `x` at line 3 column 3"},
      // Texts: escapes decoded, UTF-8 checked, lone surrogates refused.
      {R"({"method":"type_text","params":{"text":"a\u00e9\ud83d\ude00\n\"\\\/"}})",
       "type_text text=\"a\xC3\xA9\xF0\x9F\x98\x80\n\"\\/\""},
      {R"({"method":"type_text","params":{"text":"\udc00"}})",
       "error: lone leading surrogate in hex escape at line 1 column 46"},
      {R"({"method":"type_text","params":{"text":"\ud800x"}})",
       "error: unexpected end of hex escape at line 1 column 47"},
      {R"({"method":"type_text","params":{"text":"\ud800\u0041"}})",
       "error: lone leading surrogate in hex escape at line 1 column 52"},
      {R"({"method":"type_text","params":{"text":"\x"}})", "error: invalid escape at line 1 column 42"},
      {R"({"method":"type_text","params":{"text":"\u12G4"}})", "error: invalid escape at line 1 column 45"},
      {"{\"method\":\"type_text\",\"params\":{\"text\":\"a\xFF\"}}",
       "error: invalid unicode code point at line 1 column 43"},
      {"{\"method\":\"type_text\",\"params\":{\"text\":\"\xED\xA0\x80\"}}",
       "error: invalid unicode code point at line 1 column 44"},
      {"{\"method\":\"type_text\",\"params\":{\"text\":\"a\tb\"}}",
       "error: control character (\\u0000-\\u001F) found while parsing a string at line 1 column 42"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode(c.body), c.expected) << c.body;
}

// Wraps inner in the given number of arrays: nested(2, "1") is [[1]]. An empty inner leaves a
// valid [] in the middle.
std::string nested(int levels, std::string_view inner) {
  return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
}

TEST(RpcRequest, DepthCountsFromTheRequestThroughParamsIntoInput) {
  // Request object and params object are levels 1 and 2; 125 arrays make 127.
  auto body = [](int levels) {
    return R"({"method":"approval_prompt","params":{"tool_name":"T","input":)" + nested(levels, "") +
           "}}";
  };
  EXPECT_TRUE(decode_rpc_request(body(125)).has_value());
  // One array more makes 128 levels, the first depth that is refused.
  auto refused = decode_rpc_request(body(126));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().rfind("recursion limit exceeded at line 1 column ", 0), 0u) << refused.error();

  // Held "params" counts the same way.
  auto held = R"({"params":{"tool_name":"T","input":)" + nested(126, "") + R"(},"method":"approval_prompt"})";
  // The same 126 arrays in two objects, so the order of the two members makes no difference to the
  // limit.
  EXPECT_FALSE(decode_rpc_request(held).has_value());

  // A skipped member is read without the limit, and without using the stack.
  auto skipped = R"({"extra":)" + nested(100000, R"({"a":[1,"x",null]})") + R"(,"method":"ping"})";
  // These 100,000 levels are far over the 127 allowed in input, yet the request passes, because
  // the decoder has no field for extra and reads past it. A recursive skip would need stack space
  // for each level.
  EXPECT_EQ(decode(skipped), "ping");
  auto broken = R"({"extra":)" + nested(100000, "1,") + R"(,"method":"ping"})";
  // The fault is in the innermost array, [1,], so the reader has to get 100,000 levels down before
  // it can report it. The comparison covers just the start of the message.
  EXPECT_EQ(decode(broken).rfind("error: trailing comma", 0), 0u);
}

// A skipped value is thrown away but still parsed, so a fault in it refuses the whole request even
// though the method is valid. In [1 2] the column is that of the 2, which stands where a comma or
// bracket was due.
TEST(RpcRequest, SkippedMembersMustStillBeWellFormed) {
  EXPECT_EQ(decode(R"({"x":[1 2],"method":"ping"})"), "error: expected `,` or `]` at line 1 column 9");
  EXPECT_EQ(decode(R"({"x":{"a" 1},"method":"ping"})"), "error: expected `:` at line 1 column 11");
  // Column 9 is the comma, found where the e of true was due.
  EXPECT_EQ(decode(R"({"x":tru,"method":"ping"})"), "error: expected ident at line 1 column 9");
  // C0 AF is an overlong form, which UTF-8 forbids. The column is that of the closing quote, so
  // the bytes are judged once the string is complete.
  EXPECT_EQ(decode("{\"x\":\"\xC0\xAF\",\"method\":\"ping\"}"),
            "error: invalid unicode code point at line 1 column 9");
  // JSON allows no leading zeros: the 0 in column 22 is already a whole number, and the digit
  // after it is the fault.
  EXPECT_EQ(decode(R"({"method":"ping","x":01})"), "error: invalid number at line 1 column 23");
}

}  // namespace
}  // namespace korvane
