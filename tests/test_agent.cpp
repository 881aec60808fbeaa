/*
 * Checks which program name an agent kind resolves to, and how registering Codex edits the
 * config.toml in a home folder. Most registration tests build a CodexHome, optionally seed the
 * file, run the registration in a forked child and compare the file's text in the parent. HOME and
 * PATH change only in the child, so the file on disk is what carries the result back.
 */
#include "session/agent.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "support.hpp"
#include "util/toml_edit.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// A home folder with a bridge program on a PATH of its own, and an empty folder to
// stand for the executable's.
struct CodexHome {
  // Declared first because the paths below are built from it, and members initialise in
  // declaration order.
  testing::TempDir dir;
  fs::path home = dir.path() / "home";
  fs::path bin = dir.path() / "bin";
  fs::path exe = dir.path() / "exe";
  fs::path config = home / ".codex" / "config.toml";
  std::string bridge = (bin / "korvane-mcp").string();

  CodexHome() {
    fs::create_directories(home);
    fs::create_directories(bin);
    fs::create_directories(exe);
    write_file(bin / "korvane-mcp", "#!/bin/sh\n");
    fs::permissions(bin / "korvane-mcp", fs::perms::owner_all);
  }

  // Runs the registration in a child with HOME and PATH pointing here.
  void run(const std::string& cwd, bool with_bridge = true) {
    // The returned string is empty on purpose: the outcome is read from the config file.
    testing::run_in_child([&] {
      ::setenv("HOME", home.c_str(), 1);
      ::setenv("PATH", with_bridge ? bin.c_str() : "/nonexistent", 1);
      register_codex_mcp(AgentKind::codex, cwd, exe);
      return std::string();
    });
  }

  void seed(const std::string& text) {
    fs::create_directories(config.parent_path());
    write_file(config, text);
  }
};

TEST(AgentProgram, FollowsTheVariablesWhenSetEvenEmpty) {
  // Both variables are cleared first, so values from the surrounding environment cannot decide the
  // answer.
  auto answer = [](const char* name, const char* value, AgentKind kind) {
    return testing::run_in_child([&] {
      ::unsetenv("KORVANE_CLAUDE_BIN");
      ::unsetenv("KORVANE_CODEX_BIN");
      if (value) ::setenv(name, value, 1);
      return agent_program(kind);
    });
  };
  EXPECT_EQ(answer("KORVANE_CODEX_BIN", nullptr, AgentKind::codex), "codex");
  // An empty value is taken as given, while one that is not valid UTF-8, as in the last case,
  // falls back to the default name.
  EXPECT_EQ(answer("KORVANE_CODEX_BIN", "", AgentKind::codex), "");
  EXPECT_EQ(answer("KORVANE_CLAUDE_BIN", "/opt/c", AgentKind::claude), "/opt/c");
  EXPECT_EQ(answer("KORVANE_CLAUDE_BIN", "/opt/c", AgentKind::codex), "codex");
  EXPECT_EQ(answer("KORVANE_CLAUDE_BIN", "\xff", AgentKind::claude), "claude");
}

TEST(CodexRegistration, NewFileGetsServerTableAndTrustEntry) {
  CodexHome h;
  h.run("/work/proj");
  EXPECT_EQ(read_file(h.config), "[mcp_servers.korvane]\ncommand = \"" + h.bridge +
                                     "\"\nargs = []\nenv_vars = [\"KORVANE_SESSION_ID\"]\n\n"
                                     "[projects.\"/work/proj\"]\ntrust_level = \"trusted\"\n");
  // A second session in the same folder changes nothing.
  auto before = fs::last_write_time(h.config);
  h.run("/work/proj");
  // An equal modification time shows the file was not written again, which comparing its text
  // could not.
  EXPECT_EQ(fs::last_write_time(h.config), before);
  EXPECT_FALSE(fs::exists(h.config.string() + ".korvane-tmp"));
}

