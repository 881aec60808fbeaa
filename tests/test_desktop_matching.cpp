// Template matching without a display: the fast scan held to the score as defined,
// ties, the coarse factor, the search on a full-size screen, and the library entry that
// a search updates.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "image/image.hpp"
#include "desktop/matching.hpp"
#include "desktop/templates.hpp"
#include "desktop_pictures.hpp"
#include "support.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::cut_grey;
using testing::synthetic_desktop;

GreyImage random_grey(uint32_t width, uint32_t height, uint32_t seed, int low = 0, int high = 255) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> level(low, high);
  GreyImage image{width, height, std::vector<uint8_t>(size_t(width) * height)};
  for (auto& value : image.levels) value = uint8_t(level(random));
  return image;
}

void paste(GreyImage& image, const GreyImage& piece, uint32_t x, uint32_t y) {
  for (uint32_t j = 0; j < piece.height; ++j)
    for (uint32_t i = 0; i < piece.width; ++i) image.levels[size_t(y + j) * image.width + x + i] = piece.at(i, j);
}

std::vector<MatchKernel> kernels() {
  std::vector<MatchKernel> out;
  for (auto kernel : {MatchKernel::avx512_vnni, MatchKernel::avx2, MatchKernel::scalar})
    if (kernel_available(kernel)) out.push_back(kernel);
  return out;
}

// Every score of the scan against the literal definition, and the best position against
// the first one in row order that the definition ranks highest.
void expect_scan_equals_reference(const GreyImage& screen, const GreyImage& templ, const ScanRange& range,
                                  const std::string& label) {
  TemplateStats stats = template_stats(templ);
  std::vector<double> reference;
  for (uint32_t y = range.y_first; y <= range.y_last; y += range.step)
    for (uint32_t x = range.x_first; x <= range.x_last; x += range.step)
      reference.push_back(window_score(screen, templ.width, templ.height, stats, x, y));
  double top = *std::max_element(reference.begin(), reference.end());
  size_t first_top = 0;
  while (reference[first_top] < top - 1e-9) ++first_top;
  uint32_t per_row = (range.x_last - range.x_first) / range.step + 1;
  for (auto kernel : kernels()) {
    auto scores = scan_scores(screen, templ, range, kernel);
    ASSERT_EQ(scores.size(), reference.size()) << label;
    for (size_t i = 0; i < scores.size(); ++i)
      ASSERT_NEAR(scores[i], reference[i], 1e-9) << label << " kernel " << int(kernel) << " at " << i;
    for (unsigned threads : {1u, 3u}) {
      ScanBest best = scan_best(screen, templ, range, kernel, threads);
      EXPECT_EQ(best.x, range.x_first + range.step * (first_top % per_row)) << label << " threads " << threads;
      EXPECT_EQ(best.y, range.y_first + range.step * (first_top / per_row)) << label << " threads " << threads;
      EXPECT_NEAR(best.score, top, 1e-9) << label;
    }
  }
}

TEST(TemplateMatching, FastScanEqualsTheDefinitionOnRandomImages) {
  struct Size {
    uint32_t sw, sh, tw, th;
  };
  const Size sizes[] = {{97, 61, 13, 7}, {40, 30, 1, 1}, {70, 20, 17, 1}, {33, 40, 5, 11},
                        {130, 9, 66, 9}, {8, 8, 8, 8},   {150, 90, 31, 4}};
  uint32_t seed = 1;
  for (const auto& s : sizes)
    for (uint32_t step : {1u, 2u}) {
      GreyImage screen = random_grey(s.sw, s.sh, seed++);
      GreyImage templ = random_grey(s.tw, s.th, seed++);
      ScanRange range{0, (s.sw - s.tw) / step * step, 0, (s.sh - s.th) / step * step, step};
      expect_scan_equals_reference(screen, templ, range,
                                   std::to_string(s.sw) + "x" + std::to_string(s.sh) + " step " + std::to_string(step));
    }
  // A range that starts inside the screen, as the refinement's does.
  GreyImage screen = random_grey(120, 80, 99);
  expect_scan_equals_reference(screen, cut_grey(screen, 50, 30, 20, 10), {41, 61, 21, 39, 1}, "part");
}

