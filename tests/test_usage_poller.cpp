// The plan-usage poller against the stand-in claude on a real pseudo terminal, with
// short timings: the cycle and its retry, refreshes during the wait and the backoff, a
// missing program, and hidden programs that exit or outlive their terminal.

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <thread>

#include "agent_records/usage_poller.hpp"
#include "session_support.hpp"

namespace korvane {
namespace {

using std::chrono::milliseconds;
namespace fs = std::filesystem;

// The doubled backslashes leave a literal backslash and n in the value, so the whole screen
// travels through the environment as one line. The first test expects the frame and the
// indentation to be gone from the raw text.
const char* usage_screen =
    "\u256D\u2500 Settings \u2500\u256E\\n  Current session\\n  \u2588\u2588 12% used\\n"
    "  Resets 5pm (Asia/Tokyo)\\n\\n  Current week (all models)\\n  40% used\\n";

// Both hour-long waits outlast every test, so nothing after the first report happens by itself. A
// second report then needs signal.give(), unless a test shortens the backoff.
UsageTimings fast_timings() {
  UsageTimings t;
  t.startup = milliseconds(200);
  t.esc_pause = milliseconds(20);
  t.after_esc = milliseconds(20);
  t.after_usage = milliseconds(300);
  t.retry_pause = milliseconds(20);
  t.chunk_wait = milliseconds(50);
  t.cycle_wait = std::chrono::hours(1);
  t.backoff = std::chrono::hours(1);
  t.kill_grace = milliseconds(200);
  return t;
}

class UsagePollerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("KORVANE_CLAUDE_BIN", testing::fixture("claude").c_str(), 1);
    ::setenv("KORVANE_FAKE_AGENT_LOG", log_path().c_str(), 1);
    ::setenv("KORVANE_USAGE_CWD", dir.path().c_str(), 1);
    ::unsetenv("KORVANE_FAKE_USAGE_EXIT_AFTER");
    ::unsetenv("KORVANE_FAKE_USAGE_STUBBORN");
    ::unsetenv("KORVANE_FAKE_USAGE_EXIT_ON_ESC");
  }
  // This also runs after a failed ASSERT, so the thread is joined before its member is destroyed.
  // Destroying a joinable std::thread would end the whole test process.
  void TearDown() override { stop(); }

  fs::path log_path() const { return dir.path() / "claude.log"; }
  std::string log() const { return fs::exists(log_path()) ? testing::read_file(log_path()) : ""; }
  // Counts whole lines only: a match must start the text or follow a line break, and must end in
  // one. A line still being written is therefore not counted yet.
  size_t count_in_log(const std::string& line) const {
    std::string text = log();
    size_t count = 0;
    for (size_t at = text.find(line + "\n"); at != std::string::npos; at = text.find(line + "\n", at + 1))
      if (at == 0 || text[at - 1] == '\n') ++count;
    return count;
  }
  // Gives the first pid logged, or 0 when there is none. Callers must rule out 0 before using it
  // with kill(), where it means the caller's own process group.
  pid_t logged_pid() const {
    std::string text = log();
    size_t at = text.find("pid ");
    return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + 4);
  }

  // The timings are captured by value because the thread outlives this call. It also uses the
  // fixture through this, so stop() must run before the fixture goes away.
  void start(UsageTimings timings = fast_timings()) {
    poller = std::thread([this, timings] { usage_poller(sink, timings, signal); });
  }
  // Closing comes first because the poller may be inside an hour-long wait, and join() alone would
  // sit through it. The joinable() check permits a second call, as when a test stops the poller
  // and TearDown follows.
  void stop() {
    signal.close();
    if (poller.joinable()) poller.join();
  }
  std::vector<std::string> reports() const { return sink->payloads("usage://updated"); }
  // Waits for at least n reports, so an exact count needs its own check. The result is returned
  // for the caller to assert on, since an ASSERT in here would leave only this helper and not the
  // test.
  bool wait_reports(size_t n) {
    bool reached = testing::wait_until([&] { return reports().size() >= n; });
    if (!reached) ADD_FAILURE() << "reports: " << reports().size() << "\nlog:\n" << log();
    return reached;
  }

  testing::TempDir dir;
  std::shared_ptr<testing::RecordingSink> sink = std::make_shared<testing::RecordingSink>();
  RefreshSignal signal;
  std::thread poller;
};

