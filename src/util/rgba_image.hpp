#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvane {

// An image in memory: 4 bytes per pixel in the order red, green, blue, alpha, rows
// from the top, no padding between rows.
struct RgbaImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;

  size_t row_bytes() const { return size_t(width) * 4; }
  const uint8_t* pixel(uint32_t x, uint32_t y) const { return &pixels[y * row_bytes() + size_t(x) * 4]; }
};

}  // namespace korvane
