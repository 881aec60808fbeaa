/*
 * Runs an outside OCR program on an image and picks the line of its report that best matches a
 * query. A screen search goes from a fresh screenshot through the helper process, the JSON report
 * and the line search to a click point in logical pixels. Query and lines pass through the same
 * NFKC step before they are compared, so the distance counts whole characters of one normal form.
 * Errors come back as Result texts and stop the chain at the step that failed. No state is kept
 * between calls apart from the screenshot files.
 */
#include "desktop/ocr.hpp"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <vector>

#include "desktop/capture.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "util/ids.hpp"
#include "util/json_reader.hpp"
#include "util/utf8.hpp"

#ifndef KORVANE_OCR_FALLBACK
// Used only when the build defines no path of its own; it is relative, so it does not name one
// fixed place on the disk.
#define KORVANE_OCR_FALLBACK "helpers/korvane-ocr"
#endif

namespace korvane {
namespace {

namespace fs = std::filesystem;

}  // namespace

int64_t whole_number_member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return 0;
  auto found = object.find(key);
  if (found == object.end()) return 0;
  // is_number_integer is true for unsigned values too, so those are kept out here and get the
  // range check below: 9223372036854775808 gives 0 instead of a negative number.
  if (found->is_number_integer() && !found->is_number_unsigned()) return found->get<int64_t>();
  if (found->is_number_unsigned()) {
    uint64_t value = found->get<uint64_t>();
    return value <= uint64_t(std::numeric_limits<int64_t>::max()) ? int64_t(value) : 0;
  }
  return 0;
}

namespace {

// The primary monitor's scale factor when it can be read and is above 0, else 1.
double primary_scale() {
  auto display = X11Display::open();
  if (!display) return 1.0;
  if (!find_primary_monitor(**display)) return 1.0;
  double scale = display_scale(**display).value_or(1.0);
  // The result is used as a divisor, so zero, negative and infinite scales become 1; not-a-number
  // already fails the first comparison.
  return scale > 0 && std::isfinite(scale) ? scale : 1.0;
}

}  // namespace

std::string ocr_program_path() {
  if (const char* set = std::getenv("KORVANE_OCR_BIN"); set != nullptr && is_valid_utf8(set)) return set;
  if (auto dir = executable_dir()) {
    fs::path beside = *dir / "korvane-ocr";
    std::error_code ignored;
    // With the error_code overload a lookup that fails counts as "not there" and falls through to
    // the built-in path instead of throwing.
    if (fs::exists(beside, ignored)) return beside.string();
  }
  return KORVANE_OCR_FALLBACK;
}

Result<nlohmann::json> run_ocr_helper(const std::string& image_path, const OcrSettings& settings) {
  std::string program = ocr_program_path();
  ChildLaunch launch;
  launch.program = program;
  launch.args = {image_path};
  launch.cwd = ".";
  launch.env = Environment::current();
  auto run = run_child(std::move(launch), settings.time_limit);
  if (!run) return fail("korvane-ocr 起動失敗 (" + program + "): " + run.error());
  // Tested before the exit code, so that a program stopped at the limit is reported as unanswered
  // and not as a crash.
  if (run->timed_out) {
    auto limit = settings.time_limit;
    // Whole seconds are written without a fraction: 60000 ms gives "60", while 1500 ms goes
    // through json_float_text as 1.5.
    std::string seconds =
        limit % std::chrono::seconds(1) == limit.zero()
            ? std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count())
            : json_float_text(std::chrono::duration<double>(limit).count());
    return fail("korvane-ocr 応答なし: " + seconds + " 秒以内に終わらないため打ち切りました");
  }
  // The program's error output may hold any bytes, so it is made valid UTF-8 before it joins the
  // message.
  if (run->exit_code != 0) return fail("korvane-ocr 異常終了: " + replace_invalid_utf8(run->err));
  auto report = parse_json(run->out);
  if (!report) return fail("OCR出力のJSON解析失敗: " + report.error());
  if (report->kind() != JsonValue::Kind::object || report->object().empty()) return fail("OCR出力が空");
  // The first key in byte order; of a repeated key, the member written last.
  const JsonMember* first = nullptr;
  for (const auto& member : report->object())
    if (first == nullptr || member.key <= first->key) first = &member;
  return to_nlohmann(first->value);
}

Result<nlohmann::json> screen_ocr(const std::string& dir, const OcrSettings& settings) {
  WorkingScreenshot shot(dir, "korvane_screen_ocr");
  auto info = shot.take();
  if (!info) return fail(info.error());
  double scale = 1.0;
  if (auto found = info->find("scale"); found != info->end() && found->is_number())
    scale = found->get<double>();
  auto ocr = run_ocr_helper(shot.own_path(), settings);
  if (!ocr) return fail(ocr.error());
  if (ocr->is_object()) {
    (*ocr)["image"] = shot.fixed_path();
    (*ocr)["scale"] = scale;
  }
  return ocr;
}

std::u32string nfkc_scalars(std::string_view text) {
  icu::UnicodeString source =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
  // ICU hands back no normalizer when the lookup failed, so the status is tested before the call;
  // on either failure the text is used unnormalised. Full-width "Ａ１" becomes "A1" here, and so
  // matches a query typed in ASCII.
  icu::UnicodeString normal = U_SUCCESS(status) ? nfkc->normalize(source, status) : source;
  if (U_FAILURE(status)) normal = source;
  std::u32string out;
  out.reserve(size_t(normal.length()));
  // The string is UTF-16: moveIndex32 steps over a surrogate pair as one character, where a plain
  // ++i would push its second half as well.
  for (int32_t i = 0; i < normal.length(); i = normal.moveIndex32(i, 1))
    out.push_back(char32_t(normal.char32At(i)));
  return out;
}