TEST_F(UsagePollerTest, CycleReadsTheUsageScreen) {
  ::setenv("KORVANE_FAKE_USAGE_SCREEN", usage_screen, 1);
  start();
  ASSERT_TRUE(wait_reports(1));
  auto report = reports()[0];
  EXPECT_NE(report.find(R"("summary":"セッション 12%)"), std::string::npos) << report;
  // In this raw literal \n is a backslash and an n, the way JSON writes a line break inside a
  // string.
  EXPECT_NE(report.find(R"( · 週 40%","raw":"Settings\nCurrent session\n)"), std::string::npos) << report;
  EXPECT_NE(report.find(R"("ok":true)"), std::string::npos);
  EXPECT_EQ(count_in_log("esc"), 1u);
  EXPECT_EQ(count_in_log("usage"), 1u);
}

TEST_F(UsagePollerTest, EmptyScreenIsRetriedOnceAndReported) {
  ::setenv("KORVANE_FAKE_USAGE_SCREEN", "", 1);
  start();
  ASSERT_TRUE(wait_reports(1));
  EXPECT_EQ(reports()[0].rfind(R"({"summary":"利用状況なし","raw":"",)", 0), 0u) << reports()[0];
  EXPECT_NE(reports()[0].find(R"("ok":true)"), std::string::npos);
  EXPECT_EQ(count_in_log("esc"), 1u);
  // One ESC with two usage entries shows that the retry repeats only the usage request, not the
  // whole cycle.
  EXPECT_EQ(count_in_log("usage"), 2u);
}

TEST_F(UsagePollerTest, ThreeRefreshesDuringACycleGiveOneMoreCycle) {
  ::setenv("KORVANE_FAKE_USAGE_SCREEN", usage_screen, 1);
  auto timings = fast_timings();
  // The longer collecting time keeps the first cycle busy while the three refreshes arrive.
  timings.after_usage = milliseconds(600);
  start(timings);
  ASSERT_TRUE(testing::wait_until([&] { return count_in_log("usage") == 1; }));
  signal.give();
  signal.give();
  signal.give();
  ASSERT_TRUE(wait_reports(2));
  // This outlasts the 600 ms of collecting plus the two 20 ms ESC pauses, so a third cycle would
  // have had time to report.
  std::this_thread::sleep_for(milliseconds(800));
  EXPECT_EQ(reports().size(), 2u);
  EXPECT_EQ(log().find("pid ", log().find("pid ") + 1), std::string::npos)
      << "one hidden program for both cycles";
}

TEST_F(UsagePollerTest, MissingProgramReportsEveryBackoffAndRefreshRestarts) {
  ::setenv("KORVANE_CLAUDE_BIN", (dir.path() / "missing-claude").c_str(), 1);
  auto timings = fast_timings();
  timings.backoff = milliseconds(100);
  start(timings);
  ASSERT_TRUE(wait_reports(3));
  for (const auto& report : reports()) {
    // rfind with position 0 can match only at the start, which makes it a prefix test.
    EXPECT_EQ(report.rfind(R"({"summary":"利用状況取得エラー: spawn: )", 0), 0u) << report;
    EXPECT_NE(report.find(R"("raw":"",)"), std::string::npos);
    EXPECT_NE(report.find(R"("ok":false)"), std::string::npos);
  }
}

TEST_F(UsagePollerTest, RefreshDuringBackoffRestartsAtOnce) {
  ::setenv("KORVANE_CLAUDE_BIN", (dir.path() / "missing-claude").c_str(), 1);
  start();
  ASSERT_TRUE(wait_reports(1));
  // The pause shows that no second report comes by itself, so the next one must be due to the
  // refresh.
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_EQ(reports().size(), 1u);
  signal.give();
  ASSERT_TRUE(wait_reports(2));
}

TEST_F(UsagePollerTest, HiddenProgramThatExitsFailsTheRun) {
  // It draws its screen and ends: the screen it left is not a reading.
  ::setenv("KORVANE_FAKE_USAGE_SCREEN", usage_screen, 1);
  ::setenv("KORVANE_FAKE_USAGE_EXIT_AFTER", "1", 1);
  start();
  ASSERT_TRUE(wait_reports(1));
  EXPECT_EQ(reports()[0].rfind(R"({"summary":"利用状況取得エラー: hidden claude exited with code 0")", 0), 0u)
      << reports()[0];
  // The backoff's refresh starts a new hidden program.
  signal.give();
  ASSERT_TRUE(wait_reports(2));
  EXPECT_EQ(count_in_log("usage"), 2u);
  // The second search starts one character past the first match, so finding another pid line
  // proves that a second process ran.
  EXPECT_NE(log().find("pid ", log().find("pid ") + 1), std::string::npos) << log();
}

TEST_F(UsagePollerTest, AProgramThatEndsDuringACycleFailsThatCycle) {
  // It ends at the second cycle's ESC; its first screen must not come back as a reading.
  ::setenv("KORVANE_FAKE_USAGE_SCREEN", usage_screen, 1);
  ::setenv("KORVANE_FAKE_USAGE_EXIT_ON_ESC", "2", 1);
  start();
  ASSERT_TRUE(wait_reports(1));
  EXPECT_NE(reports()[0].find(R"("ok":true)"), std::string::npos);
  signal.give();
  ASSERT_TRUE(wait_reports(2));
  EXPECT_EQ(reports()[1].rfind(R"({"summary":"利用状況取得エラー: hidden claude exited with code 0")", 0), 0u)
      << reports()[1];
  // The first cycle sends ESC 1 and reports a reading; the refresh starts the second, whose ESC 2
  // ends the program. A third would mean that another program had been started without a refresh.
  EXPECT_EQ(count_in_log("esc"), 2u);
}

TEST_F(UsagePollerTest, HiddenProgramThatIgnoresHangUpIsEnded) {
  ::setenv("KORVANE_FAKE_USAGE_SCREEN", usage_screen, 1);
  ::setenv("KORVANE_FAKE_USAGE_STUBBORN", "1", 1);
  start();
  ASSERT_TRUE(wait_reports(1));
  pid_t pid = logged_pid();
  ASSERT_GT(pid, 0);
  stop();
  // Signal 0 delivers nothing and only asks whether the pid exists. ESRCH is required because
  // other errors, such as EPERM, can occur for a living process. An exited child that nobody has
  // waited for still counts as existing, so this also covers its reaping.
  EXPECT_TRUE(testing::wait_until([&] { return ::kill(pid, 0) != 0 && errno == ESRCH; }))
      << "the stand-in outlived the poller";
}

}  // namespace
}  // namespace korvane

