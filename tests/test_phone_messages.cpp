// The phone protocol's reading and writing, as tables of texts.

#include <gtest/gtest.h>

#include "phone/messages.hpp"

namespace korvane {
namespace {

// Flattens a parse result into one line, so that a table can list accepted and refused texts side
// by side. Success is spelled as the message's name and its fields, failure as "error: " and the
// parser's own text. A kind without a branch here comes out as "other", so a table row for such a
// kind needs a branch first.
std::string outcome(std::string_view text) {
  auto parsed = parse_client_msg(text);
  if (!parsed) return "error: " + parsed.error();
  return std::visit(
      [](const auto& msg) -> std::string {
        using T = std::decay_t<decltype(msg)>;
        // Spells an absent optional as "none", which keeps it apart from a real 0. A member that
        // is missing and one that is null both read this way.
        auto opt = [](const auto& v) { return v ? std::to_string(*v) : std::string("none"); };
        if constexpr (std::is_same_v<T, client_msg::Ping>) return "ping";
        else if constexpr (std::is_same_v<T, client_msg::List>) return "list";
        else if constexpr (std::is_same_v<T, client_msg::Auth>) return "auth " + msg.token;
        else if constexpr (std::is_same_v<T, client_msg::Attach>)
          return "attach " + msg.session_id.to_string() + " " + opt(msg.cols) + " " + opt(msg.rows);
        else if constexpr (std::is_same_v<T, client_msg::ReadFile>) return "read_file " + msg.path + " " + opt(msg.req_id);
        else if constexpr (std::is_same_v<T, client_msg::WriteTo>) return "write_to " + msg.data + " " + opt(msg.req_id);
        else if constexpr (std::is_same_v<T, client_msg::Resize>)
          return "resize " + std::to_string(msg.cols) + "x" + std::to_string(msg.rows);
        else return "other";
      },
      *parsed);
}

TEST(PhoneMessages, ReadsAndRefusesClientMessages) {
  const std::string id = "6f1c2b3a-0d4e-4f5a-8b6c-7d8e9fa0b1c2";
  // The refusal text is compared whole, so both the order of these names and the backticks count.
  const std::string all_tags =
      "one of `auth`, `list`, `attach`, `input`, `resize`, `detach`, `ping`, `read_file`, "
      "`write_file`, `new_session`, `canvas_list`, `write_to`";
  // Each pair is a text and its expected outcome. Members may come in any order and unknown ones
  // are skipped, an array can stand for the object with its tag first, and ids come back in lower
  // case with dashes. Columns count from 1 and point at the last character read: in
  // {"type":"Ping"} the value fills columns 9 to 14, hence column 14. The repeated `type` is
  // refused at 22, the colon after the second key.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"type":"ping","x":[[1],{"a":null}],"type2":1})", "ping"},
      {R"({"path":"a.txt","reqId":3,"type":"read_file"})", "read_file a.txt 3"},
      {R"({"type":"read_file","path":"a","reqId":null})", "read_file a none"},
      {R"({"type":"attach","sessionId":"6F1C2B3A0D4E4F5A8B6C7D8E9FA0B1C2","cols":80})",
       "attach " + id + " 80 none"},
      {R"({"type":"attach","sessionId":"urn:uuid:)" + id + R"("})", "attach " + id + " none none"},
      {R"({"type":"resize","cols":65535,"rows":1})", "resize 65535x1"},
      {R"({"type":"write_to","sessionId":")" + id + R"(","data":"\r"})", "write_to \r none"},
      {R"(["read_file","p"])", "read_file p none"},
      {R"(["read_file","p",7])", "read_file p 7"},
      {R"(  {"type":"list"}  )", "list"},
      // Refusals with the reader's position.
      {"", "error: EOF while parsing a value at line 1 column 0"},
      {R"({"type":"Ping"})", "error: unknown variant `Ping`, expected " + all_tags + " at line 1 column 14"},
      {R"({"type":"ping","type":"ping"})", "error: duplicate field `type` at line 1 column 22"},
      {R"({"type":5})", "error: invalid type: integer `5`, expected variant identifier at line 1 column 9"},
      {R"({"a":1})", "error: missing field `type` at line 1 column 7"},
      {"[]", "error: missing field `type` at line 1 column 2"},
      {"true", "error: invalid type: boolean `true`, expected internally tagged enum ClientMsg at line 1 column 4"},
      {R"({"type":"ping"} x)", "error: trailing characters at line 1 column 17"},
      // Member faults carry no position and come before trailing text.
      {R"({"type":"read_file"})", "error: missing field `path`"},
      {R"({"type":"read_file","path":"a","path":"b"})", "error: duplicate field `path`"},
      {R"({"type":"read_file","path":"a","reqId":"1"})", "error: invalid type: string \"1\", expected u64"},
      {R"({"type":"read_file","path":"a","reqId":1.5})", "error: invalid type: floating point `1.5`, expected u64"},
      {R"({"type":"read_file","path":"a","reqId":-1})", "error: invalid value: integer `-1`, expected u64"},
      {R"({"type":"resize","cols":65536,"rows":1} x)", "error: invalid value: integer `65536`, expected u16"},
      {R"({"type":"attach","sessionId":5})", "error: invalid type: integer `5`, expected a formatted UUID string"},
      {R"(["ping",1])", "error: invalid length 2, expected 1 elements in sequence"},
      {R"(["read_file"])", "error: invalid length 1, expected 2 to 3 elements in sequence"},
  };
  // The input is printed on failure, since all rows share this one line.
  for (const auto& [text, expected] : cases) EXPECT_EQ(outcome(text), expected) << text;