TEST(TemplateMatching, TiesKeepTheFirstPositionInRowOrder) {
  // The template occurs three times, exactly; flat regions score 0 like a flat window.
  GreyImage piece = random_grey(9, 6, 5, 0, 100);
  GreyImage screen = random_grey(120, 70, 6, 0, 40);
  for (auto [x, y] : {std::pair{80u, 10u}, {30u, 40u}, {100u, 40u}}) paste(screen, piece, x, y);
  for (uint32_t y = 55; y < 70; ++y)
    for (uint32_t x = 0; x < 60; ++x) screen.levels[y * 120 + x] = 77;
  expect_scan_equals_reference(screen, piece, {0, 111, 0, 64, 1}, "repeated");
  // Contrast and brightness do not change the score: a brighter copy earlier ties too.
  GreyImage dim = piece;
  for (auto& level : dim.levels) level = uint8_t(level * 2 + 5);
  paste(screen, dim, 10, 5);
  EXPECT_EQ(scan_best(screen, piece, {0, 111, 0, 64, 1}).y, 5u);
  // A flat template scores 0 everywhere.
  GreyImage flat{9, 6, std::vector<uint8_t>(54, 200)};
  expect_scan_equals_reference(screen, flat, {0, 111, 0, 64, 2}, "flat");
}

TEST(TemplateMatching, LargeTemplatesCarryTheirSumsWithoutOverflow) {
  GreyImage screen = random_grey(310, 262, 21, 180, 255);
  GreyImage templ = random_grey(300, 250, 22, 180, 255);
  expect_scan_equals_reference(screen, templ, {0, 10, 0, 12, 1}, "large");
}

TEST(TemplateMatching, CoarseFactorTable) {
  struct Case {
    uint32_t width, height, factor;
  };
  const Case cases[] = {{1400, 900, 1}, {900, 1400, 1}, {1401, 900, 2}, {1920, 1080, 2}, {2999, 100, 2},
                        {3000, 100, 3}, {3840, 2160, 3}, {5120, 2880, 5}, {100, 4096, 4}, {1, 1, 1}};
  for (const auto& c : cases) EXPECT_EQ(coarse_factor(c.width, c.height), c.factor) << c.width << "x" << c.height;
}

TEST(TemplateMatching, SearchesFindWhatTheyShould) {
  GreyImage screen = synthetic_desktop(1920, 1080);
  struct Case {
    uint32_t x, y, w, h;
  };
  // Where the piece was cut; odd places need the refinement.
  for (auto c : {Case{500, 300, 64, 32}, Case{701, 433, 200, 100}, Case{1855, 1047, 65, 33}, Case{0, 0, 31, 17}}) {
    auto match = match_template(screen, cut_grey(screen, c.x, c.y, c.w, c.h));
    ASSERT_TRUE(match) << match.error();
    EXPECT_EQ(match->x, c.x);
    EXPECT_EQ(match->y, c.y);
    EXPECT_NEAR(match->score, 1.0, 1e-9);
    EXPECT_EQ(match->center_x, c.x + c.w / 2);
    EXPECT_EQ(match->center_y, c.y + c.h / 2);
  }
  // The whole screen: one position, score 1.
  auto whole = match_template(screen, screen);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->x, 0u);
  EXPECT_EQ(whole->y, 0u);
  EXPECT_NEAR(whole->score, 1.0, 1e-9);
  // A flat template: the first corner, score 0.
  auto flat = match_template(screen, GreyImage{40, 20, std::vector<uint8_t>(800, 90)});
  ASSERT_TRUE(flat);
  EXPECT_EQ(flat->x, 0u);
  EXPECT_EQ(flat->y, 0u);
  EXPECT_EQ(flat->score, 0.0);
  EXPECT_EQ(match_template(cut_grey(screen, 0, 0, 50, 50), cut_grey(screen, 0, 0, 51, 10)).error(),
            "テンプレートが画面より大きい");
  EXPECT_EQ(match_template(cut_grey(screen, 0, 0, 50, 50), cut_grey(screen, 0, 0, 10, 51)).error(),
            "テンプレートが画面より大きい");
  // At full size (no reduction) too.
  GreyImage small = cut_grey(screen, 300, 100, 1400, 900);
  auto found = match_template(small, cut_grey(small, 1021, 777, 120, 60));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->x, 1021u);
  EXPECT_EQ(found->y, 777u);
}

