// The Chrome commands: tabs read and activated through a headless chromium's DevTools
// list, what each command does without the port, the relaunch with stand-in `pgrep` and
// Chrome and a profile lock, notifications received by a stand-in service on a private
// session bus, and the bookmarks tree from files in a temporary home.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/commands.hpp"
#include "browser/bookmarks.hpp"
#include "browser/cdp.hpp"
#include "browser/chrome_control.hpp"
#include "notify/notify.hpp"
#include "browser/register.hpp"
#include "command_support.hpp"
#include "platform/paths.hpp"
#include "headless_chromium.hpp"
#include "session_support.hpp"
#include "support.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// These tests reach Chrome through its DevTools port and stand-ins and never draw. The
// display is shared with tests that open Chrome-like windows of their own, so nothing
// here may find, raise or type into those: the display is gone before main starts.
[[maybe_unused]] const bool display_taken_away = [] { return ::unsetenv("DISPLAY") == 0; }();

// PATH of one folder, holding the stand-ins a test puts there.
class StandIns {
 public:
  // PATH is replaced, not extended, so a program looked up by name is found here only if the test
  // scripted it. Script bodies must therefore name outside tools by full path, as /bin/sleep is
  // below.
  StandIns() { ::setenv("PATH", dir_.path().c_str(), 1); }
  // A shell stand-in that appends its arguments to <name>.log and runs `body`.
  void script(const std::string& name, const std::string& body = "") {
    fs::path path = dir_.path() / name;
    testing::write_file(path, "#!/bin/sh\necho \"$@\" >> \"" + (dir_.path() / (name + ".log")).string() +
                                  "\"\n" + body + "\n");
    // The file is started like a program, so it needs the execute bit as well as read and write.
    fs::permissions(path, fs::perms::owner_all);
  }
  std::string calls(const std::string& name) {
    fs::path path = dir_.path() / (name + ".log");
    return fs::exists(path) ? testing::read_file(path) : "";
  }
  const fs::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
};

// A loopback endpoint that answers every request with a browser's /json/version.
class VersionEndpoint {
 public:
  // The listener exists and port_ is filled in before the thread starts, so a client may connect
  // as soon as the constructor returns; the connection waits in the queue until accept4 takes it.
  VersionEndpoint() {
    listener_ = testing::loopback_listener(&port_);
    thread_ = std::thread([this] {
      const std::string body = R"({"webSocketDebuggerUrl":"ws://127.0.0.1/devtools/browser/b"})";
      const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                                 "\r\nConnection: close\r\n\r\n" + body;
      for (;;) {
        // Close-on-exec keeps the connection out of programs started meanwhile. A child holding a
        // copy would keep it open after the close below, and a client reading to the end would
        // wait on.
        int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0 && errno == EINTR) continue;
        // Any failure other than an interrupted call ends the thread. This is also its normal way
        // out, because the destructor's shutdown makes the blocked accept4 fail.
        if (client < 0) return;
        // One read takes what has arrived of the request and its content is ignored, so the path
        // asked for makes no difference to the answer.
        char buffer[4096];
        (void)::read(client, buffer, sizeof buffer);
        (void)::write(client, answer.data(), answer.size());
        ::close(client);
      }
    });
  }
  ~VersionEndpoint() {
    ::shutdown(listener_, SHUT_RDWR);
    // The order matters: shutdown wakes the thread, join waits until it has left accept4, and only
    // then is the descriptor closed. Closed earlier, its number could be reused while the thread
    // still accepts on it.
    thread_.join();
    ::close(listener_);
  }
  uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

std::string host_name() {
  // The zeroed buffer and the length one short of its size keep the name terminated even when
  // gethostname cuts it off.
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  return host;
}

TEST(ChromeControl, TheLockNamesThePidOnlyOnThisMachine) {
  EXPECT_EQ(singleton_lock_pid("box-4242", "box"), 4242);
  // The host name may hold a dash itself, so the pid is what follows the last one: "my-box-17" is
  // host "my-box" and pid 17.
  EXPECT_EQ(singleton_lock_pid("my-box-17", "my-box"), 17);
  EXPECT_EQ(singleton_lock_pid("other-4242", "box"), std::nullopt);
  // Besides malformed text, these are numbers that must not reach kill: 1 is the init process, 0
  // and negative values address process groups, and 99999999999 does not fit a pid.
  for (auto target : {"box-", "box-12x", "box-1", "box-0", "box--5", "box4242", "box-99999999999"})
    EXPECT_EQ(singleton_lock_pid(target, "box"), std::nullopt) << target;
}

