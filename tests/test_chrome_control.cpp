// The Chrome commands that start outside programs: every AppleScript byte as a
// recording stand-in `osascript` receives it, what each command makes of the script's
// output and of a missing `osascript`, the relaunch with stand-in `pgrep` and Chrome,
// notifications received by a stand-in service on a private session bus, and the
// bookmarks tree from files in a temporary home.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "app/commands.hpp"
#include "browser/bookmarks.hpp"
#include "browser/chrome_control.hpp"
#include "notify/notify.hpp"
#include "browser/register.hpp"
#include "command_support.hpp"
#include "platform/paths.hpp"
#include "support.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// PATH of one folder, holding the stand-ins a test puts there.
class StandIns {
 public:
  StandIns() { ::setenv("PATH", dir_.path().c_str(), 1); }
  void link_osascript() {
    fs::create_symlink(testing::fixture("osascript"), dir_.path() / "osascript");
    ::setenv("KORVANE_FAKE_OSASCRIPT_LOG", log().c_str(), 1);
  }
  // A shell stand-in that appends its arguments to <name>.log and runs `body`.
  void script(const std::string& name, const std::string& body = "") {
    fs::path path = dir_.path() / name;
    testing::write_file(path, "#!/bin/sh\necho \"$@\" >> \"" + (dir_.path() / (name + ".log")).string() +
                                  "\"\n" + body + "\n");
    fs::permissions(path, fs::perms::owner_all);
  }
  std::string calls(const std::string& name) {
    fs::path path = dir_.path() / (name + ".log");
    return fs::exists(path) ? testing::read_file(path) : "";
  }
  // The argument vectors that osascript received, one per run.
  std::vector<std::vector<std::string>> osascript_runs() {
    std::vector<std::vector<std::string>> runs;
    std::ifstream in(log());
    for (std::string line; std::getline(in, line);) runs.push_back(nlohmann::json::parse(line));
    return runs;
  }
  const fs::path& path() const { return dir_.path(); }

 private:
  std::string log() const { return (dir_.path() / "osascript.log").string(); }
  TempDir dir_;
};

void osascript_answers(const std::string& out, const std::string& err = "", int exit_code = 0) {
  ::setenv("KORVANE_FAKE_OSASCRIPT_OUT", out.c_str(), 1);
  ::setenv("KORVANE_FAKE_OSASCRIPT_ERR", err.c_str(), 1);
  ::setenv("KORVANE_FAKE_OSASCRIPT_EXIT", std::to_string(exit_code).c_str(), 1);
}

// The scripts, written out here line by line so that a change to any byte shows.
const std::string focus_with_prefix =
    "\n"
    "tell application \"Google Chrome\"\n"
    "    activate\n"
    "    set didSwitch to false\n"
    "    repeat with w in windows\n"
    "        set tabIndex to 1\n"
    "        repeat with t in tabs of w\n"
    "            if URL of t starts with \"https://a.test/\\\"q\\\\\" then\n"
    "                set active tab index of w to tabIndex\n"
    "                set index of w to 1\n"
    "                set didSwitch to true\n"
    "                exit repeat\n"
    "            end if\n"
    "            set tabIndex to tabIndex + 1\n"
    "        end repeat\n"
    "        if didSwitch then exit repeat\n"
    "    end repeat\n"
    "end tell\n"
    "            ";
const std::string active_tab =
    "\n"
    "tell application \"Google Chrome\"\n"
    "    set w to front window\n"
    "    set winTitle to title of w\n"
    "    set idx to active tab index of w\n"
    "    set t to active tab of w\n"
    "    return winTitle & \"\x1f\" & (idx as string) & \"\x1f\" & (title of t) & \"\x1f\" & (URL of t)\n"
    "end tell\n"
    "    ";
