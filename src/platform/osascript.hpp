#pragma once

// AppleScript through `osascript`, the way Chrome is driven on the desktop it was made
// for. Linux has no such program, so on a normal installation the start fails and each
// caller does what it does when `osascript` is missing; tests put a stand-in on PATH.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace korvane {

struct OsascriptRun {
  uint32_t exit_code = 0;
  std::string out;  // UTF-8, invalid bytes replaced
  std::string err;
};

// Starts `osascript -e <script>` (an argument vector, no shell) and waits for its end;
// "osascript: " and the system's description when it cannot be started.
Result<OsascriptRun> run_osascript(const std::string& script);

// The text to put between the double quotes of an AppleScript string: backslashes
// doubled, then a backslash before each double quote.
std::string escape_applescript(std::string_view text);

// Script lines joined by line feeds, with none after the last.
std::string script_lines(std::initializer_list<std::string_view> lines);

// The fields of a line of script output, split at every U+001F.
std::vector<std::string_view> script_fields(std::string_view line);

// A number that a script printed: decimal digits with an optional leading "+"; 0 for
// anything else (empty, a sign alone, other characters, more than 32 bits).
uint32_t script_number(std::string_view text);

}  // namespace korvane
