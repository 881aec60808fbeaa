#include "desktop/matching.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <thread>

#include "desktop/capture.hpp"
#include "desktop/templates.hpp"

namespace korvane {
namespace {

// The template as the scan needs it: its integer sums and its levels packed for the
// vector kernels (rows padded with zeros to whole groups).
struct PackedTemplate {
  uint32_t width = 0, height = 0;
  int64_t n = 0;
  int64_t sum = 0;
  double norm_n = 0;                 // sqrt(n * sum of squares - sum^2): the norm times sqrt(n)
  uint32_t quads = 0;                // groups of four levels per row
  uint32_t pairs = 0;                // groups of two levels per row
  std::vector<int32_t> quad_levels;  // four signed bytes, each level minus 128
  std::vector<int32_t> pair_levels;  // two 16-bit levels
};

PackedTemplate pack_template(const GreyImage& templ) {
  PackedTemplate packed;
  packed.width = templ.width;
  packed.height = templ.height;
  packed.n = int64_t(templ.width) * templ.height;
  int64_t sum_sq = 0;
  for (uint8_t level : templ.levels) {
    packed.sum += level;
    sum_sq += int64_t(level) * level;
  }
  __int128 norm_sq = __int128(packed.n) * sum_sq - __int128(packed.sum) * packed.sum;
  packed.norm_n = std::sqrt(double(norm_sq));
  packed.quads = (templ.width + 3) / 4;
  packed.pairs = (templ.width + 1) / 2;
  packed.quad_levels.assign(size_t(packed.quads) * templ.height, 0);
  packed.pair_levels.assign(size_t(packed.pairs) * templ.height, 0);
  for (uint32_t y = 0; y < templ.height; ++y)
    for (uint32_t x = 0; x < templ.width; ++x) {
      uint32_t level = templ.at(x, y);
      auto& quad = packed.quad_levels[size_t(y) * packed.quads + x / 4];
      quad = int32_t(uint32_t(quad) | (uint32_t(uint8_t(int(level) - 128)) << (8 * (x % 4))));
      auto& pair = packed.pair_levels[size_t(y) * packed.pairs + x / 2];
      pair = int32_t(uint32_t(pair) | (level << (16 * (x % 2))));
    }
  return packed;
}

// The sums and sums of squares of every window of one scan row, from column sums over
// the template's height that move down with the row (a summed-area table built one row
// at a time, so no table of the whole screen is needed): a window's sum is the
// difference of two prefix sums of the column sums.
class WindowSums {
 public:
  WindowSums(const GreyImage& screen, uint32_t left, uint32_t width, uint32_t window_height)
      : screen_(screen),
        left_(left),
        width_(width),
        window_height_(window_height),
        column_sum_(width),
        column_sq_(width),
        prefix_sum_(width + 1),
        prefix_sq_(width + 1) {}

  // Makes the windows those whose top row is y.
  void move_to(uint32_t y) {
    if (!placed_ || y < top_ || y - top_ >= window_height_) {
      std::fill(column_sum_.begin(), column_sum_.end(), 0);
      std::fill(column_sq_.begin(), column_sq_.end(), 0);
      for (uint32_t r = y; r < y + window_height_; ++r) add_row(r, 1);
    } else {
      for (uint32_t r = top_; r < y; ++r) add_row(r, -1);
      for (uint32_t r = top_ + window_height_; r < y + window_height_; ++r) add_row(r, 1);
    }
    placed_ = true;
    top_ = y;
    for (uint32_t x = 0; x < width_; ++x) {
      prefix_sum_[x + 1] = prefix_sum_[x] + column_sum_[x];
      prefix_sq_[x + 1] = prefix_sq_[x] + column_sq_[x];
    }
  }

  // The window of width w whose left column is the screen's x.
  std::pair<int64_t, int64_t> window(uint32_t x, uint32_t w) const {
    size_t from = x - left_;
    return {prefix_sum_[from + w] - prefix_sum_[from], prefix_sq_[from + w] - prefix_sq_[from]};
  }