// A Chromium that runs, named by its profile's lock, is ended before the new start;
// the new one must open its DevTools port.
TEST(ChromeControl, RelaunchEndsTheRunningBrowserAndWaitsForItsPort) {
  StandIns stand_ins;
  // The shell itself stays alive in its builtin wait, so the pid from fork is the one the lock
  // names and SIGTERM has to end. If nothing ends it, the sleep limits its life to about five
  // seconds.
  stand_ins.script("chromium", "/bin/sleep 5 & wait");
  stand_ins.script("pgrep");
  TempDir home;
  testing::ScopedHome home_folder(home.path());
  pid_t running = ::fork();
  if (running == 0) {
    std::string program = (stand_ins.path() / "chromium").string();
    ::execl(program.c_str(), "chromium", nullptr);
    ::_exit(127);
  }
  ASSERT_TRUE(testing::wait_until([&] { return !stand_ins.calls("chromium").empty(); }));
  fs::create_directories(home.path() / ".config/chromium");
  // The link's text is the data, "<host>-<pid>", and points to no file. Creating a dangling link
  // is allowed, and reading it back gives the text.
  fs::create_symlink(host_name() + "-" + std::to_string(running), home.path() / ".config/chromium/SingletonLock");

  VersionEndpoint endpoint;
  // The endpoint's own port is the one polled, while the browser is still told 9222, as the last
  // check shows. The test thus needs no fixed port to be free.
  auto status = relaunch_chrome_with_cdp({std::chrono::milliseconds(20), 30, endpoint.port()});
  EXPECT_TRUE(status) << status.error();
  int ended = 0;
  ASSERT_EQ(::waitpid(running, &ended, 0), running);
  // An exit by itself after the sleep, or an end by SIGKILL, would also finish the waitpid. Only
  // the signal in the status shows that the browser was asked to end.
  EXPECT_TRUE(WIFSIGNALED(ended) && WTERMSIG(ended) == SIGTERM) << ended;
  EXPECT_EQ(stand_ins.calls("pgrep"), "-x chromium\n");
  // The new browser is a separate process that writes its log in its own time, so relaunch can
  // return before the line is there.
  EXPECT_TRUE(testing::wait_until([&] { return stand_ins.calls("chromium").find("--remote") != std::string::npos; }));
  // The empty first line is the start by fork above, the second the relaunch. Comparing the whole
  // log also shows that the browser was started again just once.
  EXPECT_EQ(stand_ins.calls("chromium"), "\n--remote-debugging-port=9222 --restore-last-session\n");
}

TEST(ChromeControl, RelaunchReportsAPortThatStaysClosed) {
  StandIns stand_ins;
  stand_ins.script("google-chrome");
  // Both browsers can be found here, so the empty chromium log at the end shows that google-chrome
  // is preferred and that its closed port does not lead to a second try with chromium.
  stand_ins.script("chromium");
  TempDir home;
  testing::ScopedHome home_folder(home.path());
  // A lock that names a process that is not the browser (this test) is left alone.
  fs::create_directories(home.path() / ".config/google-chrome");
  // The pid is alive and on this host, so the lock passes the name and number checks. If relaunch
  // signalled it regardless, this test process itself would be ended.
  fs::create_symlink(host_name() + "-" + std::to_string(::getpid()),
                     home.path() / ".config/google-chrome/SingletonLock");
  auto status = relaunch_chrome_with_cdp({std::chrono::milliseconds(5), 5, testing::closed_loopback_port()});
  ASSERT_FALSE(status);
  // rfind with position 0 can match only at the start, which makes it a prefix test. The rest of
  // the message is left open and printed on failure.
  EXPECT_EQ(status.error().rfind("open Chrome: its DevTools port ", 0), 0u) << status.error();
  EXPECT_TRUE(testing::wait_until([&] { return !stand_ins.calls("google-chrome").empty(); }));
  EXPECT_EQ(stand_ins.calls("google-chrome"), "--remote-debugging-port=9222 --restore-last-session\n");
  EXPECT_EQ(stand_ins.calls("chromium"), "");
}

TEST(ChromeControl, RelaunchWithoutAnyChromeFails) {
  // Nothing is scripted, so PATH is an empty folder and no browser can be found in it.
  StandIns stand_ins;
  auto start = std::chrono::steady_clock::now();
  auto status = relaunch_chrome_with_cdp();
  // A failed start must be reported at once. The limit catches a relaunch that first waits for a
  // port no browser is going to open.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "open Chrome: No such file or directory");
}

