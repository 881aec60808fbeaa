/*
 * Checks how the home, profile, temporary, configuration and socket-info paths follow from
 * environment variables, and what form random tokens and UUIDs take. Each path case goes through
 * with_env, which sets up the variables in a child and hands the body's result back as a string,
 * so the expectations run in the parent and its own environment stays as it was. The id tests need
 * no such setup and call the generators and the parser directly.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "socket_info/socket_info.hpp"
#include "platform/paths.hpp"
#include "support.hpp"
#include "util/ids.hpp"

namespace korvane {
namespace {

// Runs `body` in a child whose environment has exactly the listed home variables.
std::string with_env(const std::vector<std::pair<const char*, const char*>>& vars,
                     const std::function<std::string()>& body) {
  return testing::run_in_child([&] {
    // Cleared before the case's own variables are set: an inherited HOME, for example, would
    // otherwise defeat the cases that expect "/tmp".
    for (const char* name : {"USERPROFILE", "HOMEDRIVE", "HOMEPATH", "HOME", "TMPDIR",
                             "KORVANE_SOCKET_INFO"})
      ::unsetenv(name);
    // An empty value still leaves the variable set, which the cases tell apart from a missing one.
    for (const auto& [name, value] : vars) ::setenv(name, value, 1);
    return body();
  });
}

TEST(HomeDir, FollowsTheVariablesInOrder) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> vars;
    std::string home;
  } cases[] = {
      {{{"USERPROFILE", "/profile"}, {"HOME", "/home/u"}}, "/profile"},
      {{{"USERPROFILE", ""}, {"HOME", "/home/u"}}, ""},  // set but empty still wins
      {{{"HOMEDRIVE", "C:"}, {"HOMEPATH", "\\Users\\u"}, {"HOME", "/home/u"}}, "C:\\Users\\u"},
      {{{"HOMEPATH", "\\Users\\u"}, {"HOME", "/home/u"}}, "/home/u"},  // one of the pair is not enough
      {{{"HOMEDRIVE", "C:"}, {"HOME", "/home/u"}}, "/home/u"},
      {{{"HOME", "relative/home"}}, "relative/home"},  // used unchanged
      {{{"TMPDIR", "/var/tmp/x"}}, "/var/tmp/x"},       // nothing set: the temporary folder
      {{}, "/tmp"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(with_env(c.vars, [] { return home_dir().string(); }), c.home);
}

TEST(ProfileDir, HomeWhenAbsolute) {
  // A missing profile becomes "none", whose first letter also fails the check for a leading '/'.
  auto profile = [] {
    auto dir = profile_dir();
    return dir ? dir->string() : std::string("none");
  };
  EXPECT_EQ(with_env({{"HOME", "/home/u"}}, profile), "/home/u");
  // A relative HOME is not a profile: the password database's answer is absolute.
  EXPECT_EQ(with_env({{"HOME", "home/u"}}, profile).front(), '/');
}

TEST(HomeDir, ConfigFilesLieUnderDotConfigKorvane) {
  EXPECT_EQ(with_env({{"HOME", "/home/u"}}, [] { return config_json_path("mobile-lan").string(); }),
            "/home/u/.config/korvane/mobile-lan.json");
  // The empty USERPROFILE gives an empty home, so the result is a relative path with no leading
  // slash.
  EXPECT_EQ(with_env({{"USERPROFILE", ""}}, [] { return config_json_path("socket-info").string(); }),
            ".config/korvane/socket-info.json");
  EXPECT_EQ(with_env({}, [] { return config_json_path("x").string(); }), "/tmp/.config/korvane/x.json");
}

TEST(SocketInfo, PathAndChildEnvironment) {
  // Unlike USERPROFILE, an empty KORVANE_SOCKET_INFO counts as not set, and the path falls back to
  // the one under home.
  EXPECT_EQ(with_env({{"HOME", "/h"}, {"KORVANE_SOCKET_INFO", ""}}, [] { return socket_info_path(); }),
            "/h/.config/korvane/socket-info.json");
  // The child returns one string, so the pair is joined with '='; any other number of entries
  // shows up as "?".
  EXPECT_EQ(with_env({{"HOME", "/h"}, {"KORVANE_SOCKET_INFO", "/elsewhere/s.json"}}, [] {
              auto env = socket_info_env();
              return env.size() == 1 ? env[0].first + "=" + env[0].second : std::string("?");
            }),
            "KORVANE_SOCKET_INFO=/elsewhere/s.json");
  auto id = session_id_env("0f8fad5b-d9cb-469f-a165-70867728950e");
  ASSERT_EQ(id.size(), 1u);
  EXPECT_EQ(id[0].first, "KORVANE_SESSION_ID");
  EXPECT_EQ(id[0].second, "0f8fad5b-d9cb-469f-a165-70867728950e");
}

TEST(TmpDir, DropsEveryTrailingSlash) {
  EXPECT_EQ(with_env({{"TMPDIR", "/tmp//"}}, [] { return tmp_dir(); }), "/tmp");
  // Only forward slashes are dropped; the single trailing backslash stays.
  EXPECT_EQ(with_env({{"TMPDIR", "/var/t\\"}}, [] { return tmp_dir(); }), "/var/t\\");
  EXPECT_EQ(with_env({}, [] { return tmp_dir(); }), "/tmp");
}

TEST(Ids, TokensAreThirtyTwoAlphanumericsAndDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    auto token = random_token();
    ASSERT_EQ(token.size(), 32u);
    for (char c : token) ASSERT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << token;
    seen.insert(token);
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(Ids, UuidsAreVersionFourAndParseInEveryCommonForm) {
  auto id = Uuid::new_v4();
  auto text = id.to_string();
  ASSERT_EQ(text.size(), 36u);
  // Groups of 8 and 4 digits with their hyphens put the version digit at 8+1+4+1 = 14; the variant
  // digit follows at 14+4+1 = 19.
  EXPECT_EQ(text[14], '4');
  EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos);
  EXPECT_EQ(Uuid::parse(text), id);

  auto expected = Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
  // Without this, a parser that refused everything would pass the loop below, as two empty results
  // compare equal.
  ASSERT_TRUE(expected);
  for (const char* form : {"0F8FAD5B-D9CB-469F-A165-70867728950E", "0f8fad5bd9cb469fa16570867728950e",
                           "{0f8fad5b-d9cb-469f-a165-70867728950e}",
                           "urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e"})
    EXPECT_EQ(Uuid::parse(form), expected) << form;
  // In order: empty, one digit short, an underscore for a hyphen, a non-hex digit, an unclosed
  // brace, a leading space.
  for (const char* bad : {"", "0f8fad5b-d9cb-469f-a165-70867728950", "0f8fad5b_d9cb-469f-a165-70867728950e",
                          "0f8fad5b-d9cb-469f-a165-70867728950g", "{0f8fad5b-d9cb-469f-a165-70867728950e",
                          " 0f8fad5b-d9cb-469f-a165-70867728950e"})
    EXPECT_FALSE(Uuid::parse(bad)) << bad;
}

}  // namespace
}  // namespace korvane
