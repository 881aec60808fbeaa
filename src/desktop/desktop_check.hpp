#pragma once

// vistrel, the desktop check program: exercises capture, text recognition, the
// clipboard image, previews, on-screen search, the pointer and (with "--act") the input
// functions on the live desktop, one labelled line per check. A failed check is printed
// and the run goes on.
//
// The input checks type into a scratch window of their own, which they open, focus and
// close again; input goes to no other window (keys only while it holds the focus,
// pointer actions only inside it).

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.hpp"

namespace korvane {

struct DesktopCheckOptions {
  bool act = false;
  std::optional<std::string> query;
};

// The arguments after the program's name: "--act" anywhere turns the input checks on;
// the first argument not beginning with "--" (one shorter than two characters never
// does) is the find query; the rest are ignored.
DesktopCheckOptions parse_desktop_check_args(const std::vector<std::string>& args);

// "✅ label: value", with a text-recognition result (one with an array "lines")
// summarised; "❌ label: error" for a failure.
std::string check_report_line(std::string_view label, const Result<nlohmann::json>& result);

// The verdict on a preview's data URL of `length` bytes against the 2 MB limit.
std::string_view preview_verdict(size_t length);

// The text in double quotes with a backslash before a double quote or a backslash,
// \t \r \n \0 for those characters, and \u{hex} for every other character that does
// not print: controls, format characters (U+00AD, U+200B, U+FEFF), line and paragraph
// separators, spaces other than U+0020, combining marks, unassigned code points.
std::string quoted_literal(std::string_view text);
// "screen_find_text(" + the query as a quoted literal + ")".
std::string find_check_label(std::string_view query);

// Runs every check in order, handing each line (without its line feed) to `say`.
void run_desktop_check(const DesktopCheckOptions& options, const std::function<void(std::string_view)>& say);

}  // namespace korvane