TEST(CodexRegistration, EditsOnlyWhatItOwnsAndKeepsTheRest) {
  CodexHome h;
  std::string other_folder = "[projects.\"/other\"]  # keep me\ntrust_level = \"untrusted\"\n";
  // The seed mixes a stale command, a missing args key, a foreign variable and an untrusted entry
  // with comments and keys the registration does not own.
  h.seed("# my settings\nmodel = \"o3\"   # chosen\n\n[mcp_servers]\n\n[mcp_servers.korvane]\n"
         "command = \"/old/korvane-mcp\"\nextra = { a = 1 }\nenv_vars = [\"HOME\"]\n\n"
         "[projects]\n" + other_folder +
         "\n[projects.\"/work/proj\"]\ntrust_level = \"untrusted\"\nnote = 'x'\n");
  h.run("/work/proj");
  // Changed values stay in place, the session variable joins HOME in env_vars, and the missing
  // args goes after the table's last key. The bare [mcp_servers] and [projects] headers go, while
  // comments, spacing and the other folder's entry survive.
  EXPECT_EQ(read_file(h.config),
            "# my settings\nmodel = \"o3\"   # chosen\n\n\n[mcp_servers.korvane]\n"
            "command = \"" + h.bridge + "\"\nextra = { a = 1 }\n"
            "env_vars = [\"HOME\", \"KORVANE_SESSION_ID\"]\nargs = []\n\n" + other_folder +
            "\n[projects.\"/work/proj\"]\ntrust_level = \"trusted\"\nnote = 'x'\n");
}

TEST(CodexRegistration, UnparsableFileIsLeftAlone) {
  CodexHome h;
  h.seed("[mcp_servers\nbroken");
  h.run("/w");
  EXPECT_EQ(read_file(h.config), "[mcp_servers\nbroken");
}

TEST(CodexRegistration, WithoutBridgeTheFolderIsStillTrusted) {
  CodexHome h;
  h.run("/w", /*with_bridge=*/false);
  EXPECT_EQ(read_file(h.config), "[projects.\"/w\"]\ntrust_level = \"trusted\"\n");
}

TEST(CodexRegistration, RecordedBridgeThatDoesNotExistIsIgnored) {
  CodexHome h;
  write_file(h.home / ".claude.json",
             R"({"mcpServers":{"korvane":{"command":"/nowhere/korvane-mcp"}}})");
  h.run("/w");
  EXPECT_NE(read_file(h.config).find("command = \"" + h.bridge + "\""), std::string::npos);

  // One that exists wins over PATH.
  write_file(h.exe.parent_path() / "recorded", "");
  // Being there is enough: the recorded file is empty and was never made executable. This run also
  // replaces the PATH command that the first one wrote.
  write_file(h.home / ".claude.json", R"({"mcpServers":{"korvane":{"command":")" +
                                          (h.exe.parent_path() / "recorded").string() + R"("}}})");
  h.run("/w");
  EXPECT_NE(read_file(h.config).find("recorded\""), std::string::npos);
}

TEST(CodexRegistration, HostileFolderNamesStayOneKey) {
  // Unescaped, the first name would close the header and open a table called evil; the others try
  // trailing backslashes, brackets and a tab.
  for (std::string cwd : {std::string("/a\"]\n[evil]\nx = \"1"), std::string("C:\\w\\p\\"),
                          std::string("/with space/[b]"), std::string("/tab\there")}) {
    CodexHome h;
    h.run(cwd, false);
    auto doc = TomlDocument::parse(read_file(h.config));
    ASSERT_TRUE(doc.has_value()) << doc.error();
    EXPECT_EQ(doc->root().size(), 1u) << read_file(h.config);  // only "projects"
    // Looking up the raw name proves that escaping and parsing give back exactly the same key.
    const auto* level = doc->find({"projects", cwd, "trust_level"});
    ASSERT_NE(level, nullptr) << read_file(h.config);
    EXPECT_EQ(level->value<std::string>(), "trusted");
  }
}

TEST(CodexRegistration, KeepsTheModeAndWritesThroughALink) {
  CodexHome h;
  fs::create_directories(h.config.parent_path());
  auto real = h.dir.path() / "dotfiles-config.toml";
  write_file(real, "# linked\n");
  ::chmod(real.c_str(), 0600);
  fs::create_symlink(real, h.config);
  h.run("/w", false);
  // Replacing the file by renaming over this path would have turned the link into a plain file.
  EXPECT_TRUE(fs::is_symlink(h.config));
  EXPECT_EQ(read_file(real), "# linked\n\n[projects.\"/w\"]\ntrust_level = \"trusted\"\n");
  struct stat st {};
  ::stat(real.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(CodexRegistration, ClaudeTouchesNothing) {
  CodexHome h;
  // Written out here because run() always registers the codex kind.
  testing::run_in_child([&] {
    ::setenv("HOME", h.home.c_str(), 1);
    register_codex_mcp(AgentKind::claude, "/w", h.exe);
    return std::string();
  });
  EXPECT_FALSE(fs::exists(h.config));
}

}  // namespace
}  // namespace korvane