 private:
  void add_row(uint32_t r, int64_t sign) {
    const uint8_t* line = &screen_.levels[size_t(r) * screen_.width + left_];
    for (uint32_t x = 0; x < width_; ++x) {
      column_sum_[x] += sign * line[x];
      column_sq_[x] += sign * int64_t(line[x]) * line[x];
    }
  }

  const GreyImage& screen_;
  uint32_t left_, width_, window_height_;
  bool placed_ = false;
  uint32_t top_ = 0;
  std::vector<int64_t> column_sum_, column_sq_, prefix_sum_, prefix_sq_;
};

// The score of one window from its exact sums; equal sums give the same bits.
double zncc_score(int64_t cross, int64_t window_sum, int64_t window_sq, const PackedTemplate& t) {
  __int128 numerator = __int128(t.n) * cross - __int128(t.sum) * window_sum;
  __int128 spread = __int128(t.n) * window_sq - __int128(window_sum) * window_sum;
  double denominator = t.norm_n * std::sqrt(double(spread));
  // Both factors carry sqrt(n): this is the threshold on norm x sqrt(spread).
  if (denominator / double(t.n) <= 1e-9) return 0.0;
  return double(numerator) / denominator;
}

// Positions handled per block by the vector kernels.
constexpr uint32_t block_lanes = 64;

// The screen rows of one run of a scan, packed: lane k of a row holds the levels at
// x_first + step*k and the three (quads) or one (pairs) to its right, zero beyond the
// screen.
template <class Lane, int Group>
struct PackedScreen {
  uint32_t first_row = 0;
  uint32_t stride = 0;  // lanes per row
  std::vector<Lane> lanes;