// Headless chromium with two pages: the DevTools list gives the tabs, activates them
// and tells which was activated last. Headless chromium has no X window, so no
// window title.
TEST(ChromeControl, TabsAreReadAndActivatedThroughDevTools) {
  TempDir profile;
  testing::HeadlessChromium chromium(profile.path(), "data:text/html,<title>Two</title>",
                                     {});
  auto port = chromium.port();
  ASSERT_TRUE(port);
  ASSERT_TRUE(chromium.open_page(*port, "data:text/html,%3Ctitle%3EOne%3C/title%3E"));
  // Titles appear only once the pages have loaded, so the list is polled. "One" was opened last
  // and therefore stands first, which is the starting order the loop below relies on.
  ASSERT_TRUE(testing::wait_until([&] {
    auto tabs = fetch_tabs_now(*port);
    return tabs && tabs->size() == 2 && (*tabs)[0].title == "One" && (*tabs)[1].title == "Two";
  }));
  // The answer is dereferenced unchecked, so this may be called only after the wait above has seen
  // the browser list its tabs.
  auto front_title = [&] { return fetch_tabs_now(*port)->front().title; };
  std::map<std::string, std::string> urls;
  auto first = fetch_tabs_now(*port);
  // The addresses are taken as the browser reports them, since it may spell the markup in a data
  // URL differently from what was passed in.
  for (const auto& tab : *first) urls[tab.title] = tab.url;
  // "One" is in front at the start, so each step asks for the tab that is behind. Asking for the
  // front tab would pass even if activation did nothing.
  for (std::string wanted : {"Two", "One", "Two"}) {
    std::string url = urls.at(wanted);
    // The argument is a prefix, so part of the address is cut off. The closing tag takes 8
    // characters plain or 12 percent-encoded, so the word that tells the two tabs apart survives
    // either way.
    EXPECT_TRUE(focus_chrome(url.substr(0, url.size() - 8), *port));
    // The browser reorders its list some time after the request was accepted, so the new front tab
    // is waited for.
    EXPECT_TRUE(testing::wait_until([&] { return front_title() == wanted; })) << wanted;
    auto active = chrome_active_tab(*port);
    ASSERT_TRUE(active) << active.error();
    EXPECT_EQ(record_text(*active), R"({"windowTitle":"","tabIndex":0,"tabTitle":")" + wanted + R"(","tabUrl":")" + url + "\"}");
  }
  // The window title matches nothing on purpose: the address alone must be enough to find the tab.
  EXPECT_TRUE(activate_chrome_tab_by_url("no such window", urls.at("One"), *port));
  EXPECT_TRUE(testing::wait_until([&] { return front_title() == "One"; }));
  // No tab matches: nothing changes, and the answer is still null.
  EXPECT_TRUE(focus_chrome(std::string("https://nowhere.test/"), *port));
  EXPECT_TRUE(activate_chrome_tab_by_url("T", "https://nowhere.test/", *port));
  EXPECT_EQ(front_title(), "One");
}

TEST(ChromeControl, WithoutTheDevToolsPortOnlyTheActiveTabFails) {
  uint16_t port = testing::closed_loopback_port();
  EXPECT_TRUE(focus_chrome(std::nullopt, port));
  EXPECT_TRUE(focus_chrome(std::string("x"), port));
  // This command takes no port, as it works by typing into an X window. With DISPLAY unset it has
  // none to find and still succeeds.
  EXPECT_TRUE(activate_chrome_tab("no such window", 1));
  EXPECT_TRUE(activate_chrome_tab_by_url("T", "u", port));
  EXPECT_EQ(chrome_active_tab(port).error(), "cdp http: Connection refused");
}

