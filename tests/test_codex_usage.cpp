// The Codex rate-limit reader over a temporary profile folder: which file and line give
// the record, the labels and texts of its windows, and the reading rules of its lines.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "platform/paths.hpp"
#include "agent_records/codex_usage.hpp"
#include "session_support.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

// Fixed clock from which file times and reset times are offset, so no expected text depends on the
// day of the run.
constexpr std::time_t now = 1'780'000'000;

// The limits are spliced in as raw JSON, so a caller can pass null, an array or a malformed value.
// An empty stamp drops the timestamp key altogether, and the closing newline lets several results
// be joined into one log.
std::string limits_line(const std::string& rate_limits, const std::string& stamp = "2026-05-28T10:00:00.250Z") {
  std::string out = "{";
  if (!stamp.empty()) out += R"("timestamp":")" + stamp + R"(",)";
  return out + R"("type":"event_msg","payload":{"type":"token_count","rate_limits":)" + rate_limits + "}}\n";
}

std::string window(double used, int64_t minutes, std::optional<int64_t> resets = std::nullopt) {
  std::string out = R"({"used_percent":)" + std::to_string(used) + R"(,"window_minutes":)" +
                    std::to_string(minutes);
  if (resets) out += R"(,"resets_at":)" + std::to_string(*resets);
  return out + "}";
}