  PackedScreen(const GreyImage& screen, const ScanRange& range, uint32_t first, uint32_t rows,
               uint32_t positions, uint32_t groups)
      : first_row(first) {
    uint32_t padded = (positions + block_lanes - 1) / block_lanes * block_lanes;
    stride = padded + groups * Group / range.step + 1;
    lanes.resize(size_t(stride) * rows);
    constexpr unsigned bits = 8 * sizeof(Lane) / Group;
    for (uint32_t r = 0; r < rows; ++r) {
      const uint8_t* line = &screen.levels[size_t(first + r) * screen.width];
      Lane* out = &lanes[size_t(r) * stride];
      for (uint32_t k = 0; k < stride; ++k) {
        uint64_t x = range.x_first + uint64_t(range.step) * k;
        Lane value = 0;
        if (x + Group <= screen.width) {
          for (int q = 0; q < Group; ++q) value |= Lane(line[x + q]) << (bits * q);
        } else {
          for (int q = 0; q < Group; ++q)
            if (x + q < screen.width) value |= Lane(line[x + q]) << (bits * q);
        }
        out[k] = value;
      }
    }
  }
  const Lane* row(uint32_t screen_row) const { return &lanes[size_t(screen_row - first_row) * stride]; }
};

// Template rows summed in 32-bit lanes before they are carried into 64 bits, so no lane
// can overflow whatever the template's size.
uint32_t rows_per_carry(uint64_t lane_bound_per_row) {
  return uint32_t(std::max<uint64_t>(1, (uint64_t(1) << 31) / std::max<uint64_t>(1, lane_bound_per_row) - 1));
}

__attribute__((target("avx512f,avx512bw,avx512vnni"))) void carry_lanes(int64_t* total, __m512i& a0,
                                                                        __m512i& a1, __m512i& a2,
                                                                        __m512i& a3) {
  alignas(64) int32_t part[block_lanes];
  _mm512_store_si512(part, a0);
  _mm512_store_si512(part + 16, a1);
  _mm512_store_si512(part + 32, a2);
  _mm512_store_si512(part + 48, a3);
  for (uint32_t i = 0; i < block_lanes; ++i) total[i] += part[i];
  a0 = a1 = a2 = a3 = _mm512_setzero_si512();
}

// The cross sums of scan row `row` and, when `two`, of the row `step` below it too: each
// screen row loaded serves both, at the template rows that fall on it.
__attribute__((target("avx512f,avx512bw,avx512vnni"))) void cross_rows_vnni(
    const PackedScreen<uint32_t, 4>& screen, uint32_t row, bool two, const PackedTemplate& t, uint32_t step,
    uint32_t positions, int64_t* first, int64_t* second) {
  uint32_t shift = 4 / step;
  uint32_t lag = two ? step : 0;
  uint32_t span = t.height + lag;
  uint32_t carry_rows = rows_per_carry(uint64_t(255) * 128 * 4 * t.quads);
  for (uint32_t block = 0; block < positions; block += block_lanes) {
    int64_t total0[block_lanes] = {}, total1[block_lanes] = {};
    __m512i p0 = _mm512_setzero_si512(), p1 = p0, p2 = p0, p3 = p0;  // first row
    __m512i q0 = p0, q1 = p0, q2 = p0, q3 = p0;                      // second row
    for (uint32_t i = 0; i < span; ++i) {
      const uint32_t* line = screen.row(row + i) + block;
      bool for_first = i < t.height, for_second = two && i >= lag;
      const int32_t* l0 = &t.quad_levels[size_t(for_first ? i : 0) * t.quads];
      const int32_t* l1 = &t.quad_levels[size_t(for_second ? i - lag : 0) * t.quads];
      if (for_first && for_second) {
        for (uint32_t m = 0; m < t.quads; ++m) {
          const uint32_t* a = line + m * shift;
          __m512i a0 = _mm512_loadu_si512(a), a1 = _mm512_loadu_si512(a + 16);
          __m512i a2 = _mm512_loadu_si512(a + 32), a3 = _mm512_loadu_si512(a + 48);
          __m512i b = _mm512_set1_epi32(l0[m]), c = _mm512_set1_epi32(l1[m]);
          p0 = _mm512_dpbusd_epi32(p0, a0, b);
          q0 = _mm512_dpbusd_epi32(q0, a0, c);
          p1 = _mm512_dpbusd_epi32(p1, a1, b);
          q1 = _mm512_dpbusd_epi32(q1, a1, c);
          p2 = _mm512_dpbusd_epi32(p2, a2, b);
          q2 = _mm512_dpbusd_epi32(q2, a2, c);
          p3 = _mm512_dpbusd_epi32(p3, a3, b);
          q3 = _mm512_dpbusd_epi32(q3, a3, c);
        }
      } else if (for_first || for_second) {  // a row between the two windows serves neither
        const int32_t* levels = for_first ? l0 : l1;
        __m512i &s0 = for_first ? p0 : q0, &s1 = for_first ? p1 : q1;
        __m512i &s2 = for_first ? p2 : q2, &s3 = for_first ? p3 : q3;
        for (uint32_t m = 0; m < t.quads; ++m) {
          const uint32_t* a = line + m * shift;
          __m512i b = _mm512_set1_epi32(levels[m]);
          s0 = _mm512_dpbusd_epi32(s0, _mm512_loadu_si512(a), b);
          s1 = _mm512_dpbusd_epi32(s1, _mm512_loadu_si512(a + 16), b);
          s2 = _mm512_dpbusd_epi32(s2, _mm512_loadu_si512(a + 32), b);
          s3 = _mm512_dpbusd_epi32(s3, _mm512_loadu_si512(a + 48), b);
        }
      }
      if ((i + 1) % carry_rows == 0 || i + 1 == span) {
        carry_lanes(total0, p0, p1, p2, p3);
        carry_lanes(total1, q0, q1, q2, q3);
      }
    }
    uint32_t count = std::min(block_lanes, positions - block);
    for (uint32_t i = 0; i < count; ++i) first[block + i] = total0[i];
    if (two)
      for (uint32_t i = 0; i < count; ++i) second[block + i] = total1[i];
  }
}

__attribute__((target("avx2"))) void cross_row_avx2(const PackedScreen<uint32_t, 2>& screen, uint32_t row,
                                                    const PackedTemplate& t, uint32_t step,
                                                    uint32_t positions, int64_t* cross) {
  uint32_t shift = 2 / step;
  uint32_t carry_rows = rows_per_carry(uint64_t(255) * 255 * 2 * t.pairs);
  for (uint32_t block = 0; block < positions; block += block_lanes) {
    alignas(32) int32_t part[block_lanes];
    int64_t total[block_lanes] = {};
    __m256i acc[8];
    for (auto& a : acc) a = _mm256_setzero_si256();
    for (uint32_t j = 0; j < t.height; ++j) {
      const uint32_t* line = screen.row(row + j) + block;
      const int32_t* levels = &t.pair_levels[size_t(j) * t.pairs];
      for (uint32_t m = 0; m < t.pairs; ++m) {
        __m256i b = _mm256_set1_epi32(levels[m]);
        const uint32_t* a = line + m * shift;
        for (int v = 0; v < 8; ++v)
          acc[v] = _mm256_add_epi32(
              acc[v], _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 8 * v)), b));
      }
      if ((j + 1) % carry_rows == 0 || j + 1 == t.height) {
        for (int v = 0; v < 8; ++v) {
          _mm256_store_si256(reinterpret_cast<__m256i*>(part + 8 * v), acc[v]);
          acc[v] = _mm256_setzero_si256();
        }
        for (uint32_t i = 0; i < block_lanes; ++i) total[i] += part[i];
      }
    }
    uint32_t count = std::min(block_lanes, positions - block);
    for (uint32_t i = 0; i < count; ++i) cross[block + i] = total[i];
  }
}

