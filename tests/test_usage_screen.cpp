// The usage screen parser: summaries of drawn screens at fixed local times, the line
// filter, the reset-time reader and the remaining-time text. Local times depend on TZ,
// which each case sets in a child process of its own.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "agent_records/local_time.hpp"
#include "agent_records/usage_screen.hpp"
#include "support.hpp"

namespace korvane {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

// The expected summary depends on the zone as well as the clock fields, since the same local times
// can lie a different number of hours apart.
struct ScreenCase {
  const char* name;
  const char* zone;
  int year, month, day, hour, minute;  // local "now"
  std::string screen;
  std::string summary;
};

// The zone is process-wide state, so each case gets its own child, and tzset() makes the C library
// take up the new TZ. A local time that cannot be converted comes back as text, which fails the
// comparison visibly instead of reading an empty optional.
std::string summary_in_zone(const ScreenCase& c) {
  return testing::run_in_child([&] {
    ::setenv("TZ", c.zone, 1);
    ::tzset();
    auto now = unique_local_time(c.year, c.month, c.day, c.hour, c.minute);
    if (!now) return std::string("bad now");
    return parse_usage_screen(c.screen, *now).first;
  });
}

TEST(UsageScreen, SummariesAtFixedLocalTimes) {
  // The reset has no year, so the next October 9 is meant. From October 7 at 12:00 that is 2 days
  // 5 hours away; from November 1 at 12:00 it falls in the next year, 342 days 5 hours away.
  const std::string week_ok =
      "Current week (all models)\n  40% used\n  Resets Oct 9 at 5pm (Asia/Tokyo)\n";
  // A percentage counts only on the three kept lines after its heading; without one, the first
  // line that mentions usage or a limit, or a heading itself, stands in. A reset that cannot be
  // placed drops just the remaining time: in New York 2:30 does not exist on March 8, and 1:30
  // comes twice on November 1. From 1:00 to 4:00 on March 8 only two hours pass, because the clock
  // skips one.
  const ScreenCase cases[] = {
      {"session reset later today", "Asia/Tokyo", 2026, 6, 1, 14, 30,
       "\u256D\u2500\u2500\u256E\n\u2502 Current session \u2502\n\u2502 \u2588\u2588\u2588\u2588 \u2502\n"
       "\u2502 12% used \u2502\nResets 5pm (Asia/Tokyo)\n",
       "セッション 12% あと 2時間30分"},
      {"session reset already passed today", "Asia/Tokyo", 2026, 6, 1, 10, 0,
       "Current session\n12% used\nResets 9am (Asia/Tokyo)\n", "セッション 12% あと 23時間"},
      {"week reset passed this year", "Asia/Tokyo", 2026, 11, 1, 12, 0, week_ok,
       "週 40% あと 342日5時間"},
      {"week reset of three words", "Asia/Tokyo", 2026, 6, 1, 12, 0,
       "Current week (all models)\n40% used\nResets Oct 9, 5pm\n", "週 40%"},
      {"both parts, session first", "Asia/Tokyo", 2026, 10, 7, 12, 0,
       week_ok + "Current session\n3% used\nResets 1:15pm\n",
       "セッション 3% あと 1時間15分 \u00B7 週 40% あと 2日5時間"},
      {"percentage on the heading line", "Asia/Tokyo", 2026, 6, 1, 12, 0,
       "Current session 12%\nno number\n", "Current session 12%"},
      {"percentage on the fourth kept line", "Asia/Tokyo", 2026, 6, 1, 12, 0,
       "Current session\na\nb\nc\n12% used\n", "Current session"},
      {"blank before the percent sign", "Asia/Tokyo", 2026, 6, 1, 12, 0,
       "Current session\n85 % used\n", "Current session"},
      {"fallback line", "Asia/Tokyo", 2026, 6, 1, 12, 0,
       "Welcome\nWeekly limit reached\nusage: more\n", "Weekly limit reached"},
      {"empty screen", "Asia/Tokyo", 2026, 6, 1, 12, 0, "\n\n   \n", "利用状況なし"},
      {"frames only", "Asia/Tokyo", 2026, 6, 1, 12, 0,
       "\u256D\u2500\u2500\u2500\u256E\n\u2502   \u2502\n\u2570\u2500\u2500\u2500\u256F\n \u2501\u2501 \n",
       "利用状況なし"},
      {"session reset in a skipped hour", "America/New_York", 2026, 3, 8, 1, 0,
       "Current session\n12% used\nResets 2:30am\n", "セッション 12%"},
      {"session reset in a repeated hour", "America/New_York", 2026, 11, 1, 0, 30,
       "Current session\n12% used\nResets 1:30am\n", "セッション 12%"},
      {"session reset across a clock change", "America/New_York", 2026, 3, 8, 1, 0,
       "Current session\n12% used\nResets 4am\n", "セッション 12% あと 2時間"},
  };
  for (const auto& c : cases) EXPECT_EQ(summary_in_zone(c), c.summary) << c.name;
}

TEST(UsageScreen, RawKeepsOnlyContentLines) {
  // Frame characters are cut from the ends of a line, and a line with nothing left is dropped, as
  // are prompts and key hints. The time can be 0 because no reset line needs it.
  auto [summary, raw] = parse_usage_screen(
      "\u256D\u2500 Usage \u2500\u256E\r\n> hello\r\n>\r\n  ? for shortcuts\r\n"
      "\u2502 Current session \u2502\r\n\u2500\u2500\u2500\u2500\r\n  esc to interrupt\r\n"
      "12% used\r\nshift+tab to cycle\r\n",
      0);
  EXPECT_EQ(raw, "Usage\nCurrent session\n12% used");
  EXPECT_EQ(summary, "セッション 12%");
  EXPECT_EQ(parse_usage_screen("", 0).second, "");
}

TEST(UsageScreen, LongSummaryIsClipped) {
  std::string line = "usage " + std::string(144, 'x');
  auto summary = parse_usage_screen(line, 0).first;
  // The line has 150 characters. Clipping keeps 99 and adds the ellipsis, which makes 100 in
  // characters though not in bytes; a line of exactly 100 stays whole.
  EXPECT_EQ(summary, line.substr(0, 99) + "\u2026");
  std::string exact = "usage " + std::string(94, 'x');
  EXPECT_EQ(parse_usage_screen(exact, 0).first, exact);
}

TEST(UsageScreen, FindHelpers) {
  std::vector<std::string> lines = {"Current session", "99999999999% used", "resets  5pm ",
                                    "7% used"};
  // The first percentage is too large for 32 bits and is passed over, so the search goes on to 7%.
  // The heading matches regardless of case.
  EXPECT_EQ(find_percent_after(lines, "current session"), 7u);
  EXPECT_EQ(find_reset_after(lines, "current session"), "5pm");
  EXPECT_EQ(find_percent_after({"Current session"}, "current session"), std::nullopt);
  // The word must end after "resets", so a longer word that begins with it gives no time.
  EXPECT_EQ(find_reset_after({"Current session", "Resetsless"}, "current session"), std::nullopt);
}

TEST(UsageScreen, ResetTimes) {
  struct Case {
    const char* text;
    std::optional<std::pair<uint32_t, uint32_t>> expected;
  };
  // Twelve counts as zero before the pm half adds 12, so 12am is 0 and 12pm is 12, the same as
  // 0pm. Hours above 12 are refused, but minutes pass through: 3:75pm gives 15 and 75, so a
  // result's minute can exceed 59.
  const Case cases[] = {
      {"5pm", std::pair{17u, 0u}},  {"5:07 pm", std::pair{17u, 7u}}, {"12am", std::pair{0u, 0u}},
      {"12pm", std::pair{12u, 0u}}, {"0pm", std::pair{12u, 0u}},     {"13pm", std::nullopt},
      {" 9AM ", std::pair{9u, 0u}}, {"+3:+5am", std::pair{3u, 5u}},  {"3:75pm", std::pair{15u, 75u}},
      {"pm", std::nullopt},         {"5:pm", std::nullopt},          {"5", std::nullopt},
      {"a5pm", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_reset_time(c.text), c.expected) << c.text;
}

TEST(UsageScreen, RemainingTimes) {
  struct Case {
    seconds duration;
    bool with_days;
    const char* text;
  };
  // Seconds are cut, not rounded, and negative durations become zero. With days, a duration of a
  // day or more shows days and hours and loses its minutes, so 2939 minutes read as 2 days.
  // Without days, whole days vanish: 1500 minutes leave 1 hour, so that form suits only durations
  // under a day.
  const Case cases[] = {
      {minutes(90), false, "1時間30分"},     {minutes(120), false, "2時間"},
      {minutes(59), false, "59分"},          {seconds(-5), false, "0分"},
      {seconds(119), false, "1分"},          {minutes(3 * 1440 + 300), true, "3日5時間"},
      {minutes(2 * 1440), true, "2日"},      {minutes(2 * 1440 + 59), true, "2日"},
      {minutes(1440 + 30), false, "30分"},   {minutes(1439), true, "23時間59分"},
      {minutes(1500), false, "1時間"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(format_remaining(c.duration, c.with_days), c.text) << c.duration.count();
}

}  // namespace
}  // namespace korvane
