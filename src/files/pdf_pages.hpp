#pragma once

// A PDF split into one PNG picture per page, for the interface's image viewer. Poppler
// renders the pages (its C++ interface, on the Splash rasteriser).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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

// Poppler offers no way to stop a page half drawn, and one page of nested forms can ask
// for billions of drawing operations. Pages are therefore drawn in a child process, a
// fresh start of this program's own file with `pdf_renderer_flag`, whose CPU time (for
// each page and for the whole document) and memory are limited; a child that passes a
// limit ends, and the document is refused.
inline constexpr std::string_view pdf_renderer_flag = "--render-pdf-pages";
struct PdfLimits {
  // The whole answer goes to the page in one message, so it is bounded however small the
  // file: a few kilobytes of PDF can describe pages whose pictures take gigabytes. A
  // larger `max_pages` renders this many.
  uint64_t max_pages = 200;
  // The data URLs of all pages together; an answer that would pass it is refused.
  uint64_t max_bytes = uint64_t(64) << 20;
  // Each page may take this much CPU time; a real page takes well under a second.
  std::chrono::seconds cpu_per_page{20};
  // The whole document may take this much: two hundred real pages fit well within it,
  // while pages that each stay just under their own limit would add up to an hour.
  std::chrono::seconds cpu_per_document{120};
  // The data the child may add to what it holds at its start: enough for the largest
  // page picture (128 MiB) three times over (the page, its pixels turned round, its PNG)
  // with the document and its text.
  uint64_t memory_bytes = uint64_t(1536) << 20;
  // A child that uses no CPU yet never ends (it should not) is stopped after this.
  std::chrono::seconds wall{600};
};

// The first `max_pages` pages (60 when absent) as "data:image/png;base64," URLs. The
// file must be a regular file within the 25 MB of every other dropped document.
Result<std::vector<std::string>> read_pdf_pages(const std::string& path, std::optional<uint64_t> max_pages,
                                                const PdfLimits& limits = {});

// The child's part: when the program was started with `pdf_renderer_flag`, renders the
// document on its standard input and answers the exit status; otherwise nothing. Every
// program that may call `read_pdf_pages` calls this first in its `main`.
std::optional<int> run_pdf_renderer(int argc, char** argv);

}  // namespace korvane