void cross_row_scalar(const GreyImage& screen, uint32_t y, const GreyImage& templ, const ScanRange& range,
                      uint32_t positions, int64_t* cross) {
  for (uint32_t k = 0; k < positions; ++k) {
    uint32_t x = range.x_first + range.step * k;
    int64_t total = 0;
    for (uint32_t j = 0; j < templ.height; ++j) {
      const uint8_t* line = &screen.levels[size_t(y + j) * screen.width + x];
      const uint8_t* levels = &templ.levels[size_t(j) * templ.width];
      int64_t row = 0;
      for (uint32_t i = 0; i < templ.width; ++i) row += int32_t(line[i]) * levels[i];
      total += row;
    }
    cross[k] = total;
  }
}

MatchKernel resolve(MatchKernel kernel, uint32_t step) {
  if (kernel == MatchKernel::best) {
    if (kernel_available(MatchKernel::avx512_vnni))
      kernel = MatchKernel::avx512_vnni;
    else if (kernel_available(MatchKernel::avx2))
      kernel = MatchKernel::avx2;
    else
      kernel = MatchKernel::scalar;
  }
  // The packed layouts step through whole lanes only for steps that divide a group.
  if (step != 1 && step != 2) kernel = MatchKernel::scalar;
  return kernel;
}

// One scan's shared read-only state, and the work of any run of its rows.
// Adds a window to a list of at most `count` candidates, best first: it is dropped
// when a candidate as good lies within `spread` pixels, and drops the worse ones there.
void offer_candidate(std::vector<ScanBest>& kept, const ScanBest& offered, size_t count, uint32_t spread) {
  auto near = [&](const ScanBest& other) {
    return std::max(offered.x, other.x) - std::min(offered.x, other.x) <= spread &&
           std::max(offered.y, other.y) - std::min(offered.y, other.y) <= spread;
  };
  for (const auto& other : kept)
    if (near(other) && other.score >= offered.score) return;
  std::erase_if(kept, near);
  auto at = std::find_if(kept.begin(), kept.end(),
                         [&](const ScanBest& other) { return offered.score > other.score; });
  kept.insert(at, offered);
  if (kept.size() > count) kept.pop_back();
}

