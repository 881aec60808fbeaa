/*
 * Turns the text of a terminal screen into a one-line usage summary and the cleaned lines it came
 * from. parse_usage_screen splits the text, strips frames, drops prompts and hints, then searches
 * the kept lines twice, once under each heading, for a percentage and a reset text. A reset text
 * becomes a remaining time through parse_reset_time, unique_local_time and format_remaining; a
 * step that fails there costs only that suffix, while a missing percentage costs the whole part.
 * With neither part, one telling line serves as the summary. The functions share no changing
 * state, only the constant tables.
 */
#include "agent_records/usage_screen.hpp"

#include <array>

#include "agent_records/local_time.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace korvane {

namespace {

// Both headings are in lower case because the finders search for them in lowered lines; a capital
// here would never match.
constexpr std::string_view session_heading = "current session";
constexpr std::string_view week_heading = "current week (all models)";
// The two windows count kept lines below the heading, so dropped frame and hint lines do not use
// them up.
constexpr size_t percent_window = 3;
constexpr size_t reset_window = 5;
constexpr size_t summary_limit = 100;

constexpr std::array<std::string_view, 10> frame_chars = {"\t",     " ",      "\u2500", "\u2501", "\u2502",
                                                          "\u2503", "\u256D", "\u256E", "\u256F", "\u2570"};
// Compared with the line as it stands, so case matters here, unlike the fallback words, which are
// sought in a lowered line.
constexpr std::array<std::string_view, 4> hint_texts = {"? for shortcuts", "accept edits", "shift+tab",
                                                        "esc to interrupt"};
constexpr std::array<std::string_view, 5> fallback_words = {"usage", "token", "session", "limit", "resets"};

struct MonthName {
  std::string_view name;
  int number;
};
constexpr std::array<MonthName, 24> month_names = {{
    {"jan", 1},  {"january", 1},  {"feb", 2},    {"february", 2},  {"mar", 3},  {"march", 3},
    {"apr", 4},  {"april", 4},    {"may", 5},    {"jun", 6},       {"june", 6}, {"jul", 7},
    {"july", 7}, {"aug", 8},      {"august", 8}, {"sep", 9},       {"sept", 9}, {"september", 9},
    {"oct", 10}, {"october", 10}, {"nov", 11},   {"november", 11}, {"dec", 12}, {"december", 12},
}};

std::string_view strip_frame(std::string_view line) {
  // Goes round until a full pass removes nothing, since taking off one kind of character may
  // expose another at the same end: "│ ─ 12% used │" ends as "12% used". Frame characters inside
  // the text stay.
  for (bool changed = true; changed;) {
    changed = false;
    for (auto c : frame_chars) {
      while (line.starts_with(c)) {
        line.remove_prefix(c.size());
        changed = true;
      }
      while (line.ends_with(c)) {
        line.remove_suffix(c.size());
        changed = true;
      }
    }
  }
  return line;
}

// A decimal number that fits in 32 bits, with an optional leading "+".
std::optional<uint32_t> parse_u32(std::string_view text) {
  if (text.starts_with("+")) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // The 64-bit value cannot overflow: it is at most UINT32_MAX before this step, and the check
    // below stops the loop as soon as it grows past that.
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

// A reset text cut at " (", stripped and lowered.
std::string reset_words(std::string_view text) {
  // "5pm (Asia/Tokyo)" becomes "5pm": the bracketed part is not read, and the callers take the
  // time in the local zone.
  size_t paren = text.find(" (");
  if (paren != std::string_view::npos) text = text.substr(0, paren);
  return ascii_lower(trim_white_space(text));
}

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::string joined = collapse_white_space(text);
  std::string_view rest = joined;
  while (!rest.empty()) {
    size_t blank = rest.find(' ');
    // Without a further blank the length is npos, so substr takes the whole remainder as the last
    // word.
    words.emplace_back(rest.substr(0, blank));
    if (blank == std::string_view::npos) break;
    rest.remove_prefix(blank + 1);
  }
  return words;
}

// Expects a lowered word. Commas go before full stops, so "jan.," is recognised as January.
std::optional<int> month_number(std::string_view word) {
  while (word.ends_with(",")) word.remove_suffix(1);
  while (word.ends_with(".")) word.remove_suffix(1);
  if (word.empty()) return std::nullopt;
  for (const auto& month : month_names)
    if (month.name == word) return month.number;
  return std::nullopt;
}

std::string suffix_for(std::time_t target, std::time_t now, bool with_days) {
  return " あと " + format_remaining(std::chrono::seconds(target - now), with_days);
}

// The reset text holds a time but no day, so the time is tried on today's date first. Any text
// that cannot be read gives an empty suffix, and the percentage is then shown alone.
std::string session_suffix(const std::optional<std::string>& reset, std::time_t now) {
  if (!reset) return "";
  auto time = parse_reset_time(reset_words(*reset));
  // parse_reset_time leaves the minute unchecked, so "5:75pm" gets through it and is turned away
  // here.
  if (!time || time->first >= 24 || time->second >= 60) return "";
  std::tm today = local_fields(now);
  auto target = unique_local_time(today.tm_year + 1900, today.tm_mon + 1, today.tm_mday,
                                  static_cast<int>(time->first), static_cast<int>(time->second));
  if (!target) return "";
  // A time already past means the next day: at 15:00, "1pm" is two hours ago, and adding 24 hours
  // gives 22 hours left.
  if (*target <= now) *target += 24 * 3600;
  return suffix_for(*target, now, false);
}

// Reads the form "Jun 3 at 5pm": month, day, "at", then the time in a single word. With "5 pm" the
// fourth word is "5", which has no am or pm, and the suffix stays empty.
std::string week_suffix(const std::optional<std::string>& reset, std::time_t now) {
  if (!reset) return "";
  auto words = split_words(reset_words(*reset));
  if (words.size() < 4 || words[2] != "at") return "";
  auto month = month_number(words[0]);
  auto day = parse_u32(words[1]);
  auto time = parse_reset_time(words[3]);
  if (!month || !day || *day > 31 || !time || time->first >= 24 || time->second >= 60) return "";
  int year = local_fields(now).tm_year + 1900;
  auto at = [&](int y) {
    return unique_local_time(y, *month, static_cast<int>(*day), static_cast<int>(time->first),
                             static_cast<int>(time->second));
  };
  auto target = at(year);
  if (!target) return "";
  // The text names no year. On 30 December "jan 2 at 5pm" lies in the past for this year, so it is
  // worked out again for the next one.
  if (*target <= now) {
    target = at(year + 1);
    if (!target) return "";
  }
  return suffix_for(*target, now, true);
}

// The limit counts UTF-8 sequences, not bytes, so Japanese text is not cut short at a third of the
// length and no character is split.
std::string clip_summary(std::string summary) {
  size_t chars = 0;
  for (size_t i = 0; i < summary.size();) {
    size_t length = utf8_sequence_length(summary, i);
    // A length of 0 marks bytes that form no sequence; stepping over one byte keeps the loop
    // moving.
    i += length == 0 ? 1 : length;
    ++chars;
  }
  if (chars <= summary_limit) return summary;
  size_t i = 0;
  // Keeps 99 characters so that the ellipsis makes exactly 100.
  for (size_t kept = 0; kept < summary_limit - 1; ++kept) {
    size_t length = utf8_sequence_length(summary, i);
    i += length == 0 ? 1 : length;
  }
  return summary.substr(0, i) + "\u2026";
}

}  // namespace

