#pragma once

// Time texts and local times for the transcript and usage readers: RFC 3339 stamps as
// the agents write them, and local wall-clock times resolved through the C library
// (g++ 12's <chrono> has no time-zone database).

#include <cstdint>
#include <ctime>
#include <optional>
#include <string_view>

namespace korvane {

// An RFC 3339 date-time ("T", "t" or a blank between date and time, optional
// fraction, "Z", "z" or a numeric offset) in milliseconds since the Unix epoch.
std::optional<int64_t> parse_rfc3339_ms(std::string_view text);

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t days_from_civil(int64_t year, unsigned month, unsigned day);
void civil_from_days(int64_t days, int64_t& year, unsigned& month, unsigned& day);

// The local calendar fields of an instant.
std::tm local_fields(std::time_t at);

// The instant of a local wall-clock time at second 0, when that time exists on the
// calendar and in the local zone and names one instant only; nothing for a date that
// does not exist, a time skipped by a clock change, or one that happens twice.
std::optional<std::time_t> unique_local_time(int year, int month, int day, int hour, int minute);

}  // namespace korvane
