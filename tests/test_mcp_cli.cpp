#include <unistd.h>

#include <gtest/gtest.h>

#include "toolhost/mcp_cli.hpp"
#include "support.hpp"

namespace korvane {
namespace {

using korvane::testing::TempDir;

// The stand-in claude on a PATH of its own, logging its arguments; each test sets what
// `claude mcp` prints and how it exits.
class McpCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(dir.path() / "bin");
    // The link must be named claude, because the lookup on PATH goes by file name.
    std::filesystem::create_symlink(testing::fixture("claude"), dir.path() / "bin" / "claude");
    // Copied into a string before PATH changes, since setenv may invalidate the pointer that
    // getenv returned.
    saved_path = std::getenv("PATH");
    ::setenv("PATH", (dir.path() / "bin").c_str(), 1);
    ::setenv("KORVANE_FAKE_AGENT_LOG", log_path().c_str(), 1);
    ::setenv("KORVANE_SOCKET_INFO", "/run/info.json", 1);
  }
  void TearDown() override {
    ::setenv("PATH", saved_path.c_str(), 1);
    for (const char* name : {"KORVANE_FAKE_AGENT_LOG", "KORVANE_SOCKET_INFO", "KORVANE_FAKE_MCP_OUT",
                             "KORVANE_FAKE_MCP_ERR", "KORVANE_FAKE_MCP_EXIT", "KORVANE_FAKE_MCP_SLEEP_MS",
                             "KORVANE_CLAUDE_BIN"})
      ::unsetenv(name);
  }
  std::filesystem::path log_path() const { return dir.path() / "claude.log"; }
  // Returns the arguments logged since the previous call, then removes the file.
  std::string log() {
    std::string text = testing::read_file(log_path());
    std::filesystem::remove(log_path());
    return text;
  }
  // The setting stays in force until the next call or TearDown, so one call can serve several runs
  // of claude.
  void claude_says(const char* out, const char* err, int code) {
    ::setenv("KORVANE_FAKE_MCP_OUT", out, 1);
    ::setenv("KORVANE_FAKE_MCP_ERR", err, 1);
    ::setenv("KORVANE_FAKE_MCP_EXIT", std::to_string(code).c_str(), 1);
  }

  TempDir dir;
  std::string saved_path;
};

TEST_F(McpCommands, AddRunsClaudeWithOptionsAndKeepsValuesFromReadingAsOptions) {
  // Port 0 is a value like any other and is passed on; only nullopt leaves the option out.
  ASSERT_TRUE(mcp_add_http("notes", "https://n.example/mcp", "cid", 0));
  EXPECT_EQ(log(),
            "arg mcp\narg add\narg --transport\narg http\narg -s\narg user\narg --client-id\narg cid\n"
            "arg --callback-port\narg 0\narg --\narg notes\narg https://n.example/mcp\n"
            "env KORVANE_SOCKET_INFO=/run/info.json\n");

  // An empty client id adds no option. The name `--help` comes after `--`, so claude takes it as a
  // name.
  ASSERT_TRUE(mcp_add_http("--help", "https://x", "", std::nullopt));
  EXPECT_EQ(log(),
            "arg mcp\narg add\narg --transport\narg http\narg -s\narg user\narg --\narg --help\n"
            "arg https://x\nenv KORVANE_SOCKET_INFO=/run/info.json\n");

  // A client id that begins with a dash is joined to its option with `=`; as a word of its own,
  // `-s` would be read as the scope option.
  EXPECT_EQ(mcp_add_args("n", "https://x", "-s", 8080),
            (std::vector<std::string>{"mcp", "add", "--transport", "http", "-s", "user", "--client-id=-s",
                                      "--callback-port", "8080", "--", "n", "https://x"}));
}

TEST_F(McpCommands, AddChecksItsArgumentsAndReadsTheFailure) {
  for (auto [name, url] : {std::pair{"n", "http://x"}, {"n", "HTTPS://x"}, {"", "https://x"}, {"n", "https:/"}})
    EXPECT_EQ(mcp_add_http(name, url, std::nullopt, std::nullopt).error(),
              std::string("invalid mcp server: ") + name + " / " + url);
  // No log file means that claude was not started for any of the refused pairs.
  EXPECT_FALSE(std::filesystem::exists(log_path()));

  // Exit code 1 with "already exists" counts as success, so adding the same server twice does no
  // harm.
  claude_says("", "MCP server notes already exists in user config\n", 1);
  EXPECT_TRUE(mcp_add_http("notes", "https://x", std::nullopt, std::nullopt));
  // The message is taken from stderr, not stdout, with the blanks around it trimmed and the
  // invalid byte \xff replaced by U+FFFD.
  claude_says("ignored", "  bad url \xff\n\n", 1);
  EXPECT_EQ(mcp_add_http("notes", "https://x", std::nullopt, std::nullopt).error(),
            "claude mcp add 失敗: bad url \uFFFD");
}

TEST_F(McpCommands, GetAnswersExistsAndConnected) {
  claude_says("notes:\n  Status: \u2713 Connected\n", "", 0);
  EXPECT_EQ(*mcp_server_exists("notes"), true);
  EXPECT_EQ(log(), "arg mcp\narg get\narg --\narg notes\nenv KORVANE_SOCKET_INFO=/run/info.json\n");
  EXPECT_EQ(*mcp_server_connected("notes"), true);

  claude_says("", "No MCP server named x\n", 1);
  EXPECT_EQ(*mcp_server_exists("x"), false);
  EXPECT_EQ(mcp_server_exists("").error(), "empty server name");

  struct Case {
    const char* out;
    const char* err;
    int code;
    bool connected;
  };
  // The first line that begins with "Status:", after blanks, decides: "Failed" followed by
  // "Connected" gives false. The row with exit code 1 shows that stderr is searched too, that case
  // does not matter and that the exit code is not consulted.
  for (const Case& c : std::vector<Case>{
           {"Status: \u2713 Connected\r\n", "", 0, true},
           {"  Status: \u2717 Failed to connect\n", "", 0, false},
           {"Status: \u26A0 Needs authentication\n", "", 0, false},
           {"Name: x\n", "Status: connected\n", 1, true},
           {"Status: \u2717 Failed\nStatus: \u2713 Connected\n", "", 0, false},
           {"Type: http\n", "", 0, false},
           {"x Status: Connected\n", "", 0, false},
       }) {
    claude_says(c.out, c.err, c.code);
    EXPECT_EQ(*mcp_server_connected("x"), c.connected) << c.out << c.err;
  }
}

