// Image files come from outside (the user's pictures, the clipboard): every input must
// decode to a whole image or to a message, within the pixel limits, as PNG and as JPEG.
// A decoded image must survive our own PNG writer unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "image/image.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  korvane::ImageLimits limits;
  limits.max_pixels = 1u << 20;  // keeps each run quick; the limit path is what matters
  limits.max_jpeg_scans = 64;
  for (auto format : {korvane::ImageFormat::png, korvane::ImageFormat::jpeg}) {
    auto image = korvane::decode_image(bytes, format, limits);
    if (!image) {
      if (image.error().empty()) std::abort();
      continue;
    }
    if (image->width == 0 || image->height == 0 ||
        uint64_t(image->width) * image->height > limits.max_pixels ||
        image->pixels.size() != size_t(image->width) * image->height * 4)
      std::abort();
    auto encoded = korvane::encode_png(*image);
    if (!encoded) std::abort();
    auto again = korvane::decode_image(*encoded, korvane::ImageFormat::png, limits);
    if (!again || again->pixels != image->pixels) std::abort();
  }
  return 0;
}
