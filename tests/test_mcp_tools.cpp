/*
 * Pins the tool list the bridge advertises through `tool_table()` in three ways: as exact wire
 * text, as counts over its structure, and as a set of names shared with the tool host. The text
 * tests render the table to compact JSON and compare it with a golden file or search it for byte
 * sequences. The structural tests walk the parsed JSON instead, so a mistake in one tool shows up
 * by name or count. The last test sends each host tag through `forward_body` and then
 * `decode_rpc_request`, the path a real call takes from bridge to host.
 */
#include "mcp/mcp_tools.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "mcp/mcp_bridge.hpp"
#include "support.hpp"
#include "toolhost/rpc_request.hpp"
#include "util/json_write.hpp"

namespace korvane {
namespace {

using nlohmann::json;

std::string golden() {
  return testing::read_file(std::string(KORVANE_SOURCE_DIR) + "/tests/golden/tools_list.json");
}

// The result of `tools/list` as the bridge writes it on the wire.
std::string tools_list_result_text() { return to_compact_text(json{{"tools", tool_table()}}); }

// Moves on by one character after a hit, so overlapping matches count: "aa" occurs twice in "aaa".
size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(ToolTable, ToolsListResultIsTheGoldenTextWhateverTheEnvironment) {
  // Parsing and rewriting the golden file drops its whitespace and key order, so it may be laid
  // out for reading while the comparison still covers every value.
  auto expected = to_compact_text(json::parse(golden()));
  EXPECT_EQ(tools_list_result_text(), expected);
  setenv("KORVANE_SESSION_ID", "6f1c0f5e-2f0c-4a55-9b8e-0d1f7f4f2a10", 1);
  setenv("KORVANE_SOCKET_INFO", "/nonexistent/socket-info.json", 1);
  EXPECT_EQ(tools_list_result_text(), expected);
}

TEST(ToolTable, WireTextKeepsByteOrderEscapesAndRawUtf8) {
  auto text = tools_list_result_text();
  // `rfind` with position 0 can match only at the start, which makes this a prefix test.
  // "description" comes before "name" because nlohmann::json keeps object keys sorted.
  EXPECT_EQ(text.rfind(R"({"tools":[{"description":"List the other agent sessions)", 0), 0u);
  // In a raw string `\n` is a backslash and an n, which is the escaped form a line break takes on
  // the wire.
  EXPECT_NE(text.find(R"(never drive that one.\n\nEach entry)"), std::string::npos);
  EXPECT_NE(text.find(R"(HTML page (a \"canvas\") inside)"), std::string::npos);
  EXPECT_EQ(count_of(text, "\xE2\x80\x94"), 6u);  // the em dash, never as \u2014
  EXPECT_EQ(count_of(text, "\\u"), 0u);
  EXPECT_NE(text.find(R"("properties":{"h":{"type":"integer"},"name":{"type":"string"},)"
                      R"("w":{"type":"integer"},"x":{"type":"integer"},"y":{"type":"integer"}},)"
                      R"("required":["name","x","y","w","h"],"type":"object"},"name":"screen_learn"})"),
            std::string::npos);
  EXPECT_NE(text.find(R"("input":{"type":"object"},"tool_name":{"type":"string"})"), std::string::npos);
  EXPECT_NE(text.find(R"("button":{"enum":["left","right","middle"],"type":"string"},"x1")"),
            std::string::npos);
  // The `x` delimiter is needed because the text itself contains `)"`, which would end a plain raw
  // string early.
  EXPECT_NE(text.find(R"x("timeout_secs":{"description":"Max seconds to wait (default 120, max 600)",)x"
                      R"("type":"integer"})"),
            std::string::npos);
}

TEST(ToolTable, CountsThatCatchASlip) {
  auto tools = tool_table();
  ASSERT_EQ(tools.size(), 24u);
  // Order matters: entry i is compared with tool i, and the checks on `tools[5]` below rely on
  // session_spawn being there.
  const std::vector<std::string> names = {
      "sessions_list", "session_read", "session_send", "session_kill", "session_wait",
      "session_spawn", "open_canvas", "open_markdown", "open_dev_preview", "approval_prompt",
      "notify", "screenshot", "screen_ocr", "screen_find_text", "screen_find_learned",
      "screen_learn", "list_learned", "click", "double_click", "move_mouse", "drag",
      "type_text", "key_combo", "scroll"};
  size_t with_required = 0, arguments = 0, described = 0, enums = 0;
  for (size_t i = 0; i < tools.size(); ++i) {
    const auto& tool = tools[i];
    EXPECT_EQ(tool["name"], names[i]);
    EXPECT_EQ(tool.size(), 3u);
    const auto& schema = tool["inputSchema"];
    EXPECT_EQ(schema["type"], "object");
    if (schema.contains("required")) {
      ++with_required;
      EXPECT_EQ(schema.size(), 3u);
      for (const auto& name : schema["required"]) EXPECT_TRUE(schema["properties"].contains(name));
    } else {
      EXPECT_EQ(schema.size(), 2u);
    }
    for (const auto& [name, arg] : schema["properties"].items()) {
      ++arguments;
      described += arg.contains("description");
      enums += arg.contains("enum");
      // The booleans add as 0 or 1, so an argument holds "type" plus at most these two optional
      // keys; an unexpected key makes the sizes differ.
      EXPECT_EQ(arg.size(), 1u + arg.contains("description") + arg.contains("enum")) << name;
    }
  }
  // The other 5 of the 24 are the four tools without arguments checked next, and session_spawn,
  // whose four arguments are all optional.
  EXPECT_EQ(with_required, 19u);
  EXPECT_EQ(arguments, 45u);
  EXPECT_EQ(described, 17u);
  EXPECT_EQ(enums, 5u);
  for (auto name : {"sessions_list", "screenshot", "screen_ocr", "list_learned"}) {
    auto it = std::find_if(tools.begin(), tools.end(), [&](const json& t) { return t["name"] == name; });
    EXPECT_EQ((*it)["inputSchema"], json::parse(R"({"properties":{},"type":"object"})")) << name;
  }
  EXPECT_EQ(tools[5]["inputSchema"]["properties"].size(), 4u);  // session_spawn: nothing required
  EXPECT_FALSE(tools[5]["inputSchema"].contains("required"));

  // Strings, arrays and objects only.
  std::vector<const json*> pending = {&tools};
  // Walks the tree with an explicit stack. The pointers stay valid because `tools` isn't changed
  // during the walk; a number, boolean or null anywhere fails with its dump.
  while (!pending.empty()) {
    const json* value = pending.back();
    pending.pop_back();
    EXPECT_TRUE(value->is_string() || value->is_array() || value->is_object()) << value->dump();
    if (value->is_structured())
      for (const auto& child : *value) pending.push_back(&child);
  }
}

// The bridge advertises, forwards and the tool host decodes the same set of tools:
// three lists that must not drift apart. The host alone answers "ping".
TEST(ToolTable, AdvertisedForwardedAndDecodedToolsAgree) {
  std::set<std::string> advertised;
  for (const auto& tool : tool_table()) advertised.insert(tool["name"].get<std::string>());
  std::set<std::string> decoded(rpc_tags.begin(), rpc_tags.end());
  decoded.erase("ping");
  EXPECT_EQ(advertised, decoded);

  for (std::string_view tag : rpc_tags) {
    auto body = forward_body(tag, json::object(), "00000000-0000-4000-8000-000000000000");
    // Missing arguments may be refused; a tool the bridge does not know is refused as such.
    bool unknown = !body && body.error().starts_with("unknown tool");
    // Checks both directions: an advertised tag must not be called unknown, and "ping", which is
    // in `rpc_tags` but not advertised, must be.
    EXPECT_EQ(unknown, !advertised.contains(std::string(tag))) << tag;
    if (!body) continue;
    EXPECT_EQ((*body)["method"], tag);
    auto request = decode_rpc_request(to_compact_text(*body));
    // Empty arguments may make decoding fail for tools that need some, so only an error saying the
    // host lacks the method counts as drift.
    if (!request) {
      EXPECT_EQ(request.error().find("unknown variant"), std::string::npos) << tag;
    }
  }
}

}  // namespace
}  // namespace korvane