TEST_F(McpCommands, ListGivesOneRowPerServerLine) {
  // A row needs a colon after the name and a " - " before the state, so "no colon - here" and
  // "odd: no dash" give none, and lines beginning with "Checking" are passed over. Rows from
  // stderr follow those from stdout.
  claude_says(
      "Checking MCP server health...\n\n"
      "notes: https://n.example/mcp (HTTP) - \u2713 Connected\n"
      "Checking: a - b\n"
      "  tracker: https://t.example - \u2717 Failed to connect\r\n"
      "no colon - here\n"
      "odd: no dash\n",
      "late: npx srv - \u2713 connected\n", 0);
  auto rows = mcp_connection_status();
  ASSERT_TRUE(rows.has_value()) << rows.error();
  EXPECT_EQ(*rows, (std::vector<McpServerStatus>{{"notes", true}, {"tracker", false}, {"late", true}}));
  EXPECT_EQ(log(), "arg mcp\narg list\nenv KORVANE_SOCKET_INFO=/run/info.json\n");
}

TEST_F(McpCommands, SlowRunsTimeOutAndMissingClaudeIsReported) {
  ::setenv("KORVANE_FAKE_MCP_SLEEP_MS", "3000", 1);
  // Two runs limited to 200 ms take about 0.4 s. Waiting out the 3 s sleep even once would break
  // the 2 s bound below.
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(mcp_server_exists("x", std::chrono::milliseconds(200)).error(), "claude mcp get がタイムアウトしました");
  EXPECT_EQ(mcp_connection_status(std::chrono::milliseconds(200)).error(), "claude mcp list がタイムアウトしました");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));

  ::setenv("PATH", (dir.path() / "empty").c_str(), 1);
  ::setenv("KORVANE_CLAUDE_BIN", testing::fixture("claude").c_str(), 1);
  const std::string missing = "claude が PATH に見つかりません";
  EXPECT_EQ(mcp_add_http("n", "https://x", std::nullopt, std::nullopt).error(), missing);
  EXPECT_EQ(mcp_server_exists("n").error(), missing);
  EXPECT_EQ(mcp_server_connected("n").error(), missing);
  EXPECT_EQ(mcp_connection_status().error(), missing);
}

TEST(McpCliPath, IsBesideTheRunningProgram) {
  auto path = mcp_cli_path();
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(std::filesystem::path(*path).filename(), "korvane-mcp");
  EXPECT_EQ(std::filesystem::path(*path).parent_path(), std::filesystem::read_symlink("/proc/self/exe").parent_path());
}

TEST(McpAlreadyConfigured, NeedsTheServerEntryAndTheInstructionBlock) {
  TempDir home;
  struct Case {
    std::optional<std::string> config;
    std::optional<std::string> notes;
    bool configured;
  };
  const std::string block = "intro\n<!-- korvane:begin -->\nuse the tools\n";
  // Only the presence of the key counts, so a null entry is enough, but the top level must be an
  // object. The marker is matched with its case. A nullopt means that the file is absent.
  std::vector<Case> cases = {
      {R"({"mcpServers":{"korvane":{"command":"/x"}}})", block, true},
      {R"({"mcpServers":{"korvane":null}})", block, true},
      {R"({"mcpServers":{"korvane":{}}})", "no block here", false},
      {R"({"mcpServers":{"korvane":{}}})", std::nullopt, false},
      {R"({"mcpServers":{"other":{}}})", block, false},
      {R"([{"mcpServers":{"korvane":{}}}])", block, false},
      {"{not json", block, false},
      {std::nullopt, block, false},
      {R"({"mcpServers":{"korvane":{}}})", "<!-- KORVANE:begin -->", false},
      // Read as text: not valid UTF-8 counts as empty.
      {R"({"mcpServers":{"korvane":{}}})", "\xff\xfe" + block, false},
  };
  // HOME is changed in a child process, so the other tests keep theirs; the answers come back as
  // one digit per case.
  std::string result = testing::run_in_child([&] {
    ::setenv("HOME", home.path().c_str(), 1);
    ::unsetenv("USERPROFILE");
    ::unsetenv("HOMEDRIVE");
    std::string seen;
    for (const auto& c : cases) {
      // Both files go before each case, or those of the case before would decide the answer.
      std::filesystem::remove(home.path() / ".claude.json");
      std::filesystem::remove_all(home.path() / ".claude");
      if (c.config) testing::write_file(home.path() / ".claude.json", *c.config);
      if (c.notes) {
        std::filesystem::create_directory(home.path() / ".claude");
        testing::write_file(home.path() / ".claude" / "CLAUDE.md", *c.notes);
      }
      seen += mcp_already_configured() ? '1' : '0';
    }
    return seen;
  });
  // The table gives "1100000000"; the position of a differing digit names the failing case.
  std::string expected;
  for (const auto& c : cases) expected += c.configured ? '1' : '0';
  EXPECT_EQ(result, expected);
}

}  // namespace
}  // namespace korvane
