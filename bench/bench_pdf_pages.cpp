// `read_pdf_pages` of a 50-page document beside `pdftoppm` at the same resolution
// (144 dpi), each run a process of its own, the three taking turns round by round.
// All render with Poppler's Splash. Ours encodes each page as a PNG data URL in memory;
// `pdftoppm -png` writes PNG files, and plain `pdftoppm` raw PPM files, which shows
// the rendering alone (to a folder in /dev/shm when there is one). Prints the wall time
// of each, median and range, and the ratios of the medians.
//
//   bench_pdf_pages [rounds]
//   bench_pdf_pages --child <pdf>   (one run of ours; used by the above)
//   bench_pdf_pages --make <pdf>    (writes the document, to compare by hand)

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "files/pdf_pages.hpp"
#include "platform/process.hpp"
#include "pdf_writer.hpp"
#include "support.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const int kPages = korvane::bench::smoke() ? 2 : 50;

// A text document: each A4 page has a heading, 48 lines of body text in the standard
// Helvetica and Times faces, and a few ruled boxes, as a report or a paper would.
std::string make_document() {
  korvane::testing::PdfWriter pdf;
  auto object = [&](const std::string& body) { pdf.object(body); };
  std::string kids;
  for (int i = 0; i < kPages; ++i) kids += std::to_string(5 + 2 * i) + " 0 R ";
  object("<< /Type /Catalog /Pages 2 0 R >>");
  object("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(kPages) + " >>");
  object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  object("<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>");
  const char* words[] = {"render",   "pages", "of",      "the",        "document", "into",
                         "pictures", "with",  "a",       "resolution", "that",     "keeps",
                         "small",    "type",  "legible", "on",         "screen"};
  for (int page = 0; page < kPages; ++page) {
    std::string content = "BT /F1 20 Tf 56 780 Td (Section " + std::to_string(page + 1) + ") Tj ET\n";
    for (int line = 0; line < 48; ++line) {
      std::string text;
      for (int w = 0; w < 12; ++w) text += std::string(words[(page * 7 + line * 3 + w) % 17]) + " ";
      content += "BT /F" + std::to_string(1 + line % 2) + " 10 Tf 56 " + std::to_string(750 - line * 14) +
                 " Td (" + text + ") Tj ET\n";
    }
    for (int box = 0; box < 4; ++box)
      content += "0.2 0.4 0.6 RG 1 w " + std::to_string(56 + box * 120) + " 40 100 40 re S\n";
    object(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R /F2 4 0 R >> >> "
        "/Contents " +
        std::to_string(pdf.next_number() + 1) + " 0 R >>");
    object("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
  }
  return pdf.finish();
}

int child(const std::string& pdf) {
  auto pages = korvane::read_pdf_pages(pdf, std::nullopt);
  if (!pages) {
    std::fprintf(stderr, "%s\n", pages.error().c_str());
    return 1;
  }
  size_t bytes = 0;
  for (const auto& page : *pages) bytes += page.size();
  std::printf("pages %zu\nbytes %zu\n", pages->size(), bytes);
  return pages->size() == static_cast<size_t>(kPages) ? 0 : 1;
}

// Runs a program to its end; its wall time in milliseconds, or a negative value when it
// failed.
double timed_run(const std::vector<std::string>& argv) {
  auto start = Clock::now();
  korvane::ChildLaunch launch;
  launch.program = argv[0];
  launch.args.assign(argv.begin() + 1, argv.end());
  launch.env = korvane::Environment::current();
  auto pid = korvane::start_child(launch);
  if (!pid) return -1;
  auto status = korvane::wait_child(*pid);
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  return status && *status == 0 ? ms : -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (auto status = korvane::run_pdf_renderer(argc, argv)) return *status;
  if (argc == 3 && std::strcmp(argv[1], "--child") == 0) return child(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "--make") == 0) {
    std::ofstream(argv[2], std::ios::binary) << make_document();
    return 0;
  }
  int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  fs::path dir = base / ("korvane-bench-pdf-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::string pdf = (dir / "report.pdf").string();
  std::ofstream(pdf, std::ios::binary) << make_document();
  std::string self = fs::read_symlink("/proc/self/exe").string();

  std::vector<double> ours, png, raw;
  for (int round = 0; round < rounds; ++round) {
    double a = timed_run({self, "--child", pdf});
    double b = timed_run({"pdftoppm", "-r", "144", "-png", pdf, (dir / "png").string()});
    double c = timed_run({"pdftoppm", "-r", "144", pdf, (dir / "raw").string()});
    if (a < 0 || b < 0 || c < 0) {
      std::fprintf(stderr, "a run failed (ours %.0f, pdftoppm -png %.0f, pdftoppm %.0f)\n", a, b, c);
      fs::remove_all(dir);
      return 1;
    }
    ours.push_back(a);
    png.push_back(b);
    raw.push_back(c);
  }
  fs::remove_all(dir);
  auto o = korvane::bench::summarise(ours);
  auto p = korvane::bench::summarise(png);
  auto r = korvane::bench::summarise(raw);
  std::printf("read_pdf_pages, %d pages at 144 dpi: %s ms\n", kPages,
              korvane::bench::format(o, "%.0f").c_str());
  std::printf("pdftoppm -r 144 -png:               %s ms\n", korvane::bench::format(p, "%.0f").c_str());
  std::printf("pdftoppm -r 144 (raw PPM):          %s ms\n", korvane::bench::format(r, "%.0f").c_str());
  std::printf("ours / pdftoppm -png: %.2f (target at most 1.20); ours / raw PPM: %.2f\n", o.median / p.median,
              o.median / r.median);
  return 0;
}