// Cuts of a screen of text are the hard case of the coarse scan: letters repeat, and a
// cut's peak is one pixel wide. Every unchanged cut must be found where it was taken
// (or at a place that holds the very same pixels) with a score of at least 0.99.
TEST(TemplateMatching, EveryUnchangedCutOfATextScreenIsFound) {
  GreyImage page = testing::synthetic_text_page(1920, 1080);
  std::mt19937 random(5);
  std::uniform_int_distribution<uint32_t> side_w(40, 200), side_h(20, 80);
  int checked = 0;
  std::vector<std::string> missed;
  while (checked < 200) {
    uint32_t w = side_w(random), h = side_h(random);
    uint32_t x = 1 + 2 * (random() % ((1920 - w) / 2 - 1)), y = 1 + 2 * (random() % ((1080 - h) / 2 - 1));
    GreyImage cut = testing::cut_grey(page, x, y, w, h);
    if (std::all_of(cut.levels.begin(), cut.levels.end(), [&](uint8_t v) { return v == cut.levels[0]; }))
      continue;  // a blank cut matches everywhere
    ++checked;
    auto match = match_template(page, cut);
    ASSERT_TRUE(match);
    bool same = match->x == x && match->y == y;
    if (!same && match->x + w <= 1920 && match->y + h <= 1080)
      same = testing::cut_grey(page, match->x, match->y, w, h).levels == cut.levels;
    if (!same || match->score < 0.99)
      missed.push_back(std::to_string(w) + "x" + std::to_string(h) + " at (" + std::to_string(x) + "," +
                       std::to_string(y) + ") answered (" + std::to_string(match->x) + "," +
                       std::to_string(match->y) + ") score " + std::to_string(match->score));
  }
  EXPECT_TRUE(missed.empty()) << missed.size() << " of 200 missed:\n" << ::testing::PrintToString(missed);
}

TEST(TemplateMatching, GreyLevelsUseTheLuminanceWeights) {
  RgbaImage image{5, 1, {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 0, 255, 255, 255, 255, 10, 20, 30, 255}};
  EXPECT_EQ(to_grey(image).levels, (std::vector<uint8_t>{54, 182, 18, 255, 19}));
}

TEST(TemplateMatching, ClickPointsDivideByTheScale) {
  EXPECT_EQ(screen_to_logical(301, 1.5), 201);
  EXPECT_EQ(screen_to_logical(301, 1.0), 301);
  EXPECT_EQ(screen_to_logical(3, 2.0), 2);  // 1.5 rounds away from zero
  EXPECT_EQ(screen_to_logical(-3, 2.0), -2);
  EXPECT_EQ(screen_to_logical(9223372036854775807, 0.5), 9223372036854775807);
}

// A home folder of its own per test (tests run one per process).
class LocatingTemplates : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::use_home_folder(home.path());
    GreyImage grey = synthetic_desktop(300, 200);
    RgbaImage colour{300, 200, {}};
    for (uint8_t level : grey.levels) colour.pixels.insert(colour.pixels.end(), {level, level, level, 255});
    screen_path = (home.path() / "screen.png").string();
    ASSERT_TRUE(write_image_file(screen_path, colour));
    ASSERT_TRUE(save_learned_template("button", screen_path, 120, 36, 40, 20));
  }
  TempDir home;
  std::string screen_path;
};

TEST_F(LocatingTemplates, ASearchAnswersAndRecordsItsMatch) {
  for (uint32_t round = 1; round <= 2; ++round) {
    auto found = locate_learned_template("button", screen_path);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ((*found)["x"], 120);
    EXPECT_EQ((*found)["y"], 36);
    EXPECT_EQ((*found)["w"], 40);
    EXPECT_EQ((*found)["h"], 20);
    EXPECT_EQ((*found)["center_x"], 140);
    EXPECT_EQ((*found)["center_y"], 46);
    EXPECT_EQ((*found)["hits"], round);
    EXPECT_EQ((*found)["name"], "button");
    EXPECT_NEAR((*found)["score"].get<double>(), 1.0, 1e-9);
    auto entry = load_template_library().items.at("button");
    EXPECT_EQ(entry.hits, round);
    EXPECT_EQ(entry.last_center, (std::array<int64_t, 2>{140, 46}));
    EXPECT_EQ(entry.last_score, (*found)["score"].get<double>());
  }
}

TEST_F(LocatingTemplates, FailuresLeaveTheLibraryAlone) {
  std::string before = testing::read_file(templates_dir() / "library.json");
  EXPECT_EQ(locate_learned_template("Button", screen_path).error(), "未学習: Button");
  std::string missing = (home.path() / "none.png").string();
  EXPECT_TRUE(locate_learned_template("button", missing).error().starts_with("画像読込失敗 " + missing + ": "));
  // A screenshot smaller than the template.
  std::string tiny = (home.path() / "tiny.png").string();
  ASSERT_TRUE(write_image_file(tiny, RgbaImage{30, 10, std::vector<uint8_t>(1200, 128)}));
  EXPECT_EQ(locate_learned_template("button", tiny).error(), "テンプレートが画面より大きい");
  std::string file = (templates_dir() / "button.png").string();
  fs::remove(file);
  EXPECT_TRUE(locate_learned_template("button", screen_path).error().starts_with("画像読込失敗 " + file + ": "));
  EXPECT_EQ(testing::read_file(templates_dir() / "library.json"), before);
}

}  // namespace
}  // namespace korvane
