#pragma once

// Small text helpers shared across the tree: ASCII trimming, case and hex digits,
// Unicode blank checks, and the quoted form of a text in debug messages.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvane {

// The text without leading and trailing ASCII white space (space, \t, \n, \v, \f, \r).
std::string trim(std::string_view text);

// The text with A-Z lowered; every other byte as it is.
std::string ascii_lower(std::string_view text);

// The value of a whole text of ASCII decimal digits; nothing for an empty text, any
// other byte or a value beyond 64 bits.
std::optional<uint64_t> parse_decimal(std::string_view digits);

// The value of an ASCII hexadecimal digit (either case), or -1 for any other byte.
int hex_digit_value(char c);

// The text without leading and trailing Unicode white space (the White_Space property),
// or without the leading or the trailing only. Bytes that are not valid UTF-8 are not
// white space and stop the trim.
std::string_view trim_white_space(std::string_view text);
std::string_view trim_white_space_start(std::string_view text);
std::string_view trim_white_space_end(std::string_view text);

// True when the text holds only Unicode white space, or nothing. Text that is not
// valid UTF-8 is not blank.
bool is_blank(std::string_view text);

// The words of the text (runs split at Unicode white space) joined by single blanks.
// Bytes that are not valid UTF-8 belong to the words they stand in.
std::string collapse_white_space(std::string_view text);

// A text as a debug message shows it: in double quotes, with backslashes, quotes and
// control characters, C1 included, escaped (\n, \r, \t, \0, else \u{hex}); other bytes
// as they are.
std::string debug_quoted(std::string_view text);

}  // namespace korvane
