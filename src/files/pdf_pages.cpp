#include "files/pdf_pages.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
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
#include "platform/process.hpp"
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

// How the child ends when it cannot give every page; the text after the status, on its
// standard error, says which page or what failed.
enum RendererExit : int {
  rendered = 0,
  unreadable = 2,
  locked = 3,
  page_failed = 4,
  png_failed = 5,
  too_large = 6
};

// A limit as the user reads it.
std::string size_text(uint64_t bytes) {
  if (bytes >= (1u << 20)) return std::to_string(bytes >> 20) + "MB ";
  return std::to_string(bytes) + " バイト";
}

std::optional<uint64_t> number_arg(const char* text) {
  uint64_t value = 0;
  const char* end = text + std::strlen(text);
  auto [at, error] = std::from_chars(text, end, value);
  if (error != std::errc() || at != end) return std::nullopt;
  return value;
}

int renderer_fails(RendererExit status, const std::string& detail = {}) {
  static_cast<void>(write_all(STDERR_FILENO, detail));
  return status;
}

// Lets the page about to be drawn use `budget` more seconds of CPU time, and never more
// than the hard limit that the document's budget set; past it the kernel ends the child
// with SIGXCPU.
void allow_cpu(std::chrono::seconds budget) {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  rlim_t used = rlim_t(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + 1);
  rlimit limit{};
  ::getrlimit(RLIMIT_CPU, &limit);
  limit.rlim_cur = std::min<rlim_t>(used + rlim_t(budget.count()), limit.rlim_max);
  ::setrlimit(RLIMIT_CPU, &limit);
}

int render_document(uint64_t max_pages, uint64_t max_bytes, std::chrono::seconds cpu_per_page) {
  quiet_poppler();
  auto bytes = read_at_most(STDIN_FILENO, max_media_bytes + 1);
  if (!bytes || bytes->size() > max_media_bytes) return renderer_fails(unreadable);
  std::unique_ptr<poppler::document> document(
      poppler::document::load_from_raw_data(bytes->data(), int(bytes->size())));
  if (!document) return renderer_fails(unreadable);
  if (document->is_locked()) return renderer_fails(locked);

  uint64_t wanted = std::min<uint64_t>(max_pages, uint64_t(document->pages()));
  poppler::page_renderer renderer;
  renderer.set_render_hints(poppler::page_renderer::antialiasing | poppler::page_renderer::text_antialiasing);
  renderer.set_image_format(poppler::image::format_argb32);
  uint64_t answer_bytes = 0;
  for (uint64_t n = 0; n < wanted; ++n) {
    allow_cpu(cpu_per_page);
    std::unique_ptr<poppler::page> page(document->create_page(int(n)));
    if (!page) return renderer_fails(page_failed, std::to_string(n + 1));
    // The page as it is shown: a landscape page turned by its /Rotate entry is wide.
    poppler::rectf box = page->page_rect();
    bool turned =
        page->orientation() == poppler::page::landscape || page->orientation() == poppler::page::seascape;
    double width_pt = turned ? box.height() : box.width();
    double height_pt = turned ? box.width() : box.height();
    double dpi = page_dpi(width_pt, height_pt);
    poppler::image picture = renderer.render_page(page.get(), dpi, dpi);
    if (!picture.is_valid() || picture.width() <= 0 || picture.height() <= 0)
      return renderer_fails(page_failed, std::to_string(n + 1));
    // When the page's bitmap cannot be had within the memory limit, Poppler hands back a
    // single pixel instead of failing.
    auto off = [&](int pixels, double points) { return std::abs(pixels - points * dpi / 72.0) > 2.0; };
    if (off(picture.width(), width_pt) || off(picture.height(), height_pt)) return renderer_fails(unreadable);
    auto png = encode_png(to_rgba(picture));
    if (!png) return renderer_fails(png_failed, png.error());
    // One page a line: Base64 holds no line end.
    std::string line = "data:image/png;base64,";
    size_t at = line.size();
    answer_bytes += at + base64_encoded_size(png->size());
    if (answer_bytes > max_bytes) return renderer_fails(too_large, std::to_string(n + 1));
    line.resize_and_overwrite(at + base64_encoded_size(png->size()) + 1, [&](char* text, size_t size) {
      base64_encode_into(*png, text + at);
      text[size - 1] = '\n';
      return size;
    });
    if (auto written = write_all(STDOUT_FILENO, line); !written)
      return renderer_fails(png_failed, "write: " + written.error());
  }
  return rendered;
}

