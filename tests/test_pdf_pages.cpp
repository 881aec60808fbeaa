#include "files/pdf_pages.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "files/file_access.hpp"
#include "image/image.hpp"
#include "pdf_writer.hpp"
#include "support.hpp"
#include "util/base64.hpp"

namespace korvane {
namespace {

using testing::TempDir;
using testing::write_file;

struct FixturePage {
  int width_pt, height_pt;
  const char* fill;  // "r g b" for the rectangle that covers the page
};

// A PDF whose pages are each filled with one colour, with a correct cross-reference table.
std::string make_pdf(const std::vector<FixturePage>& pages) {
  testing::PdfWriter pdf;
  auto object = [&](const std::string& body) { pdf.object(body); };
  std::string kids;
  for (size_t i = 0; i < pages.size(); ++i) kids += std::to_string(3 + 2 * i) + " 0 R ";
  object("<< /Type /Catalog /Pages 2 0 R >>");
  object("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
  for (const auto& page : pages) {
    std::string w = std::to_string(page.width_pt), h = std::to_string(page.height_pt);
    std::string content = std::string(page.fill) + " rg 0 0 " + w + " " + h + " re f";
    object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + w + " " + h + "] /Contents " +
           std::to_string(pdf.next_number() + 1) + " 0 R >>");
    object("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
  }
  return pdf.finish();
}

RgbaImage decode_page(const std::string& url) {
  const std::string prefix = "data:image/png;base64,";
  EXPECT_EQ(url.rfind(prefix, 0), 0u);
  auto bytes = base64_decode(url.substr(prefix.size()));
  if (!bytes) {
    ADD_FAILURE() << bytes.error();
    return {};
  }
  auto image = decode_image(*bytes, ImageFormat::png);
  if (!image) {
    ADD_FAILURE() << image.error();
    return {};
  }
  return std::move(*image);
}

TEST(PdfPages, EachPageBecomesAPngAtTwiceThePdfUnit) {
  TempDir dir;
  auto path = (dir.path() / "two.pdf").string();
  write_file(path, make_pdf({{100, 50, "1 0 0"}, {40, 120, "0 0 1"}}));

  auto pages = read_pdf_pages(path, std::nullopt);
  ASSERT_TRUE(pages.has_value()) << pages.error();
  ASSERT_EQ(pages->size(), 2u);
  struct Expect {
    uint32_t width, height;
    uint8_t r, g, b;
  } expect[] = {{200, 100, 255, 0, 0}, {80, 240, 0, 0, 255}};
  for (size_t i = 0; i < 2; ++i) {
    auto image = decode_page((*pages)[i]);
    ASSERT_EQ(image.width, expect[i].width) << "page " << i + 1;
    ASSERT_EQ(image.height, expect[i].height) << "page " << i + 1;
    const uint8_t* middle = image.pixel(image.width / 2, image.height / 2);
    EXPECT_EQ((std::vector<int>{middle[0], middle[1], middle[2], middle[3]}),
              (std::vector<int>{expect[i].r, expect[i].g, expect[i].b, 255}))
        << "page " << i + 1;
  }

  EXPECT_EQ(read_pdf_pages(path, 1)->size(), 1u);
  EXPECT_EQ(read_pdf_pages(path, 0)->size(), 0u);
  EXPECT_EQ(read_pdf_pages(path, 1000)->size(), 2u);
}

TEST(PdfPages, WithoutALimitTheFirstSixtyPagesAreRendered) {
  TempDir dir;
  auto path = (dir.path() / "long.pdf").string();
  write_file(path, make_pdf(std::vector<FixturePage>(61, {10, 10, "0 1 0"})));
  EXPECT_EQ(read_pdf_pages(path, std::nullopt)->size(), 60u);
}

// A small file can describe pages whose pictures are huge; the answer as a whole has a
// bound in pages and bytes, and passing the bytes is an error that names the limit.
TEST(PdfPages, TheWholeAnswerIsBoundedInPagesAndBytes) {
  TempDir dir;
  auto path = (dir.path() / "three.pdf").string();
  write_file(path, make_pdf(std::vector<FixturePage>(3, {100, 100, "0 1 0"})));
  auto one = read_pdf_pages(path, 1);
  ASSERT_TRUE(one.has_value()) << one.error();
  uint64_t page_bytes = one->front().size();

  EXPECT_EQ(read_pdf_pages(path, 1000, {.max_pages = 2})->size(), 2u);
  EXPECT_EQ(read_pdf_pages(path, std::nullopt, {.max_bytes = 3 * page_bytes})->size(), 3u);
  uint64_t two_pages = 2 * page_bytes + 1;
  auto refused = read_pdf_pages(path, std::nullopt, {.max_bytes = two_pages});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "PDF のページ画像が大きすぎます (全ページで " + std::to_string(two_pages) +
                                 " バイト以下にしてください): 3 ページ目で超えました");
}

TEST(PdfPages, AHugePageIsRenderedWithinThePixelLimits) {
  TempDir dir;
  auto path = (dir.path() / "poster.pdf").string();
  write_file(path, make_pdf({{14400, 7200, "0 1 0"}}));
  auto pages = read_pdf_pages(path, std::nullopt);
  ASSERT_TRUE(pages.has_value()) << pages.error();
  auto image = decode_page(pages->front());
  EXPECT_LE(image.width, max_pdf_page_side);
  EXPECT_LE(uint64_t(image.width) * image.height, max_pdf_page_pixels);
  EXPECT_NEAR(double(image.width) / image.height, 2.0, 0.01);
}

TEST(PdfPages, FilesThatAreNoReadablePdfAreRefused) {
  TempDir dir;
  auto base = dir.path();
  write_file(base / "notes.pdf", "just text, no PDF");
  write_file(base / "empty.pdf", "");
  ASSERT_EQ(::mkfifo((base / "pipe.pdf").c_str(), 0600), 0);
  std::filesystem::create_directory(base / "folder.pdf");
  {
    int fd = ::open((base / "big.pdf").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t(max_media_bytes) + 1), 0);
    ::close(fd);
  }
  struct Case {
    std::string name, error;
  } cases[] = {
      {"missing.pdf", "read " + (base / "missing.pdf").string() + ": No such file or directory"},
      {"folder.pdf", "read " + (base / "folder.pdf").string() + ": Is a directory"},
      {"pipe.pdf", "read " + (base / "pipe.pdf").string() + ": not a regular file"},
      {"big.pdf", "ファイルが大きすぎます (25MB以下にしてください)"},
      {"notes.pdf", "PDF を読み込めません: " + (base / "notes.pdf").string()},
      {"empty.pdf", "PDF を読み込めません: " + (base / "empty.pdf").string()},
  };
  for (const auto& c : cases) {
    auto pages = read_pdf_pages((base / c.name).string(), std::nullopt);
    ASSERT_FALSE(pages.has_value()) << c.name;
    EXPECT_EQ(pages.error(), c.error) << c.name;
  }
}

// Pages whose content draws a form that draws the next form ten times, `depth` forms
// deep: 10^depth fills a page. Nine deep is a billion, which no page of a real document
// asks for.
std::string nested_form_bomb(int depth = 9, int pages = 1) {
  testing::PdfWriter pdf;
  std::string kids;
  for (int page = 0; page < pages; ++page) kids += std::to_string(3 + page) + " 0 R ";
  int contents = 3 + pages;
  pdf.object("<< /Type /Catalog /Pages 2 0 R >>");
  pdf.object("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
  for (int page = 0; page < pages; ++page)
    pdf.object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents " + std::to_string(contents) +
               " 0 R /Resources << /XObject << /F " + std::to_string(contents + 1) + " 0 R >> >> >>");
  std::string draw = "/F Do";
  pdf.object("<< /Length " + std::to_string(draw.size()) + " >>\nstream\n" + draw + "\nendstream");
  for (int level = 0; level < depth; ++level) {
    bool last = level + 1 == depth;
    std::string body, resources;
    for (int i = 0; i < 10; ++i) body += last ? "0 0 1 1 re f\n" : "q /F Do Q\n";
    if (!last) resources = " /Resources << /XObject << /F " + std::to_string(pdf.next_number() + 1) + " 0 R >> >>";
    pdf.object("<< /Type /XObject /Subtype /Form /BBox [0 0 200 200]" + resources +
               " /Length " + std::to_string(body.size()) + " >>\nstream\n" + body + "endstream");
  }
  return pdf.finish();
}

// A page that would take minutes of CPU time, or a picture larger than the memory the
// renderer may use, ends the child and the document is refused; the next document is
// read as usual.
TEST(PdfPages, APageBeyondTheRenderersLimitsIsRefused) {
  TempDir dir;
  auto bomb = (dir.path() / "bomb.pdf").string();
  write_file(bomb, nested_form_bomb());
  auto poster = (dir.path() / "poster.pdf").string();
  write_file(poster, make_pdf({{14400, 7200, "0 1 0"}}));

  PdfLimits tight;
  tight.cpu_per_page = std::chrono::seconds(1);
  auto started = std::chrono::steady_clock::now();
  auto bombed = read_pdf_pages(bomb, std::nullopt, tight);
  ASSERT_FALSE(bombed) << "rendered " << bombed->size() << " pages";
  EXPECT_EQ(bombed.error(), "PDF を読み込めません: " + bomb);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));

  PdfLimits small;
  small.memory_bytes = 96u << 20;
  auto squeezed = read_pdf_pages(poster, std::nullopt, small);
  ASSERT_FALSE(squeezed) << "rendered within the small memory";
  EXPECT_EQ(squeezed.error(), "PDF を読み込めません: " + poster);
  EXPECT_EQ(read_pdf_pages(poster, std::nullopt)->size(), 1u);
}