const std::string activate_tab =
    "\n"
    "tell application \"Google Chrome\"\n"
    "    set targetTitle to \"Say \\\"hi\\\" \\\\ bye\n2\"\n"
    "    repeat with w in every window\n"
    "        if title of w is targetTitle then\n"
    "            set active tab index of w to 4294967295\n"
    "            set index of w to 1\n"
    "            return \"ok\"\n"
    "        end if\n"
    "    end repeat\n"
    "    return \"not-found\"\n"
    "end tell\n"
    "        ";
const std::string activate_by_url =
    "\n"
    "tell application \"Google Chrome\"\n"
    "    set targetTitle to \"T\"\n"
    "    set targetUrl to \"https://x.test/\\\"\\\\\"\n"
    "    repeat with w in every window\n"
    "        if title of w is targetTitle then\n"
    "            set i to 1\n"
    "            repeat with t in every tab of w\n"
    "                if URL of t is targetUrl then\n"
    "                    set active tab index of w to i\n"
    "                    set index of w to 1\n"
    "                    return \"ok\"\n"
    "                end if\n"
    "                set i to i + 1\n"
    "            end repeat\n"
    "        end if\n"
    "    end repeat\n"
    "    return \"not-found\"\n"
    "end tell\n"
    "        ";
const std::string quit_chrome =
    "\n"
    "        tell application \"Google Chrome\"\n"
    "            quit\n"
    "        end tell\n"
    "    ";

TEST(ChromeControl, ScriptsReachOsascriptByteForByteAsOneArgument) {
  StandIns stand_ins;
  stand_ins.link_osascript();
  osascript_answers("W\x1f" "2\x1fTab\x1fhttps://t.test/\n");
  EXPECT_TRUE(focus_chrome(std::nullopt));
  EXPECT_TRUE(focus_chrome(std::string("https://a.test/\"q\\")));
  EXPECT_TRUE(chrome_active_tab());
  EXPECT_TRUE(activate_chrome_tab("Say \"hi\" \\ bye\n2", 4294967295u));
  EXPECT_TRUE(activate_chrome_tab_by_url("T", "https://x.test/\"\\"));
  EXPECT_TRUE(focus_chrome(std::string()));
  auto runs = stand_ins.osascript_runs();
  ASSERT_EQ(runs.size(), 6u);
  const std::vector<std::string> expected[] = {
      {"-e", "tell application \"Google Chrome\" to activate"},
      {"-e", focus_with_prefix},
      {"-e", active_tab},
      {"-e", activate_tab},
      {"-e", activate_by_url},
  };
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(runs[i], expected[i]) << "run " << i;
  // An empty prefix matches every address: the script compares with "".
  EXPECT_NE(runs[5][1].find("if URL of t starts with \"\" then\n"), std::string::npos);
  EXPECT_EQ(quit_chrome_script(), quit_chrome);
}

