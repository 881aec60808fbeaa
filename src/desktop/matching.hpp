#pragma once

// Finding a learned template on the screen by zero-mean normalised cross-correlation of
// grey levels: a coarse scan (reduced by a factor on large screens, step 2) and a
// pixel-by-pixel refinement around each of its best few places; a weak answer is
// searched again densely (see `strong_match_score`).
//
// The score of a window is computed from exact integer sums: the window's sum and sum
// of squares from a summed-area table kept one row at a time, the cross sum of pixel
// times template level from a vector kernel, and only the final division is in floating
// point. Equal windows
// therefore score bit for bit the same and ties keep the first position in scan order,
// however many threads share the rows.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "image/image.hpp"
#include "util/result.hpp"

namespace korvane {

struct TemplateStats {
  double mean = 0;
  std::vector<double> centred;  // each level minus the mean, in row order
  double norm = 0;              // square root of the sum of the squared centred values
};

struct Match {
  uint32_t x = 0, y = 0, w = 0, h = 0;
  uint32_t center_x = 0, center_y = 0;
  double score = 0;
};

// The statistics and the score exactly as defined, summed in row order in doubles: the
// reference that the fast scan is held to.
TemplateStats template_stats(const GreyImage& image);
double window_score(const GreyImage& image, uint32_t template_width, uint32_t template_height,
                    const TemplateStats& stats, uint32_t x, uint32_t y);

// "画像読込失敗 <path>: <error>" when the file cannot be read or decoded.
Result<GreyImage> load_grey_image(const std::string& path);

// The reduction of the coarse scan for a screen of that size.
uint32_t coarse_factor(uint32_t screen_width, uint32_t screen_height);

Result<Match> match_template(const GreyImage& screen, const GreyImage& templ);

// Which vector instructions the scan uses; `best` picks the widest this processor has.
enum class MatchKernel { best, avx512_vnni, avx2, scalar };
bool kernel_available(MatchKernel kernel);

// The positions of one scan: x from x_first to x_last and y from y_first to y_last (both
// ends included), every `step` pixels; the template fits at every one of them.
struct ScanRange {
  uint32_t x_first = 0, x_last = 0, y_first = 0, y_last = 0;
  uint32_t step = 1;
};

struct ScanBest {
  uint32_t x = 0, y = 0;
  double score = -2.0;
};

// The best window of the range: the highest score, the first in row order among equals;
// with nothing better than -2 the range's first corner. `threads` 0 uses the machine's.
ScanBest scan_best(const GreyImage& screen, const GreyImage& templ, const ScanRange& range,
                   MatchKernel kernel = MatchKernel::best, unsigned threads = 0);
// The `count` best windows of the range that lie no nearer than `spread` pixels to a
// better one, best first (of equal scores the first in row order).
std::vector<ScanBest> scan_candidates(const GreyImage& screen, const GreyImage& templ, const ScanRange& range,
                                      size_t count, uint32_t spread, MatchKernel kernel = MatchKernel::best,
                                      unsigned threads = 0);
// How many of the coarse scan's best places are refined pixel by pixel.
inline constexpr size_t refined_candidates = 16;
// Below this score the answer counts as weak, and the search looks further: every
// coarse position, then every position at full size.
inline constexpr double strong_match_score = 0.99;
// Every score of the range, row by row (for tests and the benchmark's checks).
std::vector<double> scan_scores(const GreyImage& screen, const GreyImage& templ, const ScanRange& range,
                                MatchKernel kernel = MatchKernel::best);

// Searches the named template in the screenshot and records the outcome in its library
// entry; answers {"center_x", "center_y", "h", "hits", "name", "score", "w", "x", "y"}.
Result<nlohmann::json> locate_learned_template(const std::string& name, const std::string& screenshot_path);
// Takes a screenshot into a file of its own beside "<dir>/korvane_screen_find.png",
// locates the template there and adds "click_x", "click_y" and "scale".
Result<nlohmann::json> screen_find_learned(const std::string& dir, const std::string& name);

// A screenshot centre in logical screen pixels: divided by the scale, rounded half away
// from zero, held to the signed 64-bit range (not-a-number gives 0).
int64_t screen_to_logical(int64_t value, double scale);

}  // namespace korvane
