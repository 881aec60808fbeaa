#pragma once

// The text of the hidden claude terminal after `/usage`, turned into a short summary
// ("セッション 12% あと 3時間12分 · 週 40% あと 2日5時間") and the cleaned screen lines.
// Pure functions of their input and of the injected current time; local times come from
// the C library's time zone.

#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvane {

inline constexpr std::string_view usage_empty_summary = "利用状況なし";

// (summary, raw) of a screen read at `now`.
std::pair<std::string, std::string> parse_usage_screen(std::string_view text, std::time_t now);
std::pair<std::string, std::string> parse_usage_screen(std::string_view text);

bool keep_screen_line(std::string_view line);
std::optional<uint32_t> find_percent_after(const std::vector<std::string>& lines, std::string_view heading);
std::optional<std::string> find_reset_after(const std::vector<std::string>& lines, std::string_view heading);
// (hour, minute) of "5pm", "5:07 pm", "12am"; the minute is not limited here.
std::optional<std::pair<uint32_t, uint32_t>> parse_reset_time(std::string_view text);
// "2時間30分", "59分", with_days: "3日5時間", "2日".
std::string format_remaining(std::chrono::seconds duration, bool with_days);

}  // namespace korvane