class Scan {
 public:
  Scan(const GreyImage& screen, const GreyImage& templ, const ScanRange& range, MatchKernel kernel)
      : screen_(screen),
        templ_(templ),
        range_(range),
        kernel_(resolve(kernel, range.step)),
        packed_(pack_template(templ)),
        positions_((range.x_last - range.x_first) / range.step + 1),
        rows_((range.y_last - range.y_first) / range.step + 1) {}

  uint32_t rows() const { return rows_; }
  uint32_t positions() const { return positions_; }

  // Hands `each(index, scores)` the scores of scan rows [first, last) in order.
  template <class Each>
  void score_rows(uint32_t first, uint32_t last, Each&& each) const {
    uint32_t top = range_.y_first + first * range_.step;
    uint32_t screen_rows = (last - first - 1) * range_.step + templ_.height;
    std::optional<PackedScreen<uint32_t, 4>> quads;
    std::optional<PackedScreen<uint32_t, 2>> pairs;
    if (kernel_ == MatchKernel::avx512_vnni)
      quads.emplace(screen_, range_, top, screen_rows, positions_, packed_.quads);
    if (kernel_ == MatchKernel::avx2)
      pairs.emplace(screen_, range_, top, screen_rows, positions_, packed_.pairs);
    WindowSums sums(screen_, range_.x_first, range_.x_last - range_.x_first + templ_.width, templ_.height);
    std::vector<int64_t> cross(positions_), cross_below(positions_);
    std::vector<double> scores(positions_);
    auto finish = [&](uint32_t index, const std::vector<int64_t>& row) {
      uint32_t y = range_.y_first + index * range_.step;
      sums.move_to(y);
      for (uint32_t k = 0; k < positions_; ++k) {
        auto [sum, sum_sq] = sums.window(range_.x_first + range_.step * k, templ_.width);
        // The quads hold each level minus 128: add back 128 times the window's sum.
        int64_t full = kernel_ == MatchKernel::avx512_vnni ? row[k] + 128 * sum : row[k];
        scores[k] = zncc_score(full, sum, sum_sq, packed_);
      }
      each(index, scores);
    };
    for (uint32_t index = first; index < last; ++index) {
      uint32_t y = range_.y_first + index * range_.step;
      switch (kernel_) {
        case MatchKernel::avx512_vnni: {
          bool two = index + 1 < last;
          cross_rows_vnni(*quads, y, two, packed_, range_.step, positions_, cross.data(), cross_below.data());
          finish(index, cross);
          if (two) finish(++index, cross_below);
          continue;
        }
        case MatchKernel::avx2:
          cross_row_avx2(*pairs, y, packed_, range_.step, positions_, cross.data());
          break;
        default: cross_row_scalar(screen_, y, templ_, range_, positions_, cross.data()); break;
      }
      finish(index, cross);
    }
  }

  // The first best of scan rows [first, last).
  // The `count` best windows of rows [first, last) that are not within `spread` pixels
  // of a better one, best first.
  std::vector<ScanBest> candidates_of_rows(uint32_t first, uint32_t last, size_t count,
                                           uint32_t spread) const {
    std::vector<ScanBest> kept;
    score_rows(first, last, [&](uint32_t index, const std::vector<double>& scores) {
      for (uint32_t k = 0; k < positions_; ++k) {
        if (kept.size() == count && scores[k] <= kept.back().score) continue;
        offer_candidate(kept,
                        {range_.x_first + range_.step * k, range_.y_first + range_.step * index, scores[k]},
                        count, spread);
      }
    });
    return kept;
  }