// The data the process holds already (VmData of /proc/self/status, in bytes): the
// libraries' own, or a sanitizer's shadow memory, which may be terabytes of reservation.
uint64_t data_in_use() {
  Fd fd(::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
  if (!fd) return 0;
  auto status = read_at_most(fd.get(), 1 << 16);
  if (!status) return 0;
  size_t at = status->find("\nVmData:");
  if (at == std::string::npos) return 0;
  const char* digits = status->c_str() + at + 8;
  while (*digits == ' ' || *digits == '\t') ++digits;
  uint64_t kib = 0;
  std::from_chars(digits, status->c_str() + status->size(), kib);
  return kib * 1024;
}

// The document as the child's standard input: a file in memory, which the child reads
// at its own pace while this program collects what it writes.
Result<Fd> memory_file(std::string_view bytes) {
  Fd fd(::memfd_create("korvane-pdf", MFD_CLOEXEC));
  if (!fd) return fail(errno_text(errno));
  if (auto written = write_all(fd.get(), bytes); !written) return fail(written.error());
  if (::lseek(fd.get(), 0, SEEK_SET) != 0) return fail(errno_text(errno));
  return fd;
}

}  // namespace

std::optional<int> run_pdf_renderer(int argc, char** argv) {
  if (argc < 2 || argv[1] != pdf_renderer_flag) return std::nullopt;
  constexpr int args = 7;
  auto max_pages = argc == args ? number_arg(argv[2]) : std::nullopt;
  auto max_bytes = argc == args ? number_arg(argv[3]) : std::nullopt;
  auto cpu = argc == args ? number_arg(argv[4]) : std::nullopt;
  auto cpu_in_all = argc == args ? number_arg(argv[5]) : std::nullopt;
  auto memory = argc == args ? number_arg(argv[6]) : std::nullopt;
  if (!max_pages || !max_bytes || !cpu || !cpu_in_all || !memory) return renderer_fails(unreadable, "usage");
  // The limit counts what the renderer adds to what the process held at its start.
  rlim_t most = rlim_t(data_in_use() + *memory);
  rlimit data{most, most};
  if (::setrlimit(RLIMIT_DATA, &data) != 0)
    return renderer_fails(unreadable, "setrlimit: " + errno_text(errno));
  // The whole run's CPU time, as the hard limit under which each page's own soft limit
  // stays: pages that each keep within theirs cannot add up past it, and the kernel
  // ends the child that reaches it.
  rlimit cpu_limit{};
  ::getrlimit(RLIMIT_CPU, &cpu_limit);
  cpu_limit.rlim_max = std::min<rlim_t>(cpu_limit.rlim_max, rlim_t(*cpu_in_all));
  cpu_limit.rlim_cur = std::min(cpu_limit.rlim_cur, cpu_limit.rlim_max);
  if (::setrlimit(RLIMIT_CPU, &cpu_limit) != 0)
    return renderer_fails(unreadable, "setrlimit: " + errno_text(errno));
  return render_document(*max_pages, *max_bytes, std::chrono::seconds(*cpu));
}

Result<std::vector<std::string>> read_pdf_pages(const std::string& path, std::optional<uint64_t> max_pages,
                                                const PdfLimits& limits) {
  auto bytes = read_pdf_file(path);
  if (!bytes) return fail("read " + path + ": " + bytes.error());
  if (bytes->size() > max_media_bytes)
    return fail(std::string("ファイルが大きすぎます (25MB以下にしてください)"));
  const std::string unreadable_text = "PDF を読み込めません: " + path;
  if (bytes->empty()) return fail(unreadable_text);

  ChildLaunch launch;
  launch.program = "/proc/self/exe";
  uint64_t pages_wanted = std::min(max_pages.value_or(default_pdf_pages), limits.max_pages);
  launch.args = {std::string(pdf_renderer_flag),
                 std::to_string(pages_wanted),
                 std::to_string(limits.max_bytes),
                 std::to_string(limits.cpu_per_page.count()),
                 std::to_string(limits.cpu_per_document.count()),
                 std::to_string(limits.memory_bytes)};
  launch.env = Environment::current();
  auto input = memory_file(*bytes);
  if (!input) return fail("PDF: " + input.error());
  launch.stdin_fd = input->get();
  auto run = run_child(std::move(launch), limits.wall);
  if (!run) return fail("PDF: " + run.error());
  switch (run->timed_out ? -1 : int(run->exit_code)) {
    case rendered: break;
    case locked: return fail("パスワードで保護された PDF は開けません: " + path);
    case page_failed: return fail("PDF の " + run->err + " ページ目を描画できません");
    case png_failed: return fail("png encode: " + run->err);
    case too_large:
      return fail("PDF のページ画像が大きすぎます (全ページで " + size_text(limits.max_bytes) +
                  "以下にしてください): " + run->err + " ページ目で超えました");
    default:
      // Unreadable, or ended by its CPU-time or memory limit, or by the wall clock.
      return fail(unreadable_text);
  }

  std::vector<std::string> pages;
  std::string_view out = run->out;
  while (!out.empty()) {
    size_t end = out.find('\n');
    pages.emplace_back(out.substr(0, end));
    out.remove_prefix(end == std::string_view::npos ? out.size() : end + 1);
  }
  return pages;
}

}  // namespace korvane