namespace korvane {
namespace {

// The hidden program's folder, from a temporary HOME in a child process.
TEST(UsageCwd, NewestProjectTranscriptNamesTheFolder) {
  testing::TempDir home;
  auto projects = home.path() / ".claude" / "projects";
  auto older = projects / "older";
  auto newer = projects / "newer";
  fs::create_directories(older);
  fs::create_directories(newer);
  auto target = home.path() / "work";
  fs::create_directories(target);
  // The first line has no cwd, so the search must read on within the file.
  testing::write_file(older / "a.jsonl", "{\"x\":1}\n{\"cwd\":\"" + target.string() + "\"}\n");
  // The newer folder's first cwd line has no closing quote: the next folder is tried.
  testing::write_file(newer / "b.jsonl", "{\"cwd\":\"/unterminated\n{\"cwd\":\"/tmp\"}\n");
  // The times are set after the files are written, because creating a file in a folder renews that
  // folder's own time.
  fs::last_write_time(older, fs::file_time_type::clock::now() - std::chrono::hours(1));
  fs::last_write_time(newer, fs::file_time_type::clock::now());

  // The child process keeps the changes to HOME away from the other tests. A null argument means
  // the variable is unset, not empty.
  auto in_child = [&](const char* usage_cwd_env) {
    return testing::run_in_child([&] {
      ::setenv("HOME", home.path().c_str(), 1);
      if (usage_cwd_env) ::setenv("KORVANE_USAGE_CWD", usage_cwd_env, 1);
      else ::unsetenv("KORVANE_USAGE_CWD");
      return usage_cwd();
    });
  };
  // The four results show the order of choice: an existing folder from the variable wins, a
  // missing one is passed over for the transcripts, and HOME is left when there are no projects.
  EXPECT_EQ(in_child(nullptr), target.string());
  EXPECT_EQ(in_child((home.path() / "missing").c_str()), target.string());
  EXPECT_EQ(in_child(home.path().c_str()), home.path().string());
  fs::remove_all(projects);
  EXPECT_EQ(in_child(nullptr), home.path().string());
}

}  // namespace
}  // namespace korvane
