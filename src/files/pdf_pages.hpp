#pragma once

// A PDF split into one PNG picture per page, for the interface's image viewer. Poppler
// renders the pages (its C++ interface, on the Splash rasteriser).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace korvane {

// Pages rendered when the caller names no limit.
inline constexpr uint64_t default_pdf_pages = 60;
// 144 dots per inch: twice the PDF's own unit, sharp on a high-density screen.
inline constexpr double pdf_page_dpi = 144.0;
// A page larger than this (an architectural drawing, a page box gone wild) is rendered
// smaller, so that a hostile file cannot ask for gigabytes of pixels.
inline constexpr uint32_t max_pdf_page_side = 8192;
inline constexpr uint64_t max_pdf_page_pixels = uint64_t(1) << 25;

// The whole answer goes to the page in one message, so it is bounded however small the
// file: a few kilobytes of PDF can describe pages whose pictures take gigabytes.
struct PdfAnswerLimits {
  // A larger `max_pages` renders this many.
  uint64_t max_pages = 200;
  // The data URLs of all pages together; an answer that would pass it is refused.
  uint64_t max_bytes = uint64_t(64) << 20;
};

// The first `max_pages` pages (60 when absent) as "data:image/png;base64," URLs. The
// file must be a regular file within the 25 MB of every other dropped document.
Result<std::vector<std::string>> read_pdf_pages(const std::string& path, std::optional<uint64_t> max_pages,
                                                const PdfAnswerLimits& limits = {});

}  // namespace korvane
