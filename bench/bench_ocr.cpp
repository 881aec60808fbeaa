// On-screen text search end to end (capture, PNG file, korvane-ocr, search) beside the
// tesseract command-line program reading the same screen's PNG with the same languages
// (jpn+eng), as a user would run it, and once more limited to one OpenMP thread
// (OMP_THREAD_LIMIT=1, as korvane-ocr runs Tesseract), whose spinning threads make the
// default slow on a busy machine. The driver shows a desktop of Japanese and English
// text on the X display that DISPLAY names (run under xvfb-run at 1920x1080x24) and
// runs each configuration in a process of its own, alternating, round by round; it
// prints the median and range of the seconds per search.
//
// Run: bench_ocr [--rounds N]     (korvane-ocr is taken from beside bench_ocr)

#include <X11/Xft/Xft.h>
#include <X11/Xlib.h>
#undef Status

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "desktop/capture.hpp"
#include "desktop/ocr.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "support.hpp"

namespace korvane {
namespace {

const char* const japanese[] = {"ファイルを保存する", "新しいセッションを開始",
                                "設定を開く",         "プロジェクトの状況を把握中",
                                "記憶を作成中",       "変更をコミットしました"};
const char* const english[] = {"Open the settings",        "Build finished in 12.4 seconds",
                               "Search results for query", "Terminal session closed",
                               "Pull request merged",      "Running tests: 214 passed"};

// A desktop of two text windows, kept until the driver ends.
Display* show_desktop() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return nullptr;
  int screen = DefaultScreen(display);
  auto open_window = [&](int x, int y, int w, int h, bool japanese_first) {
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = WhitePixel(display, screen);
    Window window = XCreateWindow(display, DefaultRootWindow(display), x, y, w, h, 0, CopyFromParent,
                                  InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(display, window);
    XSync(display, False);
    XftFont* font = XftFontOpenName(display, screen, "Noto Sans CJK JP:pixelsize=22");
    XftDraw* draw =
        XftDrawCreate(display, window, DefaultVisual(display, screen), DefaultColormap(display, screen));
    XftColor ink;
    XftColorAllocName(display, DefaultVisual(display, screen), DefaultColormap(display, screen), "black",
                      &ink);
    for (int line = 0; line < 12; ++line) {
      const char* text = (line % 2 == 0) == japanese_first ? japanese[line / 2] : english[line / 2];
      XftDrawStringUtf8(draw, &ink, font, 30, 40 + line * 40, reinterpret_cast<const FcChar8*>(text),
                        int(std::strlen(text)));
    }
    XSync(display, False);
  };
  open_window(80, 60, 800, 540, true);
  open_window(980, 420, 820, 540, false);
  return display;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int run_one(const std::string& config) {
  std::string tmp = temp_dir_text();
  if (config == "find") {
    auto start = std::chrono::steady_clock::now();
    auto found = screen_find_text(tmp, "保存");
    double elapsed = seconds_since(start);
    if (!found) {
      std::fprintf(stderr, "%s\n", found.error().c_str());
      return 1;
    }
    bench::print_metrics({{"seconds", elapsed}});
    return 0;
  }
  // The same screen, captured before the clock starts.
  std::string shot = tmp + "/korvane_bench_ocr.png";
  if (auto taken = screenshot(shot); !taken) {
    std::fprintf(stderr, "%s\n", taken.error().c_str());
    return 1;
  }
  ChildLaunch launch;
  launch.program = "tesseract";
  launch.args = {shot, "-", "-l", "jpn+eng"};
  launch.cwd = "/";
  launch.env = Environment::current();
  if (config == "cli1") launch.env.set("OMP_THREAD_LIMIT", "1");
  auto start = std::chrono::steady_clock::now();
  auto run = run_child(launch);
  double elapsed = seconds_since(start);
  if (!run || run->exit_code != 0 || run->out.find("保存") == std::string::npos) {
    std::fprintf(stderr, "tesseract failed: %s\n", run ? run->err.c_str() : run.error().c_str());
    return 1;
  }
  bench::print_metrics({{"seconds", elapsed}});
  return 0;
}

int drive(int argc, char** argv) {
  int rounds = 7;
  for (int i = 1; i + 1 < argc; i += 2)
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
  Display* desktop = show_desktop();
  if (desktop == nullptr) {
    std::fprintf(stderr, "no X display\n");
    return 1;
  }
  std::string self = (*executable_dir() / "bench_ocr").string();
  // The smoke run goes through this program's own search only: the references are
  // Tesseract's program, which no change here can break.
  if (bench::smoke()) {
    auto run = bench::run_measurement(self, {"--run", "find"});
    if (!run.ok) std::fprintf(stderr, "find failed: %s\n", run.log.c_str());
    XCloseDisplay(desktop);
    return run.ok ? 0 : 1;
  }
  const std::vector<std::string> configs = {"find", "cli", "cli1"};
  std::map<std::string, std::vector<double>> seconds;
  for (int round = 0; round < rounds; ++round) {
    // Alternate which goes first, so neither always meets a warm or a cold cache.
    for (size_t k = 0; k < configs.size(); ++k) {
      const std::string& config = configs[(k + round) % configs.size()];
      auto run = bench::run_measurement(self, {"--run", config});
      if (!run.ok) {
        std::fprintf(stderr, "%s failed: %s\n", config.c_str(), run.log.c_str());
        return 1;
      }
      seconds[config].push_back(run.metrics["seconds"]);
    }
  }
  std::vector<double> ratios, ratios1;
  for (int round = 0; round < rounds; ++round) {
    ratios.push_back(seconds["find"][round] / seconds["cli"][round]);
    ratios1.push_back(seconds["find"][round] / seconds["cli1"][round]);
  }
  auto show = [](const char* label, const std::vector<double>& values, const char* conversion,
                 const char* unit) {
    std::printf("%-44s %s %s\n", label, bench::format(bench::summarise(values), conversion).c_str(), unit);
  };
  std::printf("%d rounds, each configuration in a process of its own, interleaved; median [range]\n", rounds);
  show("screen_find_text end to end", seconds["find"], "%.3f", "s");
  show("tesseract CLI, jpn+eng", seconds["cli"], "%.3f", "s");
  show("tesseract CLI, jpn+eng, OMP_THREAD_LIMIT=1", seconds["cli1"], "%.3f", "s");
  show("ratio to the CLI, per round", ratios, "%.2f", "x");
  show("ratio to the one-thread CLI, per round", ratios1, "%.2f", "x");
  XCloseDisplay(desktop);
  return 0;
}

}  // namespace
}  // namespace korvane

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--run") == 0) return korvane::run_one(argv[2]);
  return korvane::drive(argc, argv);
}
