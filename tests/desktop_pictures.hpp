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

// A page of text: lines of words set in a made-up font of 40 glyphs (dark strokes on a
// light ground, 9 x 14 pixels each), the way a screen full of text repeats its letters.
inline GreyImage synthetic_text_page(uint32_t width, uint32_t height) {
  std::mt19937 random(29);
  constexpr uint32_t glyph_width = 9, glyph_height = 14, glyph_count = 40;
  std::vector<std::vector<uint8_t>> glyphs(glyph_count, std::vector<uint8_t>(glyph_width * glyph_height, 235));
  std::uniform_int_distribution<uint32_t> column(1, glyph_width - 2), row(2, glyph_height - 3);
  for (auto& glyph : glyphs)
    for (int stroke = 0; stroke < 3; ++stroke) {
      // A straight stroke, across or down, as letters are made of.
      uint32_t x = column(random), y = row(random);
      bool across = random() % 2 == 0;
      uint32_t length = 3 + random() % 6;
      for (uint32_t k = 0; k < length; ++k) {
        uint32_t px = across ? std::min(x + k, glyph_width - 1) : x, py = across ? y : std::min(y + k, glyph_height - 1);
        glyph[py * glyph_width + px] = 30;
      }
    }
  GreyImage image{width, height, std::vector<uint8_t>(size_t(width) * height, 235)};
  for (uint32_t top = 6; top + glyph_height + 6 <= height; top += glyph_height + 6) {
    uint32_t x = 8;
    while (x + glyph_width * 12 < width) {
      uint32_t word = 2 + random() % 9;
      for (uint32_t letter = 0; letter < word; ++letter, x += glyph_width) {
        const auto& glyph = glyphs[random() % glyph_count];
        for (uint32_t j = 0; j < glyph_height; ++j)
          for (uint32_t i = 0; i < glyph_width; ++i)
            image.levels[size_t(top + j) * width + x + i] = glyph[j * glyph_width + i];
      }
      x += glyph_width;  // the space between words
    }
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
