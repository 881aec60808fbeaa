#pragma once

// The image library of the desktop automation: PNG (libpng decodes; our writer over
// zlib encodes, deflating strips in parallel) and JPEG (libjpeg-turbo) to and from
// RGBA, the format chosen by the file's extension, cropping and a triangle-filter
// resize.
//
// Decoders read outside files (the user's pictures, the clipboard), so they refuse
// anything larger than `ImageLimits` before allocating for it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"
#include "util/rgba_image.hpp"

namespace korvane {

struct ImageLimits {
  // Per side: libpng's own default allows a million, far past any screen.
  uint32_t max_side = 32768;
  // 64 Mi pixels, 256 MiB as RGBA: an 8K screen is a quarter of it.
  uint64_t max_pixels = uint64_t(1) << 26;
  // The file itself, read whole before decoding.
  size_t max_file_bytes = size_t(256) << 20;
  // Progressive JPEG scans; thousands of tiny scans cost time without adding pixels.
  int max_jpeg_scans = 1000;
};

enum class ImageFormat { png, jpeg };

// ".png" or ".jpg" / ".jpeg", in any letter case.
Result<ImageFormat> image_format_of(std::string_view path);

Result<RgbaImage> decode_image(std::string_view bytes, ImageFormat format, const ImageLimits& limits = {});
// Reads and decodes the file; the format follows its extension.
Result<RgbaImage> read_image_file(const std::string& path, const ImageLimits& limits = {});

// PNG with the alpha channel left out when every pixel is opaque (screen captures).
Result<std::string> encode_png(const RgbaImage& image);
// Baseline JPEG of the colour channels; alpha is dropped, not composited.
Result<std::string> encode_jpeg(const RgbaImage& image, int quality);

// Encodes in the format of the extension and writes a private file (see
// write_private_file); an unknown extension writes nothing.
Status write_image_file(const std::string& path, const RgbaImage& image);

// The part of the image inside the rectangle, which is clipped to the image.
RgbaImage crop_image(const RgbaImage& image, uint32_t x, uint32_t y, uint32_t width, uint32_t height);

// One 8-bit grey level per pixel, rows from the top.
struct GreyImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> levels;

  uint8_t at(uint32_t x, uint32_t y) const { return levels[size_t(y) * width + x]; }
};

// Luminance with the weights 0.2126, 0.7152 and 0.0722, rounded; alpha is dropped.
GreyImage to_grey(const RgbaImage& image);

// Resamples to exactly width x height with a triangle (linear) filter whose support
// widens with the reduction, so every source pixel counts when shrinking.
RgbaImage resize_triangle(const RgbaImage& image, uint32_t width, uint32_t height);
GreyImage resize_triangle(const GreyImage& image, uint32_t width, uint32_t height);

}  // namespace korvane