  // Just the start is compared, so the wording of the UUID detail is left open here.
  EXPECT_TRUE(outcome(R"({"type":"attach","sessionId":"xyz"})").starts_with("error: UUID parsing failed: "));
  // With the object itself: 127 levels are read, 128 are refused.
  std::string deep = R"({"type":"ping","x":)" + std::string(126, '[') + std::string(126, ']') + "}";
  // 126 arrays inside the one object make the 127 levels that are still read. The member is
  // unknown to ping, yet its depth counts.
  EXPECT_EQ(outcome(deep), "ping");
  // One array more, 127 and the object, reaches 128 and is refused although nothing would have
  // used the value.
  std::string too_deep = R"({"type":"ping","x":)" + std::string(127, '[') + std::string(127, ']') + "}";
  EXPECT_NE(outcome(too_deep).find("recursion limit exceeded"), std::string::npos);
}

TEST(PhoneMessages, WritesRepliesWithSortedKeysAndEscapes) {
  // Parsed from upper case, so that the reply below also shows ids being written in lower case.
  auto id = *Uuid::parse("6F1C2B3A-0D4E-4F5A-8B6C-7D8E9FA0B1C2");
  EXPECT_EQ(serialize_bridge_message(id, "hi", true),
            R"({"data":"aGk=","history":true,"sessionId":"6f1c2b3a-0d4e-4f5a-8b6c-7d8e9fa0b1c2","type":"output"})");
  // A missing request id is written as null; the key is not left out.
  EXPECT_EQ(error_msg("x", std::nullopt), R"({"message":"x","reqId":null,"type":"error"})");
  EXPECT_EQ(auth_ok_msg(8080), R"({"httpPort":8080,"type":"auth_ok"})");
  EXPECT_EQ(read_file_ok_msg("a\x01\b\t/é\"\\", 18446744073709551615ull),
            "{\"contents\":\"a\\u0001\\b\\t/é\\\"\\\\\",\"reqId\":18446744073709551615,\"type\":\"read_file_ok\"}");
  EXPECT_EQ(new_session_ok_msg(true, 2), R"({"ok":true,"reqId":2,"type":"new_session_ok"})");
}

// Before the token a reply quotes nothing the peer sent, not even inside a position or a
// separator that the peer's own text imitates; the field names, the expected kinds and
// the reader's own texts are ours and stay.
TEST(PhoneMessages, StrangersAreToldTheFaultWithoutTheirInput) {
  // The shortening works on the finished error text, not on the parser's state, which is why rows
  // below put look-alike separators and positions into the input. A text that parses gives
  // "parsed", which matches no row.
  auto told = [](std::string_view text) {
    auto parsed = parse_client_msg(text);
    return parsed ? std::string("parsed") : parse_error_for_stranger(parsed.error());
  };
  const std::string tags =
      "`auth`, `list`, `attach`, `input`, `resize`, `detach`, `ping`, `read_file`, `write_file`, "
      "`new_session`, `canvas_list`, `write_to`";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({})", "missing field `type` at line 1 column 2"},
      {R"([])", "missing field `type` at line 1 column 2"},
      {R"({"type":"ping","type":"ping"})", "duplicate field `type` at line 1 column 22"},
      {R"({"type":"read_file"})", "missing field `path`"},
      {R"({"type":"SECRET"})", "unknown variant, expected one of " + tags + " at line 1 column 16"},
      {R"({"type":"SECRET`, expected `x"})", "unknown variant, expected one of " + tags + " at line 1 column 30"},
      {R"("SECRET at line 1 column 2")",
       "invalid type: string, expected internally tagged enum ClientMsg at line 1 column 27"},
      {R"({"type":"read_file","path":"a","reqId":"SECRET\", expected u64 at line 1 column 2"})",
       "invalid type: string, expected u64"},
      {R"({"type":"read_file","path":true})", "invalid type: boolean, expected a string"},
      {R"({"type":"resize","cols":99999999,"rows":1})", "invalid value: integer, expected u16"},
      {R"({"type":"attach","sessionId":"SECRET"})",
       "UUID parsing failed: invalid character: expected a hex digit or `-` at 1"},
      {R"({"type":"attach","sessionId":"0123"})",
       "UUID parsing failed: invalid length: expected 32 hex digits, found 4"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {R"({"type" 1})", "expected `:` at line 1 column 9"},
      {R"({"type":"ping"} x)", "trailing characters at line 1 column 17"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(told(text), expected) << text;
    // Checked apart from the exact text, so that a row whose expectation was edited to include the
    // marker would still fail.
    EXPECT_EQ(told(text).find("SECRET"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace korvane