// A private session bus, with the stand-in notification service on it when asked.
class SessionBus {
 public:
  // gtest's ASSERT macros return from the function and cannot be used in a constructor, so
  // failures here are recorded with EXPECT and tests must check started() before they use the bus.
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
    // This blocks until the daemon prints its address, so the bus can be reached once the
    // constructor goes on. If exec fails, the child's exit closes the last write end, read returns
    // 0 and the address stays empty.
    ssize_t n = ::read(out[0], buffer, sizeof buffer);
    ::close(out[0]);
    address_ = n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
    while (!address_.empty() && address_.back() == '\n') address_.pop_back();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    ::setenv("KORVANE_FAKE_NOTIFY_LOG", log().c_str(), 1);
    if (!with_service) return;
    // The service inherits the bus address and log path from the environment, so both are set
    // before this fork.
    service_ = ::fork();
    if (service_ == 0) {
      std::string program = testing::fixture("notification_service");
      ::execl(program.c_str(), "notification_service", nullptr);
      ::_exit(127);
    }
    // The service's first log line is the sign that it is up. Tests must count it: their own
    // notifications start at index 1.
    EXPECT_TRUE(testing::wait_until([&] { return !lines().empty(); })) << "the stand-in service did not start";
  }
  ~SessionBus() {
    for (pid_t pid : {service_, daemon_}) {
      // A process that was not started, or whose fork failed, has pid -1, and kill with -1 would
      // signal every process this user may signal.
      if (pid <= 0) continue;
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
  bool started() const { return address_.rfind("unix:", 0) == 0; }
  std::vector<nlohmann::json> lines() {
    std::vector<nlohmann::json> found;
    std::ifstream in(log());
    // The log is read afresh on each call, and a file that does not exist yet gives an empty list,
    // which the constructor's wait depends on. A line that is not whole JSON makes parse throw.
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
  // "Glass" is no freedesktop sound: the desktop is asked for its message sound.
  EXPECT_TRUE(notify_native("Claude", "needs \"you\" <b>now</b> & then", std::string("Glass")));
  EXPECT_TRUE(notify_native("Codex", "done", std::string()));
  EXPECT_TRUE(notify_native("Codex", "again", std::nullopt));
  auto lines = bus.lines();
  // The service's start line and three notifications. There is no wait before reading, so the test
  // also requires each one to be logged by the time notify_native returns.
  ASSERT_EQ(lines.size(), 4u);
  // Parsed values are compared, so member order does not matter. Quotes, angle brackets and the
  // ampersand must arrive as entities, because a notification body may be read as markup.
  EXPECT_EQ(lines[1], nlohmann::json::parse(
                          R"({"app":"Korvane","summary":"Claude","hints":{"sound-name":"message-new-instant"},)"
                          R"("body":"needs &quot;you&quot; &lt;b&gt;now&lt;/b&gt; &amp; then"})"));
  // An empty sound name and no sound at all must look the same to the service: no hint.
  for (size_t i : {2, 3}) {
    EXPECT_EQ(lines[i]["summary"], "Codex");
    EXPECT_FALSE(lines[i]["hints"].contains("sound-name")) << lines[i];
  }
}

TEST(ChromeControl, NotificationWithoutAServiceFails) {
  // The bus itself runs, so the failure comes from the missing service and not from a failed
  // connection.
  SessionBus bus(false);
  ASSERT_TRUE(bus.started());
  auto status = notify_native("T", "B", std::nullopt);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().rfind("notify: ", 0), 0u) << status.error();
}

// The commands as the interface calls them, through the table.
TEST(ChromeControl, CommandsAreInTheTableWithTheirArguments) {
  StandIns stand_ins;
  auto runtime = std::make_shared<Runtime>();
  StateHandlePtr app = std::make_shared<StateHandle>(std::make_shared<testing::RecordingSink>(), runtime);
  CommandTable table;
  // The port is fixed when the commands are registered, which is why none of the calls below
  // carries one in its arguments.
  register_browser_commands(table, testing::closed_loopback_port());
  CommandDispatch dispatch(std::move(table));
  auto call = [&](const std::string& name, const std::string& args) {
    auto answer = testing::call_json(dispatch, app, name, args);
    return (answer.ok ? "ok " : "error ") + answer.text;
  };
  EXPECT_EQ(call("focus_chrome", R"({"preferUrlPrefix":null})"), "ok null");
  EXPECT_EQ(call("chrome_active_tab", "{}"), "error cdp http: Connection refused");
  EXPECT_EQ(call("activate_chrome_tab", R"({"windowTitle":"W","tabIndex":2})"), "ok null");
  EXPECT_EQ(call("activate_chrome_tab_by_url", R"({"windowTitle":"W","url":"u"})"), "ok null");
  // A negative index cannot become a u32, so it is refused while the arguments are read, naming
  // the argument and the command.
  EXPECT_EQ(call("activate_chrome_tab", R"({"windowTitle":"W","tabIndex":-1})"),
            "error invalid args `tabIndex` for command `activate_chrome_tab`: invalid value: integer `-1`, "
            "expected u32");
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
  // Declared after dir_ because the constructor hands it dir_.path(), and members are built in
  // declaration order.
  testing::ScopedHome home_;
};

std::string answer_of(const Result<JsonText>& result) { return result ? result->text : "error " + result.error(); }

TEST(ChromeBookmarks, TreeOfTheBarAndTheTwoOtherRoots) {
  std::string nested = R"({"type":"url","name":"deep","url":"https://deep.test/"})";
  // The text is wrapped from the inside out, so L7 directly holds the bookmark and L1 ends up
  // outermost.
  for (int level = 7; level >= 1; --level)
    nested = R"({"type":"folder","name":"L)" + std::to_string(level) + R"(","children":[)" + nested + "]}";
  // One piece below uses the delimiter x: its text contains a parenthesis followed by a quote,
  // which would end a plain raw string early.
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
  // The ordered type keeps members as they were written, so the dumps below check their order too.
  auto answer = nlohmann::ordered_json::parse(answer_of(bookmarks_from_text(file)));
  // A, the nameless address, the nameless folder and L1 come from the bar, and the other root is
  // the fifth. Scripts, files, "htt" and entries of unknown type are dropped, and so is the synced
  // root, left with no bookmark.
  ASSERT_EQ(answer.size(), 5u) << answer;
  EXPECT_EQ(answer[0].dump(), R"({"kind":"url","name":"A","url":"https://a.test/"})");
  EXPECT_EQ(answer[1].dump(), R"({"kind":"url","name":"http://noname.test/","url":"http://noname.test/"})");
  // Unlike an empty root, a folder inside the bar stays when its one child is refused; lacking a
  // name, it gets the default one.
  EXPECT_EQ(answer[2].dump(), R"({"kind":"folder","name":"フォルダ","children":[]})");
  // Folder L6 has depth 5 and stays, holding its bookmark-less child L7 (depth 6) not.
  nlohmann::ordered_json folder = answer[3];
  for (int level = 1; level <= 6; ++level) {
    EXPECT_EQ(folder["name"], "L" + std::to_string(level));
    // The descent stops at L6, so its children can be checked after the loop. Assigning a child to
    // its own parent works because the json assignment takes its argument by value.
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
  // A part of the wrong type counts as empty, but a document without a roots member is an error.
  // In the last case the text ends after its 9 characters, which gives the column.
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
  // The bookmark's name tells which file was read, since the rest of the text is the same for
  // each.
  auto bar = [](const std::string& name) {
    return R"({"roots":{"bookmark_bar":{"type":"folder","children":[{"type":"url","name":")" + name +
           R"(","url":"https://x.test/"}]}}})";
  };
  // Files are added from the least preferred place to the most preferred and earlier ones stay, so
  // each new answer shows that the added file wins over those before it.
  home.put("chromium", "Default", bar("chromium"));
  EXPECT_EQ(answer_of(read_chrome_bookmarks()), R"([{"kind":"url","name":"chromium","url":"https://x.test/"}])");
  home.put("google-chrome", "Profile 1", bar("profile 1"));
  EXPECT_EQ(answer_of(read_chrome_bookmarks()), R"([{"kind":"url","name":"profile 1","url":"https://x.test/"}])");
  home.put("google-chrome", "Default", bar("default"));
  EXPECT_EQ(answer_of(read_chrome_bookmarks()), R"([{"kind":"url","name":"default","url":"https://x.test/"}])");
  // The preferred file is now unreadable as text while the two others are still good. The error
  // must be reported, not hidden by falling back to another profile.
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
  // The limit is 32 << 20 = 33554432 bytes. The padding brings the text to one byte more and the
  // ending adds two, 33554435 in all. It is valid JSON with roots, so only its size can be
  // refused.
  big += std::string((size_t(32) << 20) - big.size() + 1, 'x') + "\"}";
  const std::pair<std::function<void()>, std::string> planted[] = {
      {[&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "not a regular file"},
      {[&] { fs::create_symlink("/dev/zero", file); }, "Too many levels of symbolic links"},
      {[&] { testing::write_file(file, big); }, "larger than 33554432 bytes"},
  };
  for (const auto& [plant, reason] : planted) {
    // Removing a link leaves its target alone, and removing a missing file is no error, which the
    // first round needs.
    fs::remove(file);
    plant();
    // A read stuck on the FIFO or the device could not be stopped from inside this process, so it
    // runs in a child with a time limit.
    auto answer = testing::run_in_child_within(std::chrono::seconds(10),
                                               [] { return answer_of(read_chrome_bookmarks()); });
    EXPECT_EQ(answer, "error read " + file.string() + ": " + reason);
  }
}

}  // namespace
}  // namespace korvane
