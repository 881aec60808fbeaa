// The desktop automation on the X display that DISPLAY names (run under xvfb-run at
// 1920x1080x24): a screenshot of the whole screen (capture, PNG encoding and the
// file) beside `xwd -root` writing the same screen without encoding it, and typing
// 1,000 characters through XTest (items per second are characters per second): ASCII,
// a Japanese sentence over and over, and 300 different kanji in turn.
//
// The screen shows a synthetic desktop first, so the encoder meets what it meets in
// use: a wallpaper gradient, windows with title bars and lines of text-like glyphs,
// and a photo-like area. Run each benchmark in its own process, alternating, e.g.
//   bench_desktop --benchmark_filter=Screenshot; bench_desktop --benchmark_filter=Xwd

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "desktop/capture.hpp"
#include "desktop/input.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status

namespace korvane {
namespace {

// Paints the synthetic desktop on a window over the whole screen, kept for the
// process's life.
bool paint_desktop() {
  static bool painted = [] {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    int screen = DefaultScreen(display);
    int width = DisplayWidth(display, screen), height = DisplayHeight(display, screen);
    std::vector<uint32_t> pixels(size_t(width) * height);
    std::mt19937 random(7);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        pixels[size_t(y) * width + x] = (uint32_t(40 + y * 60 / height) << 16) |
                                        (uint32_t(70 + x * 80 / width) << 8) |
                                        uint32_t(120 + y * 40 / height);
    auto fill = [&](int x0, int y0, int w, int h, uint32_t colour) {
      for (int y = y0; y < y0 + h && y < height; ++y)
        for (int x = x0; x < x0 + w && x < width; ++x) pixels[size_t(y) * width + x] = colour;
    };
    const int windows[3][4] = {{60, 50, 900, 700}, {700, 300, 1000, 650}, {1200, 80, 600, 400}};
    for (const auto& w : windows) {
      fill(w[0], w[1], w[2], w[3], 0xf6f6f6);
      fill(w[0], w[1], w[2], 28, 0xd0d0d8);
      // Lines of words whose letters are 7 x 12 cells of scattered dark pixels.
      for (int line = w[1] + 40; line + 12 < w[1] + w[3]; line += 18) {
        int x = w[0] + 12, end = w[0] + std::uniform_int_distribution<int>(w[2] / 3, w[2] - 12)(random);
        while (x < end) {
          int letters = std::uniform_int_distribution<int>(2, 9)(random);
          for (int l = 0; l < letters && x + 7 < end; ++l, x += 7)
            for (int gy = 0; gy < 12; ++gy)
              for (int gx = 0; gx < 6; ++gx)
                if (random() % 3 == 0) pixels[size_t(line + gy) * width + x + gx] = 0x202428;
          x += 7;
        }
      }
    }
    for (int y = 600; y < 900; ++y)
      for (int x = 100; x < 500; ++x) {
        uint32_t base = uint32_t(128 + 60 * std::sin(x / 37.0) * std::cos(y / 23.0));
        uint32_t grain = random() % 24;
        pixels[size_t(y) * width + x] = ((base + grain) << 16) | ((base / 2 + grain) << 8) | (255 - base);
      }

    Window root = DefaultRootWindow(display);
    Pixmap picture = XCreatePixmap(display, root, width, height, DefaultDepth(display, screen));
    XImage* image = XCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen),
                                 ZPixmap, 0, reinterpret_cast<char*>(pixels.data()), width, height, 32, 0);
    GC gc = XCreateGC(display, picture, 0, nullptr);
    XPutImage(display, picture, gc, image, 0, 0, 0, 0, width, height);
    image->data = nullptr;
    XDestroyImage(image);
    XFreeGC(display, gc);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixmap = picture;
    Window window = XCreateWindow(display, root, 0, 0, width, height, 0, CopyFromParent, InputOutput,
                                  CopyFromParent, CWOverrideRedirect | CWBackPixmap, &attributes);
    XMapRaised(display, window);
    XSync(display, False);
    return true;
  }();
  return painted;
}

std::string scratch(const char* name) { return (system_temp_dir() / name).string(); }

void BM_ScreenshotPng(benchmark::State& state) {
  if (!paint_desktop()) return state.SkipWithError("no X display");
  std::string path = scratch("bench_korvane_screenshot.png");
  for (auto _ : state) {
    auto info = screenshot(path);
    if (!info) return state.SkipWithError(info.error().c_str());
  }
  state.counters["file_bytes"] = double(std::filesystem::file_size(path));
}
BENCHMARK(BM_ScreenshotPng)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_XwdRoot(benchmark::State& state) {
  if (!paint_desktop()) return state.SkipWithError("no X display");
  std::string path = scratch("bench_xwd_root.xwd");
  ChildLaunch launch;
  launch.program = find_on_path("xwd").value_or("xwd");
  for (const char* arg : {"-root", "-silent", "-out"}) launch.args.emplace_back(arg);
  launch.args.push_back(path);
  launch.cwd = std::filesystem::current_path().string();
  launch.env = Environment::current();
  for (auto _ : state) {
    auto child = start_child(launch);
    if (!child) return state.SkipWithError(child.error().c_str());
    auto code = wait_child(*child);
    if (!code || *code != 0) return state.SkipWithError("xwd failed");
  }
  state.counters["file_bytes"] = double(std::filesystem::file_size(path));
}
BENCHMARK(BM_XwdRoot)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void type_benchmark(benchmark::State& state, const std::string& text, size_t characters) {
  if (!paint_desktop()) return state.SkipWithError("no X display");
  for (auto _ : state) {
    auto typed = type_text(text);
    if (!typed) return state.SkipWithError(typed.error().c_str());
  }
  state.SetItemsProcessed(int64_t(state.iterations() * characters));
}

void BM_TypeText1000(benchmark::State& state) {
  std::string text;
  const std::string sample = "The quick brown fox jumps over the lazy dog; THEN 42 + 7 = 49!\n";
  while (text.size() < 1000) text += sample;
  text.resize(1000);
  type_benchmark(state, text, 1000);
}
BENCHMARK(BM_TypeText1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Characters without a key borrow spare keycodes, so this one waits for clients to
// read the remapped keys whenever the spares run out.
void BM_TypeJapanese1000(benchmark::State& state) {
  const std::string sample = "日本語の文章を入力します。画面の右上にある設定ボタンを押してください。";
  std::string text;
  size_t characters = 0;
  while (characters < 1000) {
    text += sample;
    for (char c : sample) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }
  type_benchmark(state, text, characters);
}
BENCHMARK(BM_TypeJapanese1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The hard case: 300 different characters without a key, in turn.
void BM_TypeDistinctKanji1000(benchmark::State& state) {
  std::string text;
  for (char32_t i = 0; i < 1000; ++i) {
    char32_t c = 0x4e00 + i % 300;
    text += {char(0xe0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3f)), char(0x80 | (c & 0x3f))};
  }
  type_benchmark(state, text, 1000);
}
BENCHMARK(BM_TypeDistinctKanji1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace korvane

BENCHMARK_MAIN();
