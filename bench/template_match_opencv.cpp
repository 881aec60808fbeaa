// Template matching beside OpenCV's matchTemplate (TM_CCOEFF_NORMED on one thread) on
// the same grey images: a synthetic desktop of 1920x1080 with templates of 64x32 and
// 200x100, and one of 1400x900 with 120x60, each cut from the screen; a cut of a page of
// text found on that page, and one searched where it is not.
//
//   bench_template_match <case> <implementation>
//   case: 1920x1080-64x32 | 1920x1080-200x100 | 1400x900-120x60
//   implementation:
//     opencv       matchTemplate and minMaxLoc, cv::setNumThreads(1)
//     full         our scan of every position at full size, as many threads as the
//                  program uses (one per processor)
//     full-1       the same on one thread
//     search       what the program runs: the coarse scan with step 2 and the refinement
//
// Prints one line: "<case> <implementation> <milliseconds> <x> <y> <score> <check>". The
// check compares the answer with the place the template was cut from, with OpenCV's best
// place, and (for our scans) the scores of the best window and of 2,000 windows drawn at
// random with the score as defined, summed naively in doubles (within 1e-9). Run one
// measurement per process, alternating: bench/template_match.sh does.

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "image/image.hpp"
#include "desktop/matching.hpp"
#include "desktop_pictures.hpp"

namespace {

using korvane::GreyImage;
using korvane::testing::cut_grey;
using korvane::testing::synthetic_desktop;

// desktop: cut from the synthetic desktop; text: cut from a page of text, where the
// coarse scan alone misses; absent: a cut of the text page searched on the desktop,
// which has no good match (the dense search's worst case).
enum class Kind { desktop, text, absent };

struct Case {
  const char* name;
  uint32_t sw, sh, tw, th, x, y;
  Kind kind = Kind::desktop;
};

constexpr Case cases[] = {{"1920x1080-64x32", 1920, 1080, 64, 32, 701, 433},
                          {"1920x1080-200x100", 1920, 1080, 200, 100, 1113, 587},
                          {"1400x900-120x60", 1400, 900, 120, 60, 1021, 777},
                          {"text-1920x1080-51x20", 1920, 1080, 51, 20, 713, 203, Kind::text},
                          {"absent-1920x1080-64x32", 1920, 1080, 64, 32, 701, 433, Kind::absent}};

struct Answer {
  uint32_t x = 0, y = 0;
  double score = 0;
};

Answer run_opencv(const GreyImage& screen, const GreyImage& templ) {
  cv::Mat s(int(screen.height), int(screen.width), CV_8UC1, const_cast<uint8_t*>(screen.levels.data()));
  cv::Mat t(int(templ.height), int(templ.width), CV_8UC1, const_cast<uint8_t*>(templ.levels.data()));
  cv::Mat scores;
  cv::matchTemplate(s, t, scores, cv::TM_CCOEFF_NORMED);
  double best = 0;
  cv::Point at;
  cv::minMaxLoc(scores, nullptr, &best, nullptr, &at);
  return {uint32_t(at.x), uint32_t(at.y), best};
}

Answer run_ours(const std::string& implementation, const GreyImage& screen, const GreyImage& templ) {
  if (implementation == "search") {
    auto match = korvane::match_template(screen, templ);
    return {match->x, match->y, match->score};
  }
  korvane::ScanRange all{0, screen.width - templ.width, 0, screen.height - templ.height, 1};
  auto best =
      korvane::scan_best(screen, templ, all, korvane::MatchKernel::best, implementation == "full-1" ? 1 : 0);
  return {best.x, best.y, best.score};
}

// Our scores at the best place and at random places against the naive definition.
bool scores_match_reference(const GreyImage& screen, const GreyImage& templ, const Answer& answer) {
  auto stats = korvane::template_stats(templ);
  std::mt19937 random(3);
  std::uniform_int_distribution<uint32_t> xs(0, screen.width - templ.width),
      ys(0, screen.height - templ.height);
  std::vector<std::pair<uint32_t, uint32_t>> places = {{answer.x, answer.y}};
  for (int i = 0; i < 2000; ++i) places.emplace_back(xs(random), ys(random));
  for (auto [x, y] : places) {
    auto ours = korvane::scan_scores(screen, templ, {x, x, y, y, 1});
    if (std::abs(ours[0] - korvane::window_score(screen, templ.width, templ.height, stats, x, y)) > 1e-9)
      return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <case> <opencv|full|full-1|search>\n", argv[0]);
    return 2;
  }
  const Case* chosen = nullptr;
  for (const auto& c : cases)
    if (std::strcmp(c.name, argv[1]) == 0) chosen = &c;
  std::string implementation = argv[2];
  if (chosen == nullptr || (implementation != "opencv" && implementation != "full" &&
                            implementation != "full-1" && implementation != "search")) {
    std::fprintf(stderr, "unknown case or implementation\n");
    return 2;
  }
  cv::setNumThreads(1);
  GreyImage screen = chosen->kind == Kind::text
                         ? korvane::testing::synthetic_text_page(chosen->sw, chosen->sh)
                         : synthetic_desktop(chosen->sw, chosen->sh);
  GreyImage templ = chosen->kind == Kind::absent
                        ? cut_grey(korvane::testing::synthetic_text_page(chosen->sw, chosen->sh), chosen->x,
                                   chosen->y, chosen->tw, chosen->th)
                        : cut_grey(screen, chosen->x, chosen->y, chosen->tw, chosen->th);

  auto once = [&] {
    return implementation == "opencv" ? run_opencv(screen, templ) : run_ours(implementation, screen, templ);
  };
  once();  // warm caches and the allocator
  auto start = std::chrono::steady_clock::now();
  Answer answer = once();
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();

  bool found = chosen->kind == Kind::absent ||
               (answer.x == chosen->x && answer.y == chosen->y && std::abs(answer.score - 1.0) < 1e-6);
  Answer reference = run_opencv(screen, templ);
  bool agrees = answer.x == reference.x && answer.y == reference.y;
  bool exact = implementation == "opencv" || scores_match_reference(screen, templ, answer);
  std::printf("%s %s %.3f %u %u %.12f %s\n", chosen->name, implementation.c_str(), ms, answer.x, answer.y,
              answer.score, found && agrees && exact ? "ok" : "MISMATCH");
  return found && agrees && exact ? 0 : 1;
}