// Writing a file stamps it with the real time, so rollout calls this afterwards to fix which file
// counts as newest. A failed ASSERT leaves just this helper, not the calling test.
void set_mtime(const fs::path& path, std::time_t seconds) {
  timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class CodexUsageTest : public ::testing::Test {
 protected:
  // The reader is given no path; it finds the profile folder through the home directory that
  // ScopedHome sets for the length of one test.
  void SetUp() override { home_.emplace(profile.path()); }
  void TearDown() override { home_.reset(); }

  fs::path rollout(const std::string& relative, const std::string& text, std::time_t mtime) {
    auto path = profile.path() / ".codex" / "sessions" / relative;
    fs::create_directories(path.parent_path());
    write_file(path, text);
    set_mtime(path, mtime);
    return path;
  }

  testing::TempDir profile;
  std::optional<testing::ScopedHome> home_;
};

TEST_F(CodexUsageTest, NoRecordExplains) {
  auto report = codex_usage_now(now);
  EXPECT_EQ(record_text(report),
            "{\"summary\":\"利用状況なし\",\"raw\":\"codex のセッションログに rate limit "
            "の記録がありません。\\ncodex が一度 API を呼ぶと記録されます。\",\"at\":0,\"ok\":false}");
}

TEST_F(CodexUsageTest, NewestUsableLineWins) {
  rollout("2026/05/27/old.jsonl", limits_line(R"({"primary":)" + window(50, 300) + "}"), now - 100);
  // The newest file's last rate-limit line has none: the file is left for the next one,
  // although an earlier line of it held limits.
  rollout("2026/05/28/new.jsonl",
          limits_line(R"({"primary":)" + window(10, 300) + "}") + limits_line("null") +
              "{\"type\":\"other\"}\n",
          now - 10);
  EXPECT_EQ(codex_usage_now(now).summary, "5時間 50%");

  // Both windows null: passed over for the line before, also across read chunks.
  std::string padding = "{\"pad\":\"" + std::string(200000, 'x') + "\"}\n";
  // Read from the end: a line that is not JSON, a line with both windows null, 200,000 bytes of
  // padding, then the 20% line. Null windows let the search go on within the file, whereas a null
  // rate_limits ended it above.
  rollout("2026/05/28/newest.jsonl",
          limits_line(R"({"primary":)" + window(20, 300) + "}") + padding +
              limits_line(R"({"primary":null,"secondary":null})") + "not json rate_limits\r\n",
          now - 1);
  auto report = codex_usage_now(now);
  EXPECT_EQ(report.summary, "5時間 20%");
  // The line's own stamp in milliseconds: 10:00:00.250 UTC on 2026-05-28, neither the file's time
  // nor the clock passed in.
  EXPECT_EQ(report.at, 1'779'962'400'250);
  EXPECT_TRUE(report.ok);
}

TEST_F(CodexUsageTest, OnlyTheEightNewestFilesAndFourLevelsAreRead) {
  // The eight files below are dated now to now - 7, which makes this one the ninth. They hold no
  // limits, so the report fails instead of showing 1%.
  rollout("oldest.jsonl", limits_line(R"({"primary":)" + window(1, 300) + "}"), now - 1000);
  for (int i = 0; i < 8; ++i)
    rollout("2026/05/28/n" + std::to_string(i) + ".jsonl", "{}\n", now - i);
  EXPECT_FALSE(codex_usage_now(now).ok);

  fs::remove_all(profile.path() / ".codex");
  // Five folders below sessions is one too deep. This file is five seconds newer than
  // level4.jsonl, so the 2% further down shows that depth, not age, rules it out.
  rollout("a/b/c/d/e/deep.jsonl", limits_line(R"({"primary":)" + window(1, 300) + "}"), now);
  EXPECT_FALSE(codex_usage_now(now).ok);
  rollout("a/b/c/d/level4.jsonl", limits_line(R"({"primary":)" + window(2, 300) + "}"), now - 5);
  EXPECT_EQ(codex_usage_now(now).summary, "5時間 2%");
}

TEST_F(CodexUsageTest, ReportTexts) {
  struct Case {
    const char* limits;
    const char* summary;
    const char* raw;
  };
  // The extra 30 seconds check that a started minute is dropped: 2 days, 5 hours and 30 seconds
  // reads 2日5時間.
  const std::string week_reset = std::to_string(now + 2 * 86400 + 5 * 3600 + 30);
  const std::string hours_reset = std::to_string(now + 3 * 3600 + 5 * 60 + 30);
  const std::string past = std::to_string(now - 100);
  // Paired by index with the expected texts below. The last input is the array form, where
  // position decides: primary first, then secondary.
  const std::string cases_json[] = {
      R"({"primary":{"used_percent":12.46,"window_minutes":300,"resets_at":)" + hours_reset +
          R"(},"secondary":{"used_percent":40,"window_minutes":10080,"resets_at":)" + week_reset + "}}",
      R"({"primary":{"used_percent":130,"window_minutes":1440},"secondary":{"used_percent":-3,"window_minutes":4320}})",
      R"({"secondary":{"used_percent":2.5,"window_minutes":90,"resets_at":)" + past + "}}",
      R"({"primary":{"used_percent":5},"secondary":{"window_minutes":300}})",
      R"([{"used_percent":1,"window_minutes":120,"resets_at":null},null])",
  };
  // The summary rounds to whole percents and clamps to 0–100, while raw keeps one decimal and the
  // value as read: 12.46 gives 12% and 12.5%, 130 gives 100% and 130.0%, -3 gives 0% and -3.0%. A
  // past reset shows 0分. A window lacking its percentage or its length is left out, yet the report
  // stays ok.
  const Case expected[] = {
      {"", "5時間 12% あと 3時間5分 \u00B7 週 40% あと 2日5時間",
       "5時間 (300分ウィンドウ): 12.5% 使用\n週 (10080分ウィンドウ): 40.0% 使用"},
      {"", "1日 100% \u00B7 3日 0%", "1日 (1440分ウィンドウ): 130.0% 使用\n3日 (4320分ウィンドウ): -3.0% 使用"},
      {"", "90分 3% あと 0分", "90分 (90分ウィンドウ): 2.5% 使用"},
      {"", "利用状況なし", ""},
      {"", "2時間 1%", "2時間 (120分ウィンドウ): 1.0% 使用"},
  };
  for (size_t i = 0; i < std::size(expected); ++i) {
    auto value = parse_json(limits_line(cases_json[i], ""));
    ASSERT_TRUE(value) << i;
    RolloutLine line;
    ASSERT_TRUE(decode_json(std::move(*value), line)) << i;
    auto report = codex_report(line, now);
    EXPECT_EQ(report.summary, expected[i].summary) << i;
    EXPECT_EQ(report.raw, expected[i].raw) << i;
    EXPECT_EQ(report.at, 0) << i;
    EXPECT_TRUE(report.ok) << i;
  }
}

TEST_F(CodexUsageTest, UnreadableLinesArePassedOver) {
  const std::string good = limits_line(R"({"primary":)" + window(7, 300) + "}");
  // In turn: a repeated key, a percentage given as a string, a fractional window length, and a
  // reset time of 2^63, one more than int64_t holds.
  const char* bad[] = {
      R"({"primary":{"used_percent":1,"window_minutes":300,"window_minutes":300}})",
      R"({"primary":{"used_percent":"1","window_minutes":300}})",
      R"({"primary":{"used_percent":1,"window_minutes":300.5}})",
      R"({"primary":{"used_percent":1,"window_minutes":300,"resets_at":9223372036854775808}})",
  };
  for (const char* limits : bad) {
    rollout("f.jsonl", good + limits_line(limits) + limits_line(limits, "x") + " ", now);
    EXPECT_EQ(codex_usage_now(now).summary, "5時間 7%") << limits;
  }
  std::string invalid_utf8 = limits_line(R"({"primary":)" + window(9, 300) + "}");
  // The stray byte lands inside the first "type" key. Unlike the malformed limits above, it costs
  // the whole file, the good line before it included.
  invalid_utf8.insert(invalid_utf8.find("type"), "\xff");
  rollout("f.jsonl", good + invalid_utf8, now);
  EXPECT_FALSE(codex_usage_now(now).ok);
}

TEST_F(CodexUsageTest, PollerReadsAtOnceAndOnRefresh) {
  rollout("f.jsonl", limits_line(R"({"primary":)" + window(7, 300) + "}"), now);
  auto sink = std::make_shared<testing::RecordingSink>();
  RefreshSignal signal;
  // Requests made before the poller waits are one refresh, after the read at once.
  signal.give();
  signal.give();
  std::thread poller([&] { codex_usage_poller(sink, std::chrono::hours(1), signal); });
  // One payload from the read at once and one from the merged requests; the one-hour interval adds
  // none. A failed EXPECT still goes on to close and join, without which destroying the running
  // thread would end the process.
  EXPECT_TRUE(testing::wait_until([&] { return sink->payloads("usage://codex").size() == 2; }));
  signal.close();
  poller.join();
  EXPECT_EQ(sink->payloads("usage://codex").size(), 2u);
  EXPECT_NE(sink->payloads("usage://codex")[0].find("\"summary\":\"5時間 7%"), std::string::npos);
}

}  // namespace
}  // namespace korvane