TEST(ChromeControl, ActiveTabAnswersFromTheFirstFourFields) {
  struct Case {
    std::string output;
    std::string answer;
  };
  const Case cases[] = {
      {"Win\x1f" "3\x1fTitle\x1fhttps://a.test/\x1f" "extra\n",
       R"({"windowTitle":"Win","tabIndex":3,"tabTitle":"Title","tabUrl":"https://a.test/"})"},
      {" W \x1f+3\x1f T \x1fu  \n", R"({"windowTitle":" W ","tabIndex":3,"tabTitle":" T ","tabUrl":"u"})"},
      {"W\x1fx\x1fT\x1fu", R"({"windowTitle":"W","tabIndex":0,"tabTitle":"T","tabUrl":"u"})"},
      {"W\x1f-1\x1fT\x1fu", R"({"windowTitle":"W","tabIndex":0,"tabTitle":"T","tabUrl":"u"})"},
      {"W\x1f" "4294967296\x1fT\x1fu", R"({"windowTitle":"W","tabIndex":0,"tabTitle":"T","tabUrl":"u"})"},
      {"W\x1f" "4294967295\x1fT\x1fu", R"({"windowTitle":"W","tabIndex":4294967295,"tabTitle":"T","tabUrl":"u"})"},
      {"W\x1f+\x1fT\x1fu", R"({"windowTitle":"W","tabIndex":0,"tabTitle":"T","tabUrl":"u"})"},
  };
  for (const auto& c : cases) {
    auto answer = read_active_tab(c.output);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(record_text(*answer), c.answer);
  }
  auto short_output = read_active_tab("a\x1f" "b\x1f\"c\\\t\n");
  ASSERT_FALSE(short_output);
  EXPECT_EQ(short_output.error(), R"(unexpected output: "a\u{1f}b\u{1f}\"c\\\t\n")");
}

TEST(ChromeControl, FailingScriptsFailOnlyTheCommandsThatReadThem) {
  StandIns stand_ins;
  stand_ins.link_osascript();
  osascript_answers("", "execution error: Chrome got an error (-1728)\n", 1);
  auto active = chrome_active_tab();
  ASSERT_FALSE(active);
  EXPECT_EQ(active.error(), "osascript: execution error: Chrome got an error (-1728)\n");
  auto activated = activate_chrome_tab("T", 1);
  ASSERT_FALSE(activated);
  EXPECT_EQ(activated.error(), "osascript: execution error: Chrome got an error (-1728)\n");
  EXPECT_TRUE(focus_chrome(std::nullopt));
  EXPECT_TRUE(focus_chrome(std::string("x")));
  EXPECT_TRUE(activate_chrome_tab_by_url("T", "u"));
  // The script's own "not-found" is no failure.
  osascript_answers("not-found\n");
  EXPECT_TRUE(activate_chrome_tab("T", 1));
}

TEST(ChromeControl, WithoutOsascriptTheScriptCommandsSayWhy) {
  StandIns stand_ins;  // PATH holds nothing
  for (const auto& status : {focus_chrome(std::nullopt), focus_chrome(std::string("x")),
                             activate_chrome_tab("T", 1), activate_chrome_tab_by_url("T", "u")})
    EXPECT_EQ(status.error(), "osascript: No such file or directory");
  EXPECT_EQ(chrome_active_tab().error(), "osascript: No such file or directory");
}

TEST(ChromeControl, RelaunchWaitsForChromeToGoAndStartsItFromPath) {
  StandIns stand_ins;
  stand_ins.link_osascript();
  // Chrome runs for two checks, then is gone.
  testing::write_file(stand_ins.path() / "count", "0\n");
  stand_ins.script("pgrep", "read n < \"" + (stand_ins.path() / "count").string() +
                                "\"\nif [ \"$n\" -lt 2 ]; then echo 4242; fi\necho $((n + 1)) > \"" +
                                (stand_ins.path() / "count").string() + "\"");
  stand_ins.script("google-chrome");
  stand_ins.script("chromium");
  EXPECT_TRUE(relaunch_chrome_with_cdp({std::chrono::milliseconds(5), 30}));
  EXPECT_EQ(stand_ins.osascript_runs(), (std::vector<std::vector<std::string>>{{"-e", quit_chrome}}));
  EXPECT_EQ(stand_ins.calls("pgrep"), "-x chrome\n-x chrome\n-x chrome\n");
  EXPECT_TRUE(testing::wait_until([&] { return !stand_ins.calls("google-chrome").empty(); }));
  EXPECT_EQ(stand_ins.calls("google-chrome"), "--remote-debugging-port=9222 --restore-last-session\n");
  EXPECT_EQ(stand_ins.calls("chromium"), "");
}

TEST(ChromeControl, RelaunchGivesUpWaitingAndFallsBackToChromium) {
  StandIns stand_ins;  // no osascript: the quit is skipped
  stand_ins.script("pgrep", "echo 4242");
  stand_ins.script("chromium");
  EXPECT_TRUE(relaunch_chrome_with_cdp({std::chrono::milliseconds(1), 30}));
  std::string checks = stand_ins.calls("pgrep");
  EXPECT_EQ(std::count(checks.begin(), checks.end(), '\n'), 30);
  EXPECT_TRUE(testing::wait_until([&] { return !stand_ins.calls("chromium").empty(); }));
  EXPECT_EQ(stand_ins.calls("chromium"), "--remote-debugging-port=9222 --restore-last-session\n");
}

TEST(ChromeControl, RelaunchWithoutAnyChromeFails) {
  StandIns stand_ins;  // no pgrep either: the wait ends at the first check
  auto start = std::chrono::steady_clock::now();
  auto status = relaunch_chrome_with_cdp();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "open Chrome: No such file or directory");
}