bool keep_screen_line(std::string_view line) {
  if (line.empty()) return false;
  for (auto hint : hint_texts)
    if (line.find(hint) != std::string_view::npos) return false;
  // An input prompt, empty or with text typed after it.
  if (line == ">" || line.starts_with("> ")) return false;
  std::string_view rest = line;
  while (!rest.empty()) {
    if (rest.starts_with(" ")) {
      rest.remove_prefix(1);
    } else if (rest.starts_with("\u2500") || rest.starts_with("\u2501")) {
      // Both rule characters take three bytes in UTF-8. Anything but them and blanks ends the loop
      // with true, so only a pure rule is dropped.
      rest.remove_prefix(3);
    } else {
      return true;
    }
  }
  return false;
}

// The heading must be given in lower case. Only the lines after it are read, and the first line
// that contains it decides: if its window holds no number, later matches are not tried.
std::optional<uint32_t> find_percent_after(const std::vector<std::string>& lines, std::string_view heading) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (ascii_lower(lines[i]).find(heading) == std::string::npos) continue;
    for (size_t k = i + 1; k < lines.size() && k <= i + percent_window; ++k) {
      const std::string& line = lines[k];
      size_t percent = line.find('%');
      if (percent == std::string::npos) continue;
      size_t start = percent;
      while (start > 0 && line[start - 1] >= '0' && line[start - 1] <= '9') --start;
      // A "%" with no digit right before it, as in "% used", sends the search on to the next line.
      if (start == percent) continue;
      if (auto value = parse_u32(std::string_view(line).substr(start, percent - start))) return value;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

// Looks for a line that begins with "resets " in any case and returns what follows in its original
// spelling; the 7 is the length of that prefix.
std::optional<std::string> find_reset_after(const std::vector<std::string>& lines, std::string_view heading) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (ascii_lower(lines[i]).find(heading) == std::string::npos) continue;
    for (size_t k = i + 1; k < lines.size() && k <= i + reset_window; ++k)
      if (ascii_lower(lines[k]).starts_with("resets "))
        return std::string(trim_white_space(std::string_view(lines[k]).substr(7)));
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::pair<uint32_t, uint32_t>> parse_reset_time(std::string_view text) {
  std::string lowered = ascii_lower(trim_white_space(text));
  std::string_view body = lowered;
  bool pm;
  if (body.ends_with("am")) {
    pm = false;
  } else if (body.ends_with("pm")) {
    pm = true;
  } else {
    return std::nullopt;
  }
  body = trim_white_space(body.substr(0, body.size() - 2));
  std::optional<uint32_t> hour, minute;
  size_t colon = body.find(':');
  if (colon != std::string_view::npos) {
    hour = parse_u32(body.substr(0, colon));
    minute = parse_u32(body.substr(colon + 1));
  } else {
    hour = parse_u32(body);
    minute = 0;
  }
  // With the hour at most 12, the result below stays within 0 to 23.
  if (!hour || !minute || *hour > 12) return std::nullopt;
  // Twelve counts as zero before the afternoon is added: "12am" gives 0, "12pm" gives 12 and "5:07
  // pm" gives 17 and 7.
  uint32_t h = *hour == 12 ? 0 : *hour;
  if (pm) h += 12;
  return std::make_pair(h, *minute);
}

std::string format_remaining(std::chrono::seconds duration, bool with_days) {
  int64_t seconds = duration.count();
  int64_t total_minutes = seconds / 60;
  // A target already past shows as zero minutes, not as a negative number.
  if (total_minutes < 0) total_minutes = 0;
  int64_t days = total_minutes / 1440;
  int64_t hours = (total_minutes % 1440) / 60;
  int64_t minutes = total_minutes % 60;
  // From one full day on, minutes are left out: 190800 seconds are 2 days and 18000 seconds,
  // written "2日5時間".
  if (with_days && seconds >= 86400) {
    if (hours == 0) return std::to_string(days) + "日";
    return std::to_string(days) + "日" + std::to_string(hours) + "時間";
  }
  if (total_minutes % 1440 < 60) return std::to_string(minutes) + "分";
  if (minutes != 0) return std::to_string(hours) + "時間" + std::to_string(minutes) + "分";
  return std::to_string(hours) + "時間";
}

std::pair<std::string, std::string> parse_usage_screen(std::string_view text, std::time_t now) {
  std::vector<std::string> lines;
  std::string_view rest = text;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (end != std::string_view::npos && line.ends_with("\r")) line.remove_suffix(1);
    // The frame comes off before the line is judged, so a prompt inside a box, "│ > │", is seen as
    // ">" and dropped.
    std::string_view cleaned = trim_white_space(strip_frame(line));
    if (keep_screen_line(cleaned)) lines.emplace_back(cleaned);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  std::string raw;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) raw += '\n';
    raw += lines[i];
  }

  std::vector<std::string> parts;
  // The percentage is what makes a part; the reset text only lengthens it.
  if (auto percent = find_percent_after(lines, session_heading))
    parts.push_back("セッション " + std::to_string(*percent) + "%" +
                    session_suffix(find_reset_after(lines, session_heading), now));
  if (auto percent = find_percent_after(lines, week_heading))
    parts.push_back("週 " + std::to_string(*percent) + "%" +
                    week_suffix(find_reset_after(lines, week_heading), now));

  std::string summary;
  for (const auto& part : parts) {
    if (!summary.empty()) summary += " \u00B7 ";
    summary += part;
  }
  // Neither heading gave a number, so the first line with a "%" or one of the fallback words
  // stands in, and the fixed text if there is none.
  if (parts.empty()) {
    for (const auto& line : lines) {
      std::string lowered = ascii_lower(line);
      bool qualifies = line.find('%') != std::string::npos;
      for (auto word : fallback_words) qualifies = qualifies || lowered.find(word) != std::string::npos;
      if (qualifies) {
        summary = line;
        break;
      }
    }
    if (summary.empty()) summary = usage_empty_summary;
  }
  // Only the summary is clipped; the raw text keeps every cleaned line whole.
  return {clip_summary(std::move(summary)), std::move(raw)};
}

std::pair<std::string, std::string> parse_usage_screen(std::string_view text) {
  return parse_usage_screen(text, std::time(nullptr));
}

}  // namespace korvane
