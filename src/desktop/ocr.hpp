#pragma once

// Text on the screen and in image files: the outside program korvane-ocr reads the
// lines of one image per start, and an approximate substring search over its lines
// finds the one to click.
//
// korvane-ocr is started with the image path as its only argument; exit code 0 and one
// JSON object on standard output, whose first member in ascending key order holds
// {"lines": [{"text", "x", "y", "w", "h"}, ...], ...}. A program that has not answered
// within the time limit is killed.
//
// The screen functions capture into a file of their own beside the fixed name
// ("korvane_screen_ocr.png", "korvane_screen_find.png"), recognise that, and only then
// move it onto the fixed name: two searches at once never read each other's picture,
// and the fixed name always holds a whole screenshot.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/result.hpp"

namespace korvane {

struct OcrSettings {
  std::chrono::milliseconds time_limit{std::chrono::seconds(60)};
};

// A member read as a signed 64-bit integer: 0 when it is missing, not a number, written
// with a fraction or out of range.
int64_t whole_number_member(const nlohmann::json& object, const char* key);

// KORVANE_OCR_BIN when set and valid UTF-8 (used as it stands, even empty); else
// "korvane-ocr" beside the running executable when it exists; else the path fixed at
// build time.
std::string ocr_program_path();

// The value of the first member of the program's report.
Result<nlohmann::json> run_ocr_helper(const std::string& image_path, const OcrSettings& settings = {});

// The primary monitor's lines, with "image" and "scale" set when the result is an object.
Result<nlohmann::json> screen_ocr(const std::string& dir, const OcrSettings& settings = {});

// The least number of single-character edits that turn `query` into some contiguous
// part of `text`; `query.size()` when text is empty.
size_t approximate_substring_distance(std::u32string_view query, std::u32string_view text);

// The scalar values of NFKC(text); ill-formed UTF-8 counts as U+FFFD.
std::u32string nfkc_scalars(std::string_view text);

// The best line of an OCR result for the query: {"match", "query"}, or the empty-query
// and not-found texts.
Result<nlohmann::json> search_ocr_lines(const nlohmann::json& ocr, const std::string& query);

Result<nlohmann::json> find_text_in_ocr(const std::string& image_path, const std::string& query,
                                        const OcrSettings& settings = {});

// center / scale rounded half away from zero, saturated to 64 bits.
int64_t logical_coordinate(int64_t center, double scale);

// find_text_in_ocr on a fresh screenshot, with "click_x"/"click_y" in logical screen
// coordinates and "image" and "scale".
Result<nlohmann::json> screen_find_text(const std::string& dir, const std::string& query,
                                        const OcrSettings& settings = {});

}  // namespace korvane