  ScanBest best_of_rows(uint32_t first, uint32_t last) const {
    ScanBest best{range_.x_first, range_.y_first, -2.0};
    score_rows(first, last, [&](uint32_t index, const std::vector<double>& scores) {
      for (uint32_t k = 0; k < positions_; ++k)
        if (scores[k] > best.score)
          best = {range_.x_first + range_.step * k, range_.y_first + range_.step * index, scores[k]};
    });
    return best;
  }

 private:
  const GreyImage& screen_;
  const GreyImage& templ_;
  ScanRange range_;
  MatchKernel kernel_;
  PackedTemplate packed_;
  uint32_t positions_, rows_;
};

// Below this many multiplications a scan runs on the calling thread alone.
constexpr uint64_t work_per_thread = uint64_t(1) << 22;

}  // namespace

TemplateStats template_stats(const GreyImage& image) {
  TemplateStats stats;
  double n = double(image.width) * double(image.height);
  double sum = 0;
  for (uint8_t level : image.levels) sum += level;
  stats.mean = sum / n;
  stats.centred.reserve(image.levels.size());
  double squares = 0;
  for (uint8_t level : image.levels) {
    double c = double(level) - stats.mean;
    stats.centred.push_back(c);
    squares += c * c;
  }
  stats.norm = std::sqrt(squares);
  return stats;
}

double window_score(const GreyImage& image, uint32_t template_width, uint32_t template_height,
                    const TemplateStats& stats, uint32_t x, uint32_t y) {
  double n = double(template_width) * double(template_height);
  double sum = 0;
  for (uint32_t j = 0; j < template_height; ++j)
    for (uint32_t i = 0; i < template_width; ++i) sum += image.at(x + i, y + j);
  double mean = sum / n;
  double numerator = 0, spread = 0;
  size_t index = 0;
  for (uint32_t j = 0; j < template_height; ++j)
    for (uint32_t i = 0; i < template_width; ++i, ++index) {
      double d = double(image.at(x + i, y + j)) - mean;
      numerator += d * stats.centred[index];
      spread += d * d;
    }
  double denominator = stats.norm * std::sqrt(spread);
  return denominator <= 1e-9 ? 0.0 : numerator / denominator;
}

Result<GreyImage> load_grey_image(const std::string& path) {
  auto image = read_image_file(path);
  if (!image) return fail("画像読込失敗 " + path + ": " + image.error());
  return to_grey(*image);
}

uint32_t coarse_factor(uint32_t screen_width, uint32_t screen_height) {
  uint32_t larger = std::max(screen_width, screen_height);
  if (larger <= 1400) return 1;
  return larger / 1000 >= 3 ? larger / 1000 : 2;
}

bool kernel_available(MatchKernel kernel) {
  switch (kernel) {
    case MatchKernel::avx512_vnni:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
             __builtin_cpu_supports("avx512vnni");
    case MatchKernel::avx2: return __builtin_cpu_supports("avx2");
    default: return true;
  }
}

ScanBest scan_best(const GreyImage& screen, const GreyImage& templ, const ScanRange& range,
                   MatchKernel kernel, unsigned threads) {
  Scan scan(screen, templ, range, kernel);
  uint64_t work = uint64_t(scan.rows()) * scan.positions() * templ.width * templ.height;
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  threads =
      unsigned(std::min<uint64_t>({threads, scan.rows(), std::max<uint64_t>(1, work / work_per_thread)}));
  if (threads <= 1) return scan.best_of_rows(0, scan.rows());
  // Contiguous runs of rows, merged in order with "strictly greater", keep the first of
  // equal scores in row order whatever the number of threads.
  std::vector<ScanBest> bests(threads);
  std::vector<std::thread> workers;
  for (unsigned i = 0; i < threads; ++i) {
    uint32_t first = uint32_t(uint64_t(scan.rows()) * i / threads);
    uint32_t last = uint32_t(uint64_t(scan.rows()) * (i + 1) / threads);
    workers.emplace_back([&, i, first, last] { bests[i] = scan.best_of_rows(first, last); });
  }
  for (auto& worker : workers) worker.join();
  ScanBest best = bests[0];
  for (unsigned i = 1; i < threads; ++i)
    if (bests[i].score > best.score) best = bests[i];
  return best;
}

