/*
 * Turns timestamp texts and calendar dates into epoch values with integer arithmetic, and leaves
 * the local zone to the C library. The text parser checks the range of the date fields before it
 * asks for a day count, since the date conversion itself checks nothing. The local-time lookup
 * instead proposes instants through mktime and keeps those that localtime_r turns back into the
 * requested fields.
 */
#include "agent_records/local_time.hpp"

#include <vector>

namespace korvane {

namespace {

// Leaves a partial number in `out` when a later character is no digit, so callers may use it only
// after true.
bool digits(std::string_view text, size_t at, size_t count, int& out) {
  if (at + count > text.size()) return false;
  out = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + (text[i] - '0');
  }
  return true;
}

// `month` must be 1 to 12, as it indexes the table; both callers test that first.
unsigned days_in_month(int64_t year, unsigned month) {
  static constexpr unsigned lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : lengths[month - 1];
}

}  // namespace

int64_t days_from_civil(int64_t year, unsigned month, unsigned day) {
  // Years run from March here, which puts the leap day last: 1970-01-01 becomes year 1969, era 4,
  // yoe 369, doy 306 and doe 135080, and 4 * 146097 + 135080 - 719468 gives 0.
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yoe = year - era * 400;
  const int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void civil_from_days(int64_t days, int64_t& year, unsigned& month, unsigned& day) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  // Takes the leap days out before dividing: on the last day of an era, 146096 - 100 + 4 - 1 =
  // 145999 gives year 399, where 146096 / 365 would give 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  year = yoe + era * 400 + (month <= 2);
}

std::optional<int64_t> parse_rfc3339_ms(std::string_view text) {
  int year, month, day, hour, minute, second;
  if (!digits(text, 0, 4, year) || text.size() < 19 || text[4] != '-' || !digits(text, 5, 2, month) ||
      text[7] != '-' || !digits(text, 8, 2, day))
    return std::nullopt;
  if (text[10] != 'T' && text[10] != 't' && text[10] != ' ') return std::nullopt;
  if (!digits(text, 11, 2, hour) || text[13] != ':' || !digits(text, 14, 2, minute) || text[16] != ':' ||
      !digits(text, 17, 2, second))
    return std::nullopt;
  if (month < 1 || month > 12 || day < 1 || static_cast<unsigned>(day) > days_in_month(year, month) ||
      hour > 23 || minute > 59 || second > 60)
    return std::nullopt;
  size_t at = 19;
  int64_t millis = 0;
  if (at < text.size() && text[at] == '.') {
    ++at;
    size_t start = at;
    // Reaches 0 after three digits, so further ones are read but dropped: .5 gives 500 and .1239
    // gives 123.
    int64_t scale = 100;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      millis += (text[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    if (at == start) return std::nullopt;
  }
  if (at >= text.size()) return std::nullopt;
  int64_t offset_minutes = 0;
  if (text[at] == 'Z' || text[at] == 'z') {
    ++at;
  } else if (text[at] == '+' || text[at] == '-') {
    int offset_hour, offset_minute;
    if (!digits(text, at + 1, 2, offset_hour) || at + 3 >= text.size() || text[at + 3] != ':' ||
        !digits(text, at + 4, 2, offset_minute) || offset_hour > 23 || offset_minute > 59)
      return std::nullopt;
    offset_minutes = offset_hour * 60 + offset_minute;
    if (text[at] == '-') offset_minutes = -offset_minutes;
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;
  // A positive offset is ahead of UTC and so is subtracted: 12:00+02:00 is 10:00Z. Second 60 runs
  // into the next minute.
  int64_t seconds =
      days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset_minutes * 60;
  return seconds * 1000 + millis;
}

std::tm local_fields(std::time_t at) {
  std::tm fields{};
  localtime_r(&at, &fields);
  return fields;
}

std::optional<std::time_t> unique_local_time(int year, int month, int day, int hour, int minute) {
  if (month < 1 || month > 12 || day < 1 || static_cast<unsigned>(day) > days_in_month(year, month))
    return std::nullopt;
  // mktime normalises a time in a gap instead of refusing it, and picks one side of an
  // overlap: try both daylight-saving flags and keep the answers that read back exactly.
  std::vector<std::time_t> found;
  for (int dst : {0, 1}) {
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_isdst = dst;
    std::time_t at = std::mktime(&fields);
    if (at == static_cast<std::time_t>(-1) && fields.tm_year != 69) continue;
    std::tm back = local_fields(at);
    // A time skipped by a clock change reads back shifted and fails for both flags; a repeated one
    // passes for both with different instants, so `found` holds two and the result is empty. An
    // hour of 24 fails here too, as mktime carries it into the next day.
    if (back.tm_year != year - 1900 || back.tm_mon != month - 1 || back.tm_mday != day ||
        back.tm_hour != hour || back.tm_min != minute || back.tm_isdst != dst)
      continue;
    if (found.empty() || found.front() != at) found.push_back(at);
  }
  if (found.size() != 1) return std::nullopt;
  return found.front();
}

}  // namespace korvane