// The CPU time of this process's ended children: the renderers it has started.
std::chrono::microseconds renderers_cpu() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  auto seconds = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec;
  auto micros = usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
  return std::chrono::seconds(seconds) + std::chrono::microseconds(micros);
}

// Pages that each keep within their own CPU budget cannot add up past the document's:
// the child is ended once the whole run has taken it, and the document is refused. A page
// costs very different times in a sanitizer build or on a busy machine, so the budget is
// set from what one page took here: room for three such pages, far short of sixty.
TEST(PdfPages, PagesWithinTheirOwnBudgetAreBoundedByTheDocuments) {
  TempDir dir;
  auto slow = (dir.path() / "slow.pdf").string();
  write_file(slow, nested_form_bomb(5, 60));

  PdfLimits limits;
  limits.cpu_per_page = std::chrono::seconds(60);
  auto before = renderers_cpu();
  auto first = read_pdf_pages(slow, 1, limits);
  ASSERT_TRUE(first) << first.error();
  auto one_page = renderers_cpu() - before;

  limits.cpu_per_document = std::chrono::ceil<std::chrono::seconds>(one_page * 3) + std::chrono::seconds(1);
  ASSERT_LT(limits.cpu_per_document, one_page * 30) << "a page took too little time to tell the limits apart";
  auto one_more = read_pdf_pages(slow, 1, limits);
  ASSERT_TRUE(one_more) << "one page alone keeps within the document's budget: " << one_more.error();
  auto all = read_pdf_pages(slow, std::nullopt, limits);
  ASSERT_FALSE(all) << "rendered " << all->size() << " pages";
  EXPECT_EQ(all.error(), "PDF を読み込めません: " + slow);
}

}  // namespace
}  // namespace korvane

// Pages are drawn by a child started from this program's own file, so the tests host the
// renderer as the window does.
int main(int argc, char** argv) {
  if (auto status = korvane::run_pdf_renderer(argc, argv)) return *status;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