std::vector<ScanBest> scan_candidates(const GreyImage& screen, const GreyImage& templ, const ScanRange& range,
                                      size_t count, uint32_t spread, MatchKernel kernel, unsigned threads) {
  Scan scan(screen, templ, range, kernel);
  uint64_t work = uint64_t(scan.rows()) * scan.positions() * templ.width * templ.height;
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  threads =
      unsigned(std::min<uint64_t>({threads, scan.rows(), std::max<uint64_t>(1, work / work_per_thread)}));
  if (threads <= 1) return scan.candidates_of_rows(0, scan.rows(), count, spread);
  std::vector<std::vector<ScanBest>> found(threads);
  std::vector<std::thread> workers;
  for (unsigned i = 0; i < threads; ++i) {
    uint32_t first = uint32_t(uint64_t(scan.rows()) * i / threads);
    uint32_t last = uint32_t(uint64_t(scan.rows()) * (i + 1) / threads);
    workers.emplace_back(
        [&, i, first, last] { found[i] = scan.candidates_of_rows(first, last, count, spread); });
  }
  for (auto& worker : workers) worker.join();
  // Merged in row order, so that of equal scores the first in row order stays.
  std::vector<ScanBest> kept;
  for (const auto& part : found)
    for (const auto& candidate : part) offer_candidate(kept, candidate, count, spread);
  return kept;
}

std::vector<double> scan_scores(const GreyImage& screen, const GreyImage& templ, const ScanRange& range,
                                MatchKernel kernel) {
  Scan scan(screen, templ, range, kernel);
  std::vector<double> scores;
  scores.reserve(size_t(scan.rows()) * scan.positions());
  scan.score_rows(0, scan.rows(), [&](uint32_t, const std::vector<double>& row) {
    scores.insert(scores.end(), row.begin(), row.end());
  });
  return scores;
}

Result<Match> match_template(const GreyImage& screen, const GreyImage& templ) {
  if (screen.width < templ.width || screen.height < templ.height) return fail("テンプレートが画面より大きい");
  uint32_t f = coarse_factor(screen.width, screen.height);
  GreyImage reduced_screen, reduced_templ;
  if (f > 1) {
    auto reduce = [f](const GreyImage& image) {
      return resize_triangle(image, std::max(1u, image.width / f), std::max(1u, image.height / f));
    };
    reduced_screen = reduce(screen);
    reduced_templ = reduce(templ);
  }
  const GreyImage& coarse_screen = f > 1 ? reduced_screen : screen;
  const GreyImage& coarse_templ = f > 1 ? reduced_templ : templ;

  ScanRange coarse;
  coarse.step = 2;
  coarse.x_last = (coarse_screen.width - coarse_templ.width) / 2 * 2;
  coarse.y_last = (coarse_screen.height - coarse_templ.height) / 2 * 2;
  // The coarse scan's best alone can miss: on text, letters repeat and a cut's peak is
  // narrower than the coarse step, so a look-alike can score higher there. The best few
  // coarse places are each refined, and the best refined window is the answer.
  int64_t r = 4 * int64_t(f) + 2;
  auto refine = [&](const std::vector<ScanBest>& candidates) {
    ScanBest best;
    for (const auto& rough : candidates) {
      int64_t bx = int64_t(rough.x) * f, by = int64_t(rough.y) * f;
      ScanRange fine;
      fine.x_first = uint32_t(std::max<int64_t>(0, bx - r));
      fine.x_last = uint32_t(std::min<int64_t>(screen.width - templ.width, bx + r));
      fine.y_first = uint32_t(std::max<int64_t>(0, by - r));
      fine.y_last = uint32_t(std::min<int64_t>(screen.height - templ.height, by + r));
      ScanBest refined = scan_best(screen, templ, fine);
      bool earlier = refined.y < best.y || (refined.y == best.y && refined.x < best.x);
      if (refined.score > best.score || (refined.score == best.score && earlier)) best = refined;
    }
    return best;
  };
  ScanBest best =
      refine(scan_candidates(coarse_screen, coarse_templ, coarse, refined_candidates, 2 * coarse.step));
  // A weak answer may be a miss between the coarse samples: every coarse position next,
  // and at last every position at full size, which finds any unchanged cut.
  if (best.score < strong_match_score) {
    coarse.step = 1;
    coarse.x_last = coarse_screen.width - coarse_templ.width;
    coarse.y_last = coarse_screen.height - coarse_templ.height;
    ScanBest denser = refine(scan_candidates(coarse_screen, coarse_templ, coarse, refined_candidates, 2));
    if (denser.score > best.score) best = denser;
  }
  if (best.score < strong_match_score && f > 1) {
    ScanRange whole;
    whole.x_last = screen.width - templ.width;
    whole.y_last = screen.height - templ.height;
    ScanBest full = scan_best(screen, templ, whole);
    if (full.score > best.score) best = full;
  }

  Match match;
  match.x = best.x;
  match.y = best.y;
  match.w = templ.width;
  match.h = templ.height;
  match.center_x = best.x + templ.width / 2;
  match.center_y = best.y + templ.height / 2;
  match.score = best.score;
  return match;
}

