// The dev preview and the embedded browser without a window: addresses, the log line,
// the views' commands against a recording host, and the snapshot's window choice and
// arithmetic.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/command_args.hpp"
#include "app/commands.hpp"
#include "browser/register.hpp"
#include "browser/webview.hpp"
#include "command_support.hpp"
#include "image/image.hpp"
#include "platform/x11/windows.hpp"
#include "session_support.hpp"
#include "util/base64.hpp"

namespace korvane {
namespace {

TEST(WebviewUrl, ParsesAbsoluteAddressesAndNamesTheFault) {
  struct Case {
    std::string text;
    std::string answer;  // the address to load, or "error <text>"
  };
  std::vector<Case> cases = {
      {"http://127.0.0.1:5173/app?x=1#top", "http://127.0.0.1:5173/app?x=1#top"},
      {"  https://example.com  ", "https://example.com"},
      {"HTTPS://Example.com/\ta", "HTTPS://Example.com/a"},
      {"about:blank", "about:blank"},
      {"data:text/html,<p>hi</p>", "data:text/html,<p>hi</p>"},
      {"file:///tmp/x.html", "file:///tmp/x.html"},
      {"http://[::1]:8080/", "http://[::1]:8080/"},
      {"http://user:pw@host.test/", "http://user:pw@host.test/"},
      {"localhost:3000", "localhost:3000"},  // a scheme named localhost, as browsers read it
      {"example.com", "error relative URL without a base"},
      {"/path", "error relative URL without a base"},
      {"", "error relative URL without a base"},
      {"1http://x", "error relative URL without a base"},
      {"http://", "error empty host"},
      {"http://:80/", "error empty host"},
      {"http://host:99999/", "error invalid port number"},
      {"http://host:8a/", "error invalid port number"},
      {"http://ho st/", "error invalid domain character"},
      {"http://ho%3Cst/", "error invalid domain character"},
      {"http://999.1.1.1/", "error invalid IPv4 address"},
      {"http://1.2.3.4.5/", "error invalid IPv4 address"},
      {"http://0x7f.1/", "http://0x7f.1/"},
      {"http://[::1/", "error invalid IPv6 address"},
      {"http://[zz]/", "error invalid IPv6 address"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_absolute_url(c.text);
    // The input is streamed after the comparison, so a failing row names itself and the remaining
    // rows still run.
    EXPECT_EQ(parsed ? *parsed : "error " + parsed.error(), c.answer) << c.text;
  }
}

// Numbers are written without an exponent or a trailing ".0", and the address is cut to at most 80
// bytes without splitting a UTF-8 character.
TEST(WebviewLog, NumbersAndTheUrlAreCutAsTheLineShowsThem) {
  EXPECT_EQ(log_number(10), "10");
  EXPECT_EQ(log_number(10.5), "10.5");
  EXPECT_EQ(log_number(-3), "-3");
  EXPECT_EQ(log_number(0.1), "0.1");
  EXPECT_EQ(log_number(1e20), "100000000000000000000");
  EXPECT_EQ(devview_open_log_text("http://a/", {1, 2.5, 10, 600}), "open url=http://a/ at 1,2.5 10x600");

  std::string hundred = "http://x/" + std::string(91, 'a');
  EXPECT_EQ(devview_open_log_text(hundred, {}), "open url=" + hundred.substr(0, 80) + " at 0,0 0x0");
  // "é" takes bytes 79 and 80: the line ends before it.
  std::string split = "http://x/" + std::string(70, 'b') + "é" + "tail";
  // Checks the fixture itself before relying on it: 9 + 70 puts the two-byte character at offsets
  // 79 and 80, so a plain cut at 80 would keep half of it.
  ASSERT_EQ(split.substr(79, 2), "é");
  EXPECT_EQ(devview_open_log_text(split, {}), "open url=" + split.substr(0, 79) + " at 0,0 0x0");
}

// A host whose views write down what they are asked.
struct RecordingViews : ChildViewHost {
  // Writes each successful request into the host's log, prefixed with its label, so requests to
  // several views and to the host stay in one sequence.
  struct View : ChildView {
    // A reference to the host's vector, not a copy, so the host has to outlive each use of the
    // view.
    std::vector<std::string>& log;
    std::string label;
    // When not empty, set_position fails with this text; the other requests ignore it.
    std::string fail_move;
    View(std::vector<std::string>& l, std::string name) : log(l), label(std::move(name)) {}
    Status record(std::string what) {
      log.push_back(label + " " + what);
      return {};
    }
    Status set_position(double x, double y) override {
      // Returns before recording, so a failed move leaves no line in the log.
      if (!fail_move.empty()) return fail(fail_move);
      return record("move " + log_number(x) + "," + log_number(y));
    }
    Status set_size(double w, double h) override { return record("size " + log_number(w) + "x" + log_number(h)); }
    Status navigate(const std::string& url) override { return record("navigate " + url); }
    Status show() override { return record("show"); }
    Status hide() override { return record("hide"); }
    Status close() override { return record("close"); }
    Status evaluate(const std::string& script) override { return record("eval " + script); }
  };

  std::vector<std::string> log;
  // Keeps the full options of each accepted child, so a test can inspect the script or call the
  // navigation handler itself.
  std::vector<ChildViewOptions> added;
  // Shares ownership with the code under test, so a view can still be reached here after its slot
  // is emptied. The newest is at the back.
  std::vector<std::shared_ptr<View>> views;
  // When not empty, add_child fails with this text.
  std::string refuse;

  Result<std::shared_ptr<ChildView>> add_child(const ChildViewOptions& options) override {
    // Checked before anything is stored, so a refused creation leaves the log, the options and the
    // views untouched.
    if (!refuse.empty()) return fail(refuse);
    added.push_back(options);
    log.push_back("create " + options.label + " " + options.url + " at " + log_number(options.x) + "," +
                  log_number(options.y) + " " + log_number(options.width) + "x" + log_number(options.height));
    // The view is given the host's own log, which is what puts its lines after the "create" line.
    views.push_back(std::make_shared<View>(log, options.label));
    return std::shared_ptr<ChildView>(views.back());
  }
  // Reports no page area.
  std::optional<PageArea> page_area() override { return std::nullopt; }
  Status focus_page() override {
    log.push_back("focus page");
    return {};
  }
  // Hands over the lines so far and leaves the log empty, so each comparison sees only what
  // happened since the previous one. The vector object stays the same, which keeps the views'
  // references valid.
  std::vector<std::string> take() { return std::exchange(log, {}); }
};

using Lines = std::vector<std::string>;

// Follows one preview through its life: the first open creates the view, later opens reuse it, and
// destroying it makes the next open create another.
TEST(WebviewDevview, OpensOnceAndThenMovesShowsAndNavigates) {
  RecordingViews host;
  WebViews views;
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(views.devview_open(&host, "http://127.0.0.1:5173/", {10, -20, 10, 600}));
  // The log line shows the bounds as asked for, 10x600, while the view gets 80x600 because a side
  // below 80 is raised to 80. The position is not limited, so -20 passes through.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[devview] open url=http://127.0.0.1:5173/ at 10,-20 10x600\n");
  EXPECT_EQ(host.take(), (Lines{"create korvane-devview http://127.0.0.1:5173/ at 10,-20 80x600",
                                "korvane-devview move 10,-20", "korvane-devview size 80x600",
                                "korvane-devview navigate http://127.0.0.1:5173/",
                                "korvane-devview show"}));
  ASSERT_EQ(host.added.size(), 1u);
  // The picker script is handed over with the creation options, not evaluated afterwards.
  EXPECT_EQ(host.added[0].script, std::string(picker_script));
  EXPECT_FALSE(host.added[0].on_navigation);

  // An address that does not parse leaves the page as it is.
  views.devview_hide();
  ::testing::internal::CaptureStderr();
  // With a view already open, the bad address is not an error: the view is moved, sized and shown
  // again, but no "navigate" line appears. With an empty slot the same kind of address fails.
  EXPECT_TRUE(views.devview_open(&host, "not a url", {1, 2, 300, 30}));
  (void)::testing::internal::GetCapturedStderr();
  // Height has the same lower limit as width: 300x30 becomes 300x80.
  EXPECT_EQ(host.take(), (Lines{"korvane-devview hide", "korvane-devview move 1,2",
                                "korvane-devview size 300x80", "korvane-devview show"}));

  ASSERT_TRUE(views.devview_set_picker(true));
  ASSERT_TRUE(views.devview_set_picker(false));
  views.devview_reload();
  ASSERT_TRUE(views.devview_set_bounds({5, 6, 7, 800}));
  // Unlike a repeated open, an explicit navigation reports the bad address, and it sends nothing
  // to the view.
  EXPECT_EQ(views.devview_navigate("nope").error(), "url: relative URL without a base");
  ASSERT_TRUE(views.devview_navigate("https://example.com/"));
  // The `&&` in the picker script makes it do nothing on a page where the function is not defined.
  // Setting the bounds moves and sizes the view but does not show it.
  EXPECT_EQ(host.take(),
            (Lines{"korvane-devview eval window.__korvane_set_picker && window.__korvane_set_picker(true);",
                   "korvane-devview eval window.__korvane_set_picker && window.__korvane_set_picker(false);",
                   "korvane-devview eval location.reload();", "korvane-devview move 5,6",
                   "korvane-devview size 80x800", "korvane-devview navigate https://example.com/"}));

  // A failed move has to reach the caller unchanged, both from setting the bounds and from opening
  // again over an existing view.
  host.views.back()->fail_move = "webview not found";
  EXPECT_EQ(views.devview_set_bounds({0, 0, 100, 100}).error(), "webview not found");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(views.devview_open(&host, "http://x/", {0, 0, 100, 100}).error(), "webview not found");
  (void)::testing::internal::GetCapturedStderr();
  host.views.back()->fail_move.clear();
  // Drops whatever the failing calls recorded, so the next comparison covers the destruction
  // alone.
  host.take();

  views.devview_destroy();
  views.devview_destroy();
  // Two destroy calls give one hide and one close: the second finds the slot empty.
  EXPECT_EQ(host.take(), (Lines{"korvane-devview hide", "korvane-devview close"}));
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(views.devview_open(&host, "http://x/", {0, 0, 100, 100}));
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_EQ(host.added.size(), 2u) << "a destroyed view is made afresh";
}

// With no view, the commands succeed and do nothing. A creation that fails answers its reason and
// also writes it to stderr.
TEST(WebviewDevview, EmptySlotAndFailedCreation) {
  RecordingViews host;
  WebViews views;
  EXPECT_TRUE(views.devview_set_picker(true));
  EXPECT_TRUE(views.devview_set_bounds({0, 0, 1, 1}));
  EXPECT_TRUE(views.devview_navigate("http://x/"));
  views.devview_hide();
  views.devview_reload();
  views.devview_destroy();
  EXPECT_TRUE(host.take().empty());

  struct Case {
    ChildViewHost* host;
    std::string refuse;
    std::string url;
    std::string error;
  };
  // The missing main window is reported bare, whether the host is null or says so itself, while
  // another refusal gains the prefix "add_child: ". In the last row the host would accept, so the
  // address alone causes the failure.
  for (const auto& c : std::vector<Case>{
           {nullptr, "", "http://x/", "main window not found"},
           {&host, "main window not found", "http://x/", "main window not found"},
           {&host, "label taken", "http://x/", "add_child: label taken"},
           {&host, "", "x/y", "url: relative URL without a base"},
       }) {
    host.refuse = c.refuse;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(views.devview_open(c.host, c.url, {0, 0, 100, 100}).error(), c.error);
    std::string log = ::testing::internal::GetCapturedStderr();
    // The first stderr line is the "open" line, written even when creation fails. Skipping past
    // its newline leaves exactly the failure line to compare.
    EXPECT_EQ(log.substr(log.find('\n') + 1), "[devview] create failed: " + c.error + "\n");
  }
  // Nothing may reach the log: a refusal returns before recording, and the unparsable address must
  // be stopped before the host is asked.
  EXPECT_TRUE(host.take().empty());
}

// These addresses are well formed, so they pass parsing and are turned down by the separate rule
// on what may be previewed. For asset addresses the scheme alone is not enough.
TEST(WebviewDevview, PreviewsOnlyWebAddressesAndServedFiles) {
  RecordingViews host;
  WebViews views;
  const std::string refused = "url: only http, https and asset addresses can be previewed";
  for (std::string url : {"file:///etc/passwd", "javascript:alert(1)", "data:text/html,x", "about:blank",
                          "asset://elsewhere/%2Fetc%2Fpasswd", "asset://localhost/%2Fetc%2Fpasswd", "asset://2f",
                          "korvane://localhost/index.html"}) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(views.devview_open(&host, url, {0, 0, 100, 100}).error(), refused) << url;
    (void)::testing::internal::GetCapturedStderr();
  }
  // The refusal has to come before add_child, otherwise a "create" line would be here.
  EXPECT_TRUE(host.take().empty());

  // Navigating follows the same rule, with and without a view.
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(views.devview_open(&host, "http://127.0.0.1/", {0, 0, 100, 100}));
  (void)::testing::internal::GetCapturedStderr();
  host.take();
  // The capitalised FILE row shows that changing the case of the scheme does not get round the
  // rule.
  for (std::string url : {"file:///etc/passwd", "FILE:///etc/passwd", "javascript:alert(1)", "about:blank"})
    EXPECT_EQ(views.devview_navigate(url).error(), refused) << url;
  EXPECT_TRUE(host.take().empty());
  views.devview_destroy();
  // The slot is empty again, where an allowed address would simply succeed. The error therefore
  // shows that the address is checked before the slot is looked at.
  EXPECT_EQ(views.devview_navigate("file:///etc/passwd").error(), refused);

  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(views.devview_open(&host, "asset://2f772f612e68746d6c/%2Fw%2Fa.html", {0, 0, 100, 100}));
  (void)::testing::internal::GetCapturedStderr();
  // The address reaches the host as given, with its percent escapes still encoded.
  EXPECT_EQ(host.added.back().url, "asset://2f772f612e68746d6c/%2Fw%2Fa.html");
  ASSERT_TRUE(views.devview_navigate("asset://2f772f622e706e67/%2Fw%2Fb.png"));
}

// The browser slot differs from the preview in what it does on creation and in passing navigations
// to the event sink.
TEST(WebviewBrowser, OpensReusesAndReportsNavigations) {
  RecordingViews host;
  WebViews views;
  auto sink = std::make_shared<testing::RecordingSink>();
  EXPECT_EQ(views.browser_open(&host, sink, "nope", {0, 0, 100, 100}).error(),
            "url: relative URL without a base");
  EXPECT_EQ(views.browser_open(nullptr, sink, "http://x/", {0, 0, 100, 100}).error(), "main window not found");
  host.refuse = "boom";
  // The host's refusal is wrapped in "add_child: ", just as it is for the preview.
  EXPECT_EQ(views.browser_open(&host, sink, "http://x/", {0, 0, 100, 100}).error(), "add_child: boom");
  host.refuse.clear();
  EXPECT_TRUE(host.take().empty());

  // Empty slot: nothing happens and nothing fails.
  views.browser_back();
  views.browser_show({0, 0, 1, 1});
  views.browser_set_bounds({0, 0, 1, 1});
  EXPECT_TRUE(views.browser_navigate("http://x/"));
  // Even with no view to navigate, a bad address is an error, while the valid one above is quietly
  // accepted.
  EXPECT_EQ(views.browser_navigate("::").error(), "url: relative URL without a base");
  EXPECT_TRUE(host.take().empty());

  ASSERT_TRUE(views.browser_open(&host, sink, "https://a.test/", {3, 4, 50, 500}));
  // Creation alone carries the address and bounds here; no move, size, navigate or show follows,
  // as it would for the preview. The width 50 is raised to 80.
  EXPECT_EQ(host.take(), (Lines{"create korvane-browser https://a.test/ at 3,4 80x500"}));
  EXPECT_FALSE(host.added[0].script) << "the browser view gets no script and no handler";
  host.added[0].on_navigation("https://a.test/next");
  EXPECT_EQ(sink->payloads("browser://nav"), (Lines{R"({"url":"https://a.test/next"})"}));

  ASSERT_TRUE(views.browser_open(&host, sink, "https://b.test/", {1, 1, 200, 200}));
  views.browser_hide();
  views.browser_show({2, 2, 20, 300});
  views.browser_set_bounds({9, 9, 90, 90});
  views.browser_reload();
  views.browser_back();
  views.browser_forward();
  views.browser_close();
  views.browser_close();
  // Opening again reuses the view, so no "create" line appears. Showing places the view before
  // making it visible, setting bounds does not show it, and the second close adds nothing.
  EXPECT_EQ(host.take(),
            (Lines{"korvane-browser move 1,1", "korvane-browser size 200x200",
                   "korvane-browser navigate https://b.test/", "korvane-browser show",
                   "korvane-browser hide", "korvane-browser move 2,2", "korvane-browser size 80x300",
                   "korvane-browser show", "korvane-browser move 9,9", "korvane-browser size 90x90",
                   "korvane-browser eval location.reload();", "korvane-browser eval history.back();",
                   "korvane-browser eval history.forward();", "korvane-browser hide",
                   "korvane-browser close"}));
}

// ---- the snapshot

DesktopWindow window(uint32_t id, std::string app, std::optional<bool> minimized = false) {
  DesktopWindow w;
  w.id = id;
  w.app_name = std::move(app);
  // An empty optional stands for a state that could not be read, which is different from false.
  w.minimized = minimized;
  return w;
}

// The name is matched without regard to case and may have more after it, as in "KORVANE-dev".
// Minimized windows are passed over, and of several matches the first in the list wins.
TEST(WebviewSnapshot, TakesTheFirstShownWindowOfTheApplication) {
  using W = std::vector<DesktopWindow>;
  auto found = [](const W& list) -> std::optional<uint32_t> {
    auto w = find_korvane_window(list);
    if (!w) return std::nullopt;
    return w->id;
  };
  EXPECT_EQ(found({window(1, "Firefox"), window(2, "Korvane"), window(3, "korvane")}), 2u);
  EXPECT_EQ(found({window(1, "Korvane", true), window(2, "KORVANE-dev")}), 2u);
  EXPECT_EQ(found({window(1, "Korvane", std::nullopt)}), 1u) << "unreadable state counts as shown";
  EXPECT_EQ(found({window(4, "コルバネ")}), 4u);
  EXPECT_EQ(found({window(1, "Korvane", true), window(2, "")}), std::nullopt);
}

// Bounds are multiplied by the pixel ratio, rounded, then clamped to the image so that at least
// one pixel is always cut. A ratio that is zero, negative or NaN counts as 1.
TEST(WebviewSnapshot, ScalesRoundsAndClampsTheRectangle) {
  auto rect = [](ViewRect r, double dpr, uint32_t w = 100, uint32_t h = 50) {
    auto p = snapshot_rect(r, dpr, w, h);
    if (!p) return std::string("none");
    return std::to_string(p->left) + "," + std::to_string(p->top) + " " + std::to_string(p->width) + "x" +
           std::to_string(p->height);
  };
  EXPECT_EQ(rect({10, 5, 20, 10}, 1), "10,5 20x10");
  EXPECT_EQ(rect({10, 5, 20, 10}, 2), "20,10 40x20");
  EXPECT_EQ(rect({10, 5, 20, 10}, 0), "10,5 20x10");
  EXPECT_EQ(rect({10, 5, 20, 10}, -2), "10,5 20x10");
  EXPECT_EQ(rect({10, 5, 20, 10}, std::nan("")), "10,5 20x10");
  // Doubling gives 2.5, 5, 7 and 1, and only the left edge needs rounding, to 3.
  EXPECT_EQ(rect({1.25, 2.5, 3.5, 0.5}, 2), "3,5 7x1") << "halves round away from zero";
  EXPECT_EQ(rect({10, 5, 0, 0}, 1), "10,5 1x1");
  // The corner stays and the size shrinks to what is left: 100 - 90 and 50 - 40 both give 10.
  EXPECT_EQ(rect({90, 40, 500, 500}, 1), "90,40 10x10");
  // A negative corner moves to 0 without shortening the size: the result is 50x50, not the 20x20
  // that overlaps the image.
  EXPECT_EQ(rect({-30, -30, 50, 50}, 1), "0,0 50x50");
  // A corner beyond the image is pulled back to its last pixel, 99,49.
  EXPECT_EQ(rect({500, 500, 5, 5}, 1), "99,49 1x1");
  // The products overflow to infinity and must be clamped before any conversion to an integer,
  // which would be undefined. The NaN height ends as 1.
  EXPECT_EQ(rect({1e300, -1e300, 1e300, std::nan("")}, 1e10), "99,0 1x1");
  // An image with no columns has no pixel to cut, so there is no rectangle at all.
  EXPECT_EQ(rect({0, 0, 1, 1}, 1, 0, 10), "none");
}

// Stands in for the desktop: tests set the list, the picture and the errors, then read which
// windows were captured.
struct FakeWindows : WindowSource {
  Result<std::vector<DesktopWindow>> listed = std::vector<DesktopWindow>{};
  RgbaImage image;
  std::string capture_error;
  std::vector<uint32_t> captured;
  Result<std::vector<DesktopWindow>> list() override { return listed; }
  Result<RgbaImage> capture(uint32_t w) override {
    // Recorded before the error check, so a failed capture is counted as well.
    captured.push_back(w);
    if (!capture_error.empty()) return fail(capture_error);
    return image;
  }
};

// A width x height picture whose pixel at (x, y) is (x, y, 7, 255).
RgbaImage ramp(uint32_t width, uint32_t height) {
  RgbaImage image{width, height, {}};
  // Rows are the outer loop because pixels are stored row by row. Coordinates are narrowed to a
  // byte, so they are unique only up to 255, enough for the 60x40 picture used here.
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) image.pixels.insert(image.pixels.end(), {uint8_t(x), uint8_t(y), 7, 255});
  return image;
}

// Reverses the snapshot's packaging, from data URL to base64 to PNG, so tests can compare pixels
// instead of encoded text.
RgbaImage decode_data_url(const std::string& url) {
  const std::string prefix = "data:image/png;base64,";
  EXPECT_EQ(url.substr(0, prefix.size()), prefix);
  auto bytes = base64_decode(url.substr(prefix.size()));
  EXPECT_TRUE(bytes) << bytes.error();
  auto image = decode_image(*bytes, ImageFormat::png);
  EXPECT_TRUE(image) << image.error();
  // The empty image makes the caller's size checks fail after a PNG that did not decode.
  return image ? *image : RgbaImage{};
}

// Each pixel of the ramp holds its own coordinates, so the first two channels of a cut pixel tell
// where in the window it came from.
TEST(WebviewSnapshot, CutsThePageAreaOfOurWindowIntoAPng) {
  FakeWindows windows;
  windows.listed = std::vector<DesktopWindow>{window(5, "Other"), window(9, "Korvane")};
  windows.image = ramp(60, 40);

  auto url = browser_snapshot(windows, std::nullopt, {10, 5, 4, 3}, 2);
  ASSERT_TRUE(url) << url.error();
  // Only the matching window may be captured, not each one in the list.
  EXPECT_EQ(windows.captured, std::vector<uint32_t>{9});
  RgbaImage cut = decode_data_url(*url);
  ASSERT_EQ(cut.width, 8u);
  ASSERT_EQ(cut.height, 6u);
  // At ratio 2 the rectangle 10,5 4x3 becomes 20,10 8x6, so the last pixel comes from 20 + 7 = 27
  // and 10 + 5 = 15.
  EXPECT_EQ(cut.pixel(0, 0)[0], 20);
  EXPECT_EQ(cut.pixel(0, 0)[1], 10);
  EXPECT_EQ(cut.pixel(7, 5)[0], 27);
  EXPECT_EQ(cut.pixel(7, 5)[1], 15);

  // In our own window the page starts below the menu bar.
  url = browser_snapshot(windows, PageArea{9, 0, 25}, {0, 0, 2, 100}, 1);
  ASSERT_TRUE(url) << url.error();
  cut = decode_data_url(*url);
  EXPECT_EQ(cut.width, 2u);
  // The page starts at row 25 of a picture 40 high, so the requested 100 rows are cut to 15.
  EXPECT_EQ(cut.height, 15u);
  EXPECT_EQ(cut.pixel(0, 0)[1], 25);
  // Another window's id leaves the origin at the corner.
  url = browser_snapshot(windows, PageArea{77, 0, 25}, {0, 0, 1, 1}, 1);
  // The area names window 77 but window 9 was captured, so the offset of 25 is not applied and the
  // cut starts at row 0.
  EXPECT_EQ(decode_data_url(*url).pixel(0, 0)[1], 0);
}

// Errors from the window source are prefixed with the step that failed; a missing window and an
// empty picture have messages of their own.
TEST(WebviewSnapshot, FailuresNameTheirStep) {
  FakeWindows windows;
  windows.listed = fail("no display");
  EXPECT_EQ(browser_snapshot(windows, std::nullopt, {}, 1).error(),
            std::string(window_list_step) + ": no display");
  windows.listed = std::vector<DesktopWindow>{window(1, "Korvane", true)};
  EXPECT_EQ(browser_snapshot(windows, std::nullopt, {}, 1).error(), "korvane window not found");
  windows.listed = std::vector<DesktopWindow>{window(1, "Korvane")};
  windows.capture_error = "the window is not shown";
  EXPECT_EQ(browser_snapshot(windows, std::nullopt, {}, 1).error(),
            std::string(window_capture_step) + ": the window is not shown");
  // With the error cleared, the capture succeeds but returns a picture without pixels, which must
  // still be reported as a failure.
  windows.capture_error.clear();
  windows.image = RgbaImage{};
  EXPECT_EQ(browser_snapshot(windows, std::nullopt, {}, 1).error(), "the window's image is empty");
}

// ---- the commands

TEST(WebviewCommands, DecodeTheirArgumentsAndRunOnTheirThreads) {
  auto sink = std::make_shared<testing::RecordingSink>();
  auto runtime = std::make_shared<Runtime>(1, 2);
  auto app = std::make_shared<StateHandle>(sink, runtime);
  auto host = std::make_shared<RecordingViews>();
  // The commands reach the recording host through the application state, so this has to be set
  // before any call.
  app->child_views = host;
  CommandTable table;
  register_webview_commands(table);
  for (auto name : {"devview_open", "devview_set_bounds", "devview_navigate", "devview_set_picker",
                    "devview_hide", "devview_reload", "devview_destroy", "browser_open",
                    "browser_set_bounds", "browser_navigate", "browser_show", "browser_hide",
                    "browser_close", "browser_reload", "browser_back", "browser_forward"})
    EXPECT_EQ(table.find(name)->mode, CommandMode::calling) << name;
  // The snapshot is the one command here that runs on the pool; the others run on the calling
  // thread.
  EXPECT_EQ(table.find("browser_snapshot")->mode, CommandMode::pool);

  // The table is moved into the dispatcher, so the modes have to be looked up before this.
  CommandDispatch dispatch(std::move(table));
  auto show = [](const CommandAnswer& a) { return (a.ok ? "ok " : "error ") + a.text; };
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(show(testing::call_json(dispatch, app, "devview_open",
                                    R"({"url":"http://127.0.0.1:9/","bounds":[1,2,3,4]})")),
            "ok null");
  (void)::testing::internal::GetCapturedStderr();
  // Only the first line matters here, and take() drops the rest. Bounds given as an array are read
  // as x, y, width, height, and 3x4 is raised to 80x80.
  EXPECT_EQ(host->take().front(), "create korvane-devview http://127.0.0.1:9/ at 1,2 80x80");
  EXPECT_EQ(show(testing::call_json(dispatch, app, "browser_open",
                                    R"({"url":"http://127.0.0.1:9/","bounds":{"x":1,"y":2,"w":300,"h":400}})")),
            "ok null");
  // Bounds may also be an object, but a partial one is refused with the name of the first missing
  // field instead of being filled with zeros.
  EXPECT_EQ(show(testing::call_json(dispatch, app, "browser_set_bounds", R"({"bounds":{"x":1,"y":2}})")),
            "error invalid args `bounds` for command `browser_set_bounds`: missing field `w`");
  EXPECT_EQ(show(testing::call_json(dispatch, app, "devview_set_picker", R"({"enabled":"yes"})")),
            "error invalid args `enabled` for command `devview_set_picker`: invalid type: string \"yes\", expected a boolean");
  // The bounds are valid here, so the answer shows that `dpr` is required and has no default.
  EXPECT_EQ(show(testing::call_json(dispatch, app, "browser_snapshot", R"({"bounds":[0,0,1,1]})")),
            "error invalid args `dpr` for command `browser_snapshot`: command browser_snapshot missing "
            "required key dpr");
}

}  // namespace
}  // namespace korvane
