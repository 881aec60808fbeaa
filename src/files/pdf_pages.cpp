#include "files/pdf_pages.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>

#include "files/file_access.hpp"
#include "image/image.hpp"
#include "platform/fd.hpp"
#include "platform/io.hpp"
#include "util/base64.hpp"

namespace korvane {

namespace {

// Poppler reports damaged files on standard error by default; the answer says enough.
void quiet_poppler() {
  static std::once_flag once;
  std::call_once(once, [] { poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr); });
}

// The file's bytes, read without following a FIFO into a wait.
Result<std::string> read_pdf_file(const std::string& path) {
  if (path.find('\0') != std::string::npos) return fail(std::string("path contains a NUL byte"));
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return fail(errno_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(errno_text(errno));
  if (S_ISDIR(st.st_mode)) return fail(errno_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail(std::string("not a regular file"));
  return read_at_most(fd.get(), max_media_bytes + 1);
}

// Dots per inch for a page of `width_pt` by `height_pt` points: the usual resolution,
// lowered until the picture keeps within the side and pixel limits.
double page_dpi(double width_pt, double height_pt) {
  double dpi = pdf_page_dpi;
  double longest = std::max(width_pt, height_pt) * dpi / 72.0;
  if (longest > max_pdf_page_side) dpi *= max_pdf_page_side / longest;
  double pixels = width_pt * height_pt * (dpi / 72.0) * (dpi / 72.0);
  if (pixels > double(max_pdf_page_pixels)) dpi *= std::sqrt(double(max_pdf_page_pixels) / pixels);
  return dpi;
}

// Poppler's ARGB32 is one native 32-bit word per pixel, 0xAARRGGBB: on a little-endian
// machine the bytes blue, green, red, alpha. Rows may be padded.
RgbaImage to_rgba(const poppler::image& picture) {
  RgbaImage out;
  out.width = uint32_t(picture.width());
  out.height = uint32_t(picture.height());
  out.pixels.resize(out.row_bytes() * out.height);
  const char* rows = picture.const_data();
  size_t stride = size_t(picture.bytes_per_row());
  for (uint32_t y = 0; y < out.height; ++y) {
    const auto* from = reinterpret_cast<const uint8_t*>(rows + y * stride);
    uint8_t* to = out.pixels.data() + y * out.row_bytes();
    for (uint32_t x = 0; x < out.width; ++x, from += 4, to += 4) {
      to[0] = from[2];
      to[1] = from[1];
      to[2] = from[0];
      to[3] = from[3];
    }
  }
  return out;
}

// A limit as the user reads it.
std::string size_text(uint64_t bytes) {
  if (bytes >= (1u << 20)) return std::to_string(bytes >> 20) + "MB ";
  return std::to_string(bytes) + " バイト";
}

}  // namespace

Result<std::vector<std::string>> read_pdf_pages(const std::string& path, std::optional<uint64_t> max_pages,
                                                const PdfAnswerLimits& limits) {
  quiet_poppler();
  auto bytes = read_pdf_file(path);
  if (!bytes) return fail("read " + path + ": " + bytes.error());
  if (bytes->size() > max_media_bytes)
    return fail(std::string("ファイルが大きすぎます (25MB以下にしてください)"));

  std::unique_ptr<poppler::document> document(
      poppler::document::load_from_raw_data(bytes->data(), int(bytes->size())));
  if (!document) return fail("PDF を読み込めません: " + path);
  if (document->is_locked()) return fail("パスワードで保護された PDF は開けません: " + path);

  uint64_t wanted = std::min<uint64_t>(
      {max_pages.value_or(default_pdf_pages), limits.max_pages, uint64_t(document->pages())});
  poppler::page_renderer renderer;
  renderer.set_render_hints(poppler::page_renderer::antialiasing | poppler::page_renderer::text_antialiasing);
  renderer.set_image_format(poppler::image::format_argb32);

  std::vector<std::string> pages;
  pages.reserve(wanted);
  uint64_t answer_bytes = 0;
  for (uint64_t n = 0; n < wanted; ++n) {
    std::unique_ptr<poppler::page> page(document->create_page(int(n)));
    std::string failed = "PDF の " + std::to_string(n + 1) + " ページ目を描画できません";
    if (!page) return fail(failed);
    // The page as it is shown: a landscape page turned by its /Rotate entry is wide.
    poppler::rectf box = page->page_rect();
    bool turned =
        page->orientation() == poppler::page::landscape || page->orientation() == poppler::page::seascape;
    double dpi = turned ? page_dpi(box.height(), box.width()) : page_dpi(box.width(), box.height());
    poppler::image picture = renderer.render_page(page.get(), dpi, dpi);
    if (!picture.is_valid() || picture.width() <= 0 || picture.height() <= 0) return fail(failed);
    auto png = encode_png(to_rgba(picture));
    if (!png) return fail("png encode: " + png.error());
    std::string url = "data:image/png;base64,";
    size_t at = url.size();
    answer_bytes += at + base64_encoded_size(png->size());
    if (answer_bytes > limits.max_bytes)
      return fail("PDF のページ画像が大きすぎます (全ページで " + size_text(limits.max_bytes) +
                  "以下にしてください): " + std::to_string(n + 1) + " ページ目で超えました");
    url.resize_and_overwrite(at + base64_encoded_size(png->size()), [&](char* text, size_t n) {
      base64_encode_into(*png, text + at);
      return n;
    });
    pages.push_back(std::move(url));
  }
  return pages;
}

}  // namespace korvane