// A private session bus, with the stand-in notification service on it when asked.
class SessionBus {
 public:
  explicit SessionBus(bool with_service) {
    // No service folders: nothing on this machine is started in the stand-in's place.
    std::string config = (dir_.path() / "bus.conf").string();
    testing::write_file(config,
                        "<busconfig><type>session</type><listen>unix:tmpdir=" + dir_.path().string() +
                            "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                            "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>");
    std::string config_arg = "--config-file=" + config;
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    daemon_ = ::fork();
    if (daemon_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::execl("/usr/bin/dbus-daemon", "dbus-daemon", config_arg.c_str(), "--nofork", "--print-address=1", nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    char buffer[512];
    ssize_t n = ::read(out[0], buffer, sizeof buffer);
    ::close(out[0]);
    address_ = n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
    while (!address_.empty() && address_.back() == '\n') address_.pop_back();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    ::setenv("KORVANE_FAKE_NOTIFY_LOG", log().c_str(), 1);
    if (!with_service) return;
    service_ = ::fork();
    if (service_ == 0) {
      std::string program = testing::fixture("notification_service");
      ::execl(program.c_str(), "notification_service", nullptr);
      ::_exit(127);
    }
    EXPECT_TRUE(testing::wait_until([&] { return !lines().empty(); })) << "the stand-in service did not start";
  }
  ~SessionBus() {
    for (pid_t pid : {service_, daemon_}) {
      if (pid <= 0) continue;
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
  bool started() const { return address_.rfind("unix:", 0) == 0; }
  std::vector<nlohmann::json> lines() {
    std::vector<nlohmann::json> found;
    std::ifstream in(log());
    for (std::string line; std::getline(in, line);) found.push_back(nlohmann::json::parse(line));
    return found;
  }

 private:
  std::string log() const { return (dir_.path() / "notify.log").string(); }
  TempDir dir_;
  std::string address_;
  pid_t daemon_ = -1, service_ = -1;
};

TEST(ChromeControl, NotificationsReachTheSessionsNotificationService) {
  SessionBus bus(true);
  ASSERT_TRUE(bus.started());
  EXPECT_TRUE(notify_native("Claude", "needs \"you\" <b>now</b> & then", std::string("Glass")));
  EXPECT_TRUE(notify_native("Codex", "done", std::string()));
  EXPECT_TRUE(notify_native("Codex", "again", std::nullopt));
  auto lines = bus.lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], nlohmann::json::parse(
                          R"({"app":"Korvane","summary":"Claude","hints":{"sound-name":"Glass"},)"
                          R"("body":"needs &quot;you&quot; &lt;b&gt;now&lt;/b&gt; &amp; then"})"));
  for (size_t i : {2, 3}) {
    EXPECT_EQ(lines[i]["summary"], "Codex");
    EXPECT_FALSE(lines[i]["hints"].contains("sound-name")) << lines[i];
  }
}

TEST(ChromeControl, NotificationWithoutAServiceFails) {
  SessionBus bus(false);
  ASSERT_TRUE(bus.started());
  auto status = notify_native("T", "B", std::nullopt);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().rfind("osascript: ", 0), 0u) << status.error();
}

// The commands as the interface calls them, through the table.
TEST(ChromeControl, CommandsAreInTheTableWithTheirArguments) {
  StandIns stand_ins;
  stand_ins.link_osascript();
  osascript_answers("W\x1f" "7\x1fT\x1fu");
  auto runtime = std::make_shared<Runtime>();
  AppHandle app = std::make_shared<App>(std::make_shared<testing::RecordingSink>(), runtime);
  CommandTable table;
  register_browser_commands(table);
  CommandDispatch dispatch(std::move(table));
  auto call = [&](const std::string& name, const std::string& args) {
    auto answer = testing::call_json(dispatch, app, name, args);
    return (answer.ok ? "ok " : "error ") + answer.text;
  };
  EXPECT_EQ(call("focus_chrome", R"({"preferUrlPrefix":null})"), "ok null");
  EXPECT_EQ(call("chrome_active_tab", "{}"),
            R"(ok {"windowTitle":"W","tabIndex":7,"tabTitle":"T","tabUrl":"u"})");
  EXPECT_EQ(call("activate_chrome_tab", R"({"windowTitle":"W","tabIndex":2})"), "ok null");
  EXPECT_EQ(call("activate_chrome_tab_by_url", R"({"windowTitle":"W","url":"u"})"), "ok null");
  EXPECT_EQ(call("activate_chrome_tab", R"({"windowTitle":"W","tabIndex":-1})"),
            "error invalid args `tabIndex` for command `activate_chrome_tab`: invalid value: integer `-1`, "
            "expected u32");
  auto runs = stand_ins.osascript_runs();
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_EQ(runs[0][1], "tell application \"Google Chrome\" to activate");
  EXPECT_NE(runs[2][1].find("set active tab index of w to 2\n"), std::string::npos);
}

// Bookmark files in a temporary profile folder.
class BookmarkHome {
 public:
  BookmarkHome() : home_(dir_.path()) {}
  void put(const std::string& browser, const std::string& profile, const std::string& text) {
    fs::path folder = dir_.path() / ".config" / browser / profile;
    fs::create_directories(folder);
    testing::write_file(folder / "Bookmarks", text);
  }
  const fs::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  testing::ScopedHome home_;
};

std::string answer_of(const Result<JsonText>& result) { return result ? result->text : "error " + result.error(); }

TEST(ChromeBookmarks, TreeOfTheBarAndTheTwoOtherRoots) {
  std::string nested = R"({"type":"url","name":"deep","url":"https://deep.test/"})";
  for (int level = 7; level >= 1; --level)
    nested = R"({"type":"folder","name":"L)" + std::to_string(level) + R"(","children":[)" + nested + "]}";
  std::string file = R"({"roots":{"bookmark_bar":{"type":"folder","name":"Bar","children":[)"
                     R"({"type":"url","name":"A","url":"https://a.test/"},)"
                     R"({"type":"url","url":"http://noname.test/"},)"
                     R"x({"type":"url","name":"js","url":"javascript:alert(1)"},)x"
                     R"({"type":"url","name":"file","url":"file:///etc/passwd"},)"
                     R"({"type":"url","name":"short","url":"htt"},)"
                     R"({"type":"folder","children":[{"type":"url","name":"x","url":"chrome://settings"}]},)"
                     R"({"type":"separator","name":"?"},{"name":"untyped"},)" +
                     nested +
                     R"(]},"other":{"type":"folder","children":[{"type":"url","name":"O","url":"https://o.test/"}]},)"
                     R"("synced":{"type":"folder","children":[{"type":"url","name":"j","url":"javascript:void 0"}]}}})";
  auto answer = nlohmann::ordered_json::parse(answer_of(bookmarks_from_text(file)));
  ASSERT_EQ(answer.size(), 5u) << answer;
  EXPECT_EQ(answer[0].dump(), R"({"kind":"url","name":"A","url":"https://a.test/"})");
  EXPECT_EQ(answer[1].dump(), R"({"kind":"url","name":"http://noname.test/","url":"http://noname.test/"})");
  EXPECT_EQ(answer[2].dump(), R"({"kind":"folder","name":"フォルダ","children":[]})");
  // Folder L6 has depth 5 and stays, holding its bookmark-less child L7 (depth 6) not.
  nlohmann::ordered_json folder = answer[3];
  for (int level = 1; level <= 6; ++level) {
    EXPECT_EQ(folder["name"], "L" + std::to_string(level));
    if (level < 6) folder = folder["children"][0];
  }
  EXPECT_EQ(folder["children"], nlohmann::ordered_json::array());
  EXPECT_EQ(answer[4].dump(),
            R"({"kind":"folder","name":"その他","children":[{"kind":"url","name":"O","url":"https://o.test/"}]})");
}

TEST(ChromeBookmarks, FileShapesAndErrors) {
  struct Case {
    std::string text;
    std::string answer;
  };
  const Case cases[] = {
      {R"({"roots":{"bookmark_bar":{"type":"folder","children":[]}}})", "[]"},
      {R"({"roots":[1,2]})", "[]"},
      {R"({"roots":{"bookmark_bar":{"children":{"not":"an array"}}}})", "[]"},
      {R"({"version":1})", "error no roots"},
      {R"([{"roots":{}}])", "error no roots"},
      {R"({"roots":)", "error parse: EOF while parsing a value at line 1 column 9"},
  };
  for (const auto& c : cases) EXPECT_EQ(answer_of(bookmarks_from_text(c.text)), c.answer) << c.text;
}

TEST(ChromeBookmarks, FoundUnderDefaultThenAnotherProfileThenChromium) {
  BookmarkHome home;
  EXPECT_EQ(answer_of(read_chrome_bookmarks()), "error Chrome のブックマークが見つかりません");
  auto bar = [](const std::string& name) {
    return R"({"roots":{"bookmark_bar":{"type":"folder","children":[{"type":"url","name":")" + name +
           R"(","url":"https://x.test/"}]}}})";
  };
  home.put("chromium", "Default", bar("chromium"));
  EXPECT_EQ(answer_of(read_chrome_bookmarks()), R"([{"kind":"url","name":"chromium","url":"https://x.test/"}])");
  home.put("google-chrome", "Profile 1", bar("profile 1"));
  EXPECT_EQ(answer_of(read_chrome_bookmarks()), R"([{"kind":"url","name":"profile 1","url":"https://x.test/"}])");
  home.put("google-chrome", "Default", bar("default"));
  EXPECT_EQ(answer_of(read_chrome_bookmarks()), R"([{"kind":"url","name":"default","url":"https://x.test/"}])");
  home.put("google-chrome", "Default", "\xff\xfe");
  fs::path file = home.path() / ".config/google-chrome/Default/Bookmarks";
  EXPECT_EQ(answer_of(read_chrome_bookmarks()), "error read " + file.string() + ": stream did not contain valid UTF-8");
  fs::remove(file);
  fs::create_directory(file);
  EXPECT_EQ(answer_of(read_chrome_bookmarks()), "error read " + file.string() + ": Is a directory");

  // What must never hang or flood the read: a FIFO, a link to an endless device, a file
  // past the limit.
  fs::remove(file);
  std::string big(R"({"roots":{}, "pad":")");
  big += std::string((size_t(32) << 20) - big.size() + 1, 'x') + "\"}";
  const std::pair<std::function<void()>, std::string> planted[] = {
      {[&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "not a regular file"},
      {[&] { fs::create_symlink("/dev/zero", file); }, "Too many levels of symbolic links"},
      {[&] { testing::write_file(file, big); }, "larger than 33554432 bytes"},
  };
  for (const auto& [plant, reason] : planted) {
    fs::remove(file);
    plant();
    auto answer = testing::run_in_child_within(std::chrono::seconds(10),
                                               [] { return answer_of(read_chrome_bookmarks()); });
    EXPECT_EQ(answer, "error read " + file.string() + ": " + reason);
  }
}

}  // namespace
}  // namespace korvane
