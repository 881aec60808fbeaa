#pragma once

// Pictures for the template-matching tests and benchmark, and a home folder of their
// own for the tests of the template library.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <vector>

#include "image/image.hpp"

namespace korvane::testing {

// A screen-like picture that repeats nowhere: slow waves of several lengths, window
// edges and fine noise.
inline GreyImage synthetic_desktop(uint32_t width, uint32_t height) {
  std::mt19937 random(11);
  std::uniform_int_distribution<int> noise(-12, 12);
  GreyImage image{width, height, std::vector<uint8_t>(size_t(width) * height)};
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      double v = 120 + 50 * std::sin(x / 37.0 + y / 91.0) + 40 * std::cos(y / 23.0 - x / 151.0) +
                 25 * std::sin((x * x) / 40000.0 + y / 7.0) + ((x / 97 + y / 61) % 3) * 10 + noise(random);
      image.levels[size_t(y) * width + x] = uint8_t(std::clamp(v, 0.0, 255.0));
    }
  return image;
}

// The rectangle of the picture, which must lie inside it.
inline GreyImage cut_grey(const GreyImage& image, uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  GreyImage out{width, height, {}};
  for (uint32_t j = 0; j < height; ++j)
    for (uint32_t i = 0; i < width; ++i) out.levels.push_back(image.at(x + i, y + j));
  return out;
}

// Makes `folder` the home folder of this process (tests run one per process, before
// they start threads).
inline void use_home_folder(const std::filesystem::path& folder) {
  ::setenv("HOME", folder.c_str(), 1);
  ::unsetenv("USERPROFILE");
  ::unsetenv("HOMEDRIVE");
  ::unsetenv("HOMEPATH");
}

}  // namespace korvane::testing