Result<nlohmann::json> locate_learned_template(const std::string& name, const std::string& screenshot_path) {
  Library library = load_template_library();
  auto entry = library.items.find(name);
  if (entry == library.items.end()) return fail("未学習: " + name);
  auto screen = load_grey_image(screenshot_path);
  if (!screen) return fail(screen.error());
  auto templ = load_grey_image(entry->second.file);
  if (!templ) return fail(templ.error());
  auto match = match_template(*screen, *templ);
  if (!match) return fail(match.error());

  // The count is taken when the entry is written, so searches that run at once each
  // count; a failed write is no error, the search has its answer all the same.
  uint32_t hits = entry->second.hits + 1;
  (void)change_template_library([&](Library& current) {
    auto stored = current.items.find(name);
    if (stored == current.items.end()) return false;
    stored->second.hits += 1;
    stored->second.last_center = std::array<int64_t, 2>{match->center_x, match->center_y};
    stored->second.last_score = match->score;
    hits = stored->second.hits;
    return true;
  });
  nlohmann::json result;
  result["center_x"] = match->center_x;
  result["center_y"] = match->center_y;
  result["h"] = match->h;
  result["hits"] = hits;
  result["name"] = name;
  result["score"] = match->score;
  result["w"] = match->w;
  result["x"] = match->x;
  result["y"] = match->y;
  return result;
}

int64_t screen_to_logical(int64_t value, double scale) {
  double logical = std::round(double(value) / scale);  // halves away from zero
  if (std::isnan(logical)) return 0;
  if (logical >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (logical <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return int64_t(logical);
}

Result<nlohmann::json> screen_find_learned(const std::string& dir, const std::string& name) {
  WorkingScreenshot shot(dir, "korvane_screen_find");
  auto info = shot.take();
  if (!info) return fail(info.error());
  auto found = locate_learned_template(name, shot.own_path());
  if (!found) return fail(found.error());
  double scale = screenshot_scale(*info);
  auto centre = [&](const char* key) -> int64_t {
    auto value = found->find(key);
    return value != found->end() && value->is_number_integer() ? value->get<int64_t>() : 0;
  };
  (*found)["click_x"] = screen_to_logical(centre("center_x"), scale);
  (*found)["click_y"] = screen_to_logical(centre("center_y"), scale);
  (*found)["scale"] = scale;
  return found;
}

}  // namespace korvane