size_t approximate_substring_distance(std::u32string_view query, std::u32string_view text) {
  size_t m = query.size(), n = text.size();
  if (n == 0) return m;
  // Row 0 is all zeros: a match may begin anywhere in the text.
  std::vector<size_t> previous(n + 1, 0), current(n + 1);
  // Before each round, previous[j] is the least number of edits that turn the first i - 1 query
  // characters into some piece of the text ending at j. Two rows are enough, because a cell looks
  // only at its left, upper and upper-left neighbours.
  for (size_t i = 1; i <= m; ++i) {
    // Before any text, all i query characters have to be deleted.
    current[0] = i;
    for (size_t j = 1; j <= n; ++j) {
      size_t substitute = previous[j - 1] + (query[i - 1] == text[j - 1] ? 0 : 1);
      current[j] = std::min({substitute, previous[j] + 1, current[j - 1] + 1});
    }
    // The finished row is now in previous, which is why the minimum is taken there; an empty query
    // leaves the zero row and gives 0.
    std::swap(previous, current);
  }
  // A match may end anywhere.
  return *std::min_element(previous.begin(), previous.end());
}

Result<nlohmann::json> search_ocr_lines(const nlohmann::json& ocr, const std::string& query) {
  static const nlohmann::json no_lines = nlohmann::json::array();
  const nlohmann::json* lines = &no_lines;
  if (ocr.is_object())
    if (auto found = ocr.find("lines"); found != ocr.end() && found->is_array()) lines = &*found;

  std::u32string q = nfkc_scalars(query);
  // Checked after normalising and before the division below, where the query length is the
  // divisor.
  if (q.empty()) return fail("query が空");
  double m = double(q.size());

  std::optional<nlohmann::json> best;
  double best_score = 0;
  for (const auto& line : *lines) {
    std::string text;
    if (line.is_object())
      if (auto found = line.find("text"); found != line.end() && found->is_string())
        text = found->get<std::string>();
    // The distance never exceeds the query length, since deleting the whole query is one way to
    // match, so the score lies between 0 and 1. Query "cat" in "a cart" needs one edit: 1 - 1/3 =
    // 0.67. A line without a text string counts as empty and scores 0.
    double score = 1.0 - double(approximate_substring_distance(q, nfkc_scalars(text))) / m;
    // Only a strictly better score replaces the best, so the earliest of equal lines wins.
    if (best && !(score > best_score)) continue;
    nlohmann::json box = line.is_object() ? line : nlohmann::json::object();
    int64_t x = whole_number_member(box, "x"), y = whole_number_member(box, "y");
    int64_t w = whole_number_member(box, "w"), h = whole_number_member(box, "h");
    nlohmann::json candidate;
    // The halves are cut toward zero; the sums wrap like the 64-bit arithmetic they are.
    candidate["center_x"] = int64_t(uint64_t(x) + uint64_t(w / 2));
    candidate["center_y"] = int64_t(uint64_t(y) + uint64_t(h / 2));
    candidate["h"] = h;
    candidate["score"] = score;
    candidate["text"] = text;
    candidate["w"] = w;
    candidate["x"] = x;
    candidate["y"] = y;
    best = std::move(candidate);
    best_score = score;
  }
  // A score of 0 means that no character of the query occurs in any line; without this test the
  // first line would be returned as a match.
  if (!best || !(best_score > 0)) return fail("'" + query + "' に一致するテキストが見つかりません");
  return nlohmann::json{{"match", std::move(*best)}, {"query", query}};
}

Result<nlohmann::json> find_text_in_ocr(const std::string& image_path, const std::string& query,
                                        const OcrSettings& settings) {
  auto ocr = run_ocr_helper(image_path, settings);
  if (!ocr) return fail(ocr.error());
  return search_ocr_lines(*ocr, query);
}

int64_t logical_coordinate(int64_t center, double scale) {
  double value = std::round(double(center) / scale);  // halves away from zero
  if (std::isnan(value)) return 0;
  // The bounds are tested as doubles because converting an out-of-range double to an integer is
  // undefined. 2^63 itself is too large, hence >=, while -2^63 still fits, hence < below.
  if (value >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (value < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

Result<nlohmann::json> screen_find_text(const std::string& dir, const std::string& query,
                                        const OcrSettings& settings) {
  WorkingScreenshot shot(dir, "korvane_screen_find");
  if (auto info = shot.take(); !info) return fail(info.error());
  auto result = find_text_in_ocr(shot.own_path(), query, settings);
  if (!result) return fail(result.error());
  // Matches are in screenshot pixels and clicks in logical ones: with a scale of 2, a center_x of
  // 301 gives 150.5, rounded to a click_x of 151.
  double scale = primary_scale();
  if (auto match = result->find("match"); match != result->end() && match->is_object()) {
    (*match)["click_x"] = logical_coordinate(whole_number_member(*match, "center_x"), scale);
    (*match)["click_y"] = logical_coordinate(whole_number_member(*match, "center_y"), scale);
  }
  (*result)["image"] = shot.fixed_path();
  (*result)["scale"] = scale;
  return result;
}

}  // namespace korvane
