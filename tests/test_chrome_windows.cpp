// Chrome's windows on a real X server (Xvfb, given by scripts/test): which windows of
// the window list are listed and captured, by WM_CLASS, size and minimised state, the
// tabs of a running chromium placed in their window, and the picture's size and pixels.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>

#include <nlohmann/json.hpp>

#include "browser/chrome_control.hpp"
#include "browser/chrome_windows.hpp"
#include "image/image.hpp"
#include "platform/x11/windows.hpp"
#include "headless_chromium.hpp"
#include "support.hpp"
#include "x_test_window.hpp"
#include "util/base64.hpp"
// Last: Xlib's macros would rename names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#undef Status

namespace korvane {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The tests fill this by position, {class, title, width, height, colour, minimised, x, y}, so a
// reordered or inserted field would silently change what their windows are.
struct AppWindowOptions {
  std::string wm_class;  // "instance\0Class" is built from it: instance is the class lowered
  std::string title;
  int width = 400, height = 300;
  // The value is used directly as an X pixel, which reads as 0xRRGGBB on the usual 24-bit visual
  // with red in the high byte.
  uint32_t colour = 0x336699;
  bool minimized = false;
  int x = 0, y = 0;
};

// A top-level window of a pretend application, filled with one colour. A minimised
// one is left unmapped with the iconic WM_STATE and _NET_WM_STATE_HIDDEN, as a window
// manager leaves it.
class AppWindow {
 public:
  // Each window has its own connection, as a separate application would. Without a display nothing
  // is created and id() stays 0.
  explicit AppWindow(const AppWindowOptions& options) : display_(XOpenDisplay(nullptr)) {
    if (display_ == nullptr) return;
    Window root = DefaultRootWindow(display_);
    XSetWindowAttributes attributes{};
    attributes.background_pixel = options.colour;
    // The window is kept out of a window manager's hands, so it is mapped at once with just the
    // place and size asked for; the tests compare exact sizes.
    attributes.override_redirect = True;
    // Without this mask the server would send no MapNotify and the loop at the end of the
    // constructor would not finish.
    attributes.event_mask = StructureNotifyMask;
    window_ = XCreateWindow(display_, root, options.x, options.y, options.width, options.height, 0, CopyFromParent, InputOutput,
                            CopyFromParent, CWBackPixel | CWOverrideRedirect | CWEventMask, &attributes);
    std::string instance;
    // tolower is undefined for negative values, which a plain char may hold, hence the cast.
    for (char c : options.wm_class) instance += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // WM_CLASS is two strings, each with its own terminator, for example
    // "google-chrome\0Google-chrome\0". The zeros are added as characters because a string literal
    // would stop at them.
    std::string names = instance + '\0' + options.wm_class + '\0';
    XChangeProperty(display_, window_, XA_WM_CLASS, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(names.data()), static_cast<int>(names.size()));
    Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(options.title.data()), static_cast<int>(options.title.size()));
    if (options.minimized) {
      Atom wm_state = XInternAtom(display_, "WM_STATE", False);
      // Xlib reads 32-bit property data as an array of long, even where long has 64 bits. The
      // second value is the icon window, and 0 means none.
      long state[2] = {IconicState, 0};
      XChangeProperty(display_, window_, wm_state, wm_state, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(state), 2);
      Atom hidden = XInternAtom(display_, "_NET_WM_STATE_HIDDEN", False);
      XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_STATE", False), XA_ATOM, 32,
                      PropModeReplace, reinterpret_cast<unsigned char*>(&hidden), 1);
      // The properties must have reached the server before another connection lists the windows.
      // Returning here is what leaves the window unmapped.
      XSync(display_, False);
      return;
    }
    XMapRaised(display_, window_);
    XEvent event;
    // Mapping takes effect later than the request. Waiting for the event means the window is
    // really on the screen before the test lists or captures it.
    do XNextEvent(display_, &event);
    while (event.type != MapNotify);
    XSync(display_, False);
  }
  ~AppWindow() {
    if (display_ == nullptr) return;
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }
  // X resource ids use at most 29 bits, so nothing is lost by the cast.
  uint32_t id() const { return static_cast<uint32_t>(window_); }

 private:
  Display* display_;
  Window window_ = 0;
};

// Held by pointer because AppWindow owns its connection: a copied object would destroy the window
// and close the display a second time.
std::unique_ptr<AppWindow> open_window(AppWindowOptions options) { return std::make_unique<AppWindow>(options); }

nlohmann::json listed() {
  auto list = list_chrome_windows();
  EXPECT_TRUE(list) << (list ? "" : list.error());
  // On failure the result is a null value of size 0, so a caller's size check stops its test.
  return list ? nlohmann::json::parse(record_text(*list)) : nlohmann::json();
}

// The picture of a capture, decoded; its answered size must be its real size.
RgbaImage picture_of(std::optional<uint32_t> id) {
  auto answer = capture_chrome_window(id);
  EXPECT_TRUE(answer) << (answer ? "" : answer.error());
  if (!answer) return {};
  auto snapshot = nlohmann::json::parse(answer->text);
  std::string url = snapshot["dataUrl"];
  const std::string prefix = "data:image/jpeg;base64,";
  EXPECT_EQ(url.rfind(prefix, 0), 0u);
  // Only what follows the prefix is base64; the prefix itself would not decode.
  auto jpeg = base64_decode(url.substr(prefix.size()));
  auto image = decode_image(*jpeg, ImageFormat::jpeg);
  EXPECT_TRUE(image);
  EXPECT_EQ(snapshot["width"], image->width);
  EXPECT_EQ(snapshot["height"], image->height);
  return *image;
}

// Takes the pixel in row height / 2 and column width / 2, at four bytes a pixel. The rounding
// turns 254 into (254 + 8) / 17 * 17 = 255 and 5 into 0, so plain test colours compare exactly.
uint32_t centre_colour(const RgbaImage& image) {
  const uint8_t* p = image.pixels.data() + (size_t(image.height / 2) * image.width + image.width / 2) * 4;
  // JPEG moves colours a little: round each channel to a multiple of 0x11.
  auto near = [](uint8_t v) { return uint32_t((v + 8) / 0x11 * 0x11); };
  return near(p[0]) << 16 | near(p[1]) << 8 | near(p[2]);
}

class ChromeWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp skips the test body, so the Xlib calls there are not reached
    // without a display.
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "scripts/test runs these under Xvfb";
    ::setenv("PATH", path_.path().c_str(), 1);
  }
  TempDir path_;
};

TEST(WindowNames, DesktopNamesFromTheWindowClass) {
  // Dashes and underscores both become spaces and the first letter of each word is raised:
  // "firefox_esr" gives "Firefox Esr".
  EXPECT_EQ(app_name_from_wm_class("Google-chrome"), "Google Chrome");
  EXPECT_EQ(app_name_from_wm_class("Chromium"), "Chromium");
  EXPECT_EQ(app_name_from_wm_class("firefox_esr"), "Firefox Esr");
  EXPECT_EQ(app_name_from_wm_class(""), "");
}

TEST_F(ChromeWindows, OnlyVisibleLargeEnoughChromeWindowsAreListedLargestFirst) {
  // One pixel narrower than the next window, which is exactly at the limit: 299 by 200 is left out
  // and 300 by 200 is listed.
  auto small = open_window({"Google-chrome", "small", 299, 200});
  auto least = open_window({"Google-chrome", "least", 300, 200});
  auto other = open_window({"Firefox-esr", "other", 900, 700});
  // Larger than each window that is listed and still absent from the result: the class Chromium
  // does not count here, just Google-chrome.
  auto chromium = open_window({"Chromium", "chromium", 900, 700});
  auto hidden = open_window({"Google-chrome", "hidden", 1000, 800, 0x336699, true});
  auto big = open_window({"Google-chrome", "big", 800, 600});
  // The twins have the same area, 200000 pixels, in different shapes, so size cannot order them.
  // The windows are also opened in another order than the one expected.
  auto twin_a = open_window({"Google-chrome", "twin", 500, 400});
  auto twin_b = open_window({"Google-chrome", "twin", 400, 500});
  auto list = listed();
  ASSERT_EQ(list.size(), 4u) << list;
  // This json type sorts its members by name on both sides, so the comparison checks values but
  // not order; the raw text is checked for that at the end.
  EXPECT_EQ(list[0].dump(), nlohmann::json({{"id", big->id()}, {"title", "big"}, {"width", 800}, {"height", 600},
                                            {"tabs", nlohmann::json::array()}})
                                .dump());
  // Equal areas are ordered by id. The ids come from separate connections and need not follow the
  // order of opening, so the smaller is worked out here.
  EXPECT_EQ(list[1]["id"], std::min(twin_a->id(), twin_b->id()));
  EXPECT_EQ(list[2]["id"], std::max(twin_a->id(), twin_b->id()));
  EXPECT_EQ(list[3]["title"], "least");
  // Members in the record's order.
  EXPECT_EQ(record_text(*list_chrome_windows()).rfind(R"([{"id":)" + std::to_string(big->id()) + R"(,"title":"big","width":800,"height":600,"tabs":[]})", 0), 0u);
}

TEST(ChromeTabs, EachBrowserWindowGoesToTheNearestXWindow) {
  // Two X windows; a frame shifts the second by a few pixels. Tabs in DevTools order.
  std::vector<ChromeDesktopWindow> windows = {{11, "Mail", {0, 0, 800, 600}, false},
                                              {22, "Docs", {900, 30, 600, 600}, false},
                                              {33, "Gone", {2000, 0, 700, 700}, true}};
  // D1 stands first although its window is second, so the rows must be grouped by place and not by
  // position in this list.
  std::vector<TabInfo> tabs = {{"D1", "Guide", "https://docs.test/", "page", {}},
                               {"M1", "Inbox", "https://mail.test/", "page", {}},
                               {"M2", "Draft", "https://mail.test/d", "page", {}},
                               {"X1", "Far", "https://far.test/", "page", {}},
                               {"H1", "Hidden", "https://hidden.test/", "page", {}},
                               {"U1", "Unplaced", "https://u.test/", "page", {}}};
  // The numbers are the browser window's id, left, top, width and height. D1 misses window 22 by 4
  // and 30 pixels and still belongs to it. X1 is too far from any window, H1 fits the minimised
  // one exactly, and U1 has no entry.
  std::map<std::string, TabWindow> placements = {{"D1", {2, 896, 0, 604, 630}},
                                                 {"M1", {1, 0, 0, 800, 600}},
                                                 {"M2", {1, 0, 0, 800, 600}},
                                                 {"X1", {3, 5000, 5000, 800, 600}},
                                                 {"H1", {4, 2000, 0, 700, 700}}};
  auto rows = tabs_by_window(windows, tabs, placements);
  // Just windows 11 and 22 get rows: the far, the hidden and the unplaced tab are dropped rather
  // than given to some other window.
  ASSERT_EQ(rows.size(), 2u);
  auto show = [](const std::vector<ChromeTabRow>& list) {
    std::string text;
    for (const auto& row : list)
      text += std::to_string(row.index) + " " + row.title + " " + row.url + (row.active ? " active" : "") + ";";
    return text;
  };
  // Indexes start at 1 within each window, and the first tab in DevTools order is the active one.
  EXPECT_EQ(show(rows[11]), "1 Inbox https://mail.test/ active;2 Draft https://mail.test/d;");
  EXPECT_EQ(show(rows[22]), "1 Guide https://docs.test/ active;");
}

// Chromium started headless with two pages: its windows have bounds but no X window,
// so a pretend Chrome window stands where its browser window says it is.
TEST_F(ChromeWindows, TabsOfARunningBrowserAreListedInTheirWindow) {
  TempDir profile;
  testing::HeadlessChromium chromium(profile.path(), "data:text/html,<title>Two</title>",
                                     {"--window-position=0,0", "--window-size=1000,700"});
  auto port = chromium.port();
  ASSERT_TRUE(port);
  ASSERT_TRUE(chromium.open_page(*port, "data:text/html,%3Ctitle%3EOne%3C/title%3E"));
  std::vector<TabInfo> tabs;
  ASSERT_TRUE(testing::wait_until([&] {
    auto listed = fetch_tabs_now(*port);
    // The last good list is kept outside the lambda, because the checks below need the ids and
    // order the wait ended with.
    if (listed) tabs = *listed;
    // Compared as sets, since either page may be in front here.
    return tabs.size() == 2 && std::set<std::string>{tabs[0].title, tabs[1].title} ==
                                   std::set<std::string>{"One", "Two"};
  }));
  // One tab is enough to learn the bounds, as both pages are expected in the same browser window.
  auto placements = tab_windows_now(*port, {tabs[0].id});
  ASSERT_TRUE(placements) << placements.error();
  ASSERT_EQ(placements->size(), 1u);
  const TabWindow& bounds = placements->begin()->second;
  // The pretend window takes exactly the reported bounds, so its distance to the browser window is
  // zero. The casts are needed because braces do not allow narrowing.
  auto window = open_window({"Google-chrome", "Browser", int(bounds.width), int(bounds.height), 0x336699, false,
                             int(bounds.left), int(bounds.top)});
  auto list = nlohmann::json::parse(record_text(*list_chrome_windows(*port)));
  ASSERT_EQ(list.size(), 1u) << list;
  auto listed_tabs = list[0]["tabs"];
  ASSERT_EQ(listed_tabs.size(), 2u) << list;
  std::set<std::string> titles = {listed_tabs[0]["title"], listed_tabs[1]["title"]};
  EXPECT_EQ(titles, (std::set<std::string>{"One", "Two"}));
  EXPECT_EQ(listed_tabs[0]["index"], 1);
  EXPECT_EQ(listed_tabs[0]["active"], true);
  EXPECT_EQ(listed_tabs[1]["active"], false);
  // The first tab of the window must be the one DevTools listed first, which is also the one
  // marked active above.
  EXPECT_EQ(listed_tabs[0]["title"], tabs[0].title);
}

TEST_F(ChromeWindows, CaptureTakesTheRequestedWindowElseTheLargest) {
  EXPECT_EQ(capture_chrome_window(std::nullopt).error(), "Chrome window not found");
  auto small = open_window({"Google-chrome", "small", 299, 200, 0xff0000});
  // A window under the size limit does not serve as the default, yet further down the same window
  // is captured when its id is given.
  EXPECT_EQ(capture_chrome_window(std::nullopt).error(), "Chrome window not found");
  // The windows lie side by side: small ends at x 299, this one covers 300 to 939, and the next
  // starts at 950.
  auto large = open_window({"Google-chrome", "large", 640, 480, 0x00ff00, false, 300, 0});
  auto other = open_window({"Xterm", "term", 900, 900, 0x0000ff, false, 950, 0});
  // With 630000 pixels against 307200 this would win on area, so its being passed over is due to
  // its minimised state.
  auto hidden = open_window({"Google-chrome", "hidden", 900, 700, 0xffffff, true});

  RgbaImage picture = picture_of(std::nullopt);
  EXPECT_EQ(picture.width, 640u);
  EXPECT_EQ(picture.height, 480u);
  EXPECT_EQ(centre_colour(picture), 0x00ff00u);
  picture = picture_of(small->id());
  EXPECT_EQ(picture.width, 299u);
  EXPECT_EQ(centre_colour(picture), 0xff0000u);
  // Minimised windows and windows of other applications are passed over.
  EXPECT_EQ(centre_colour(picture_of(hidden->id())), 0x00ff00u);
  EXPECT_EQ(centre_colour(picture_of(other->id())), 0x00ff00u);

  // Equal areas: the first in the list, the front window.
  auto front = open_window({"Google-chrome", "front", 480, 640, 0xffff00, false, 0, 420});
  // 480 by 640 and 640 by 480 are both 307200 pixels, so area cannot decide between them.
  EXPECT_EQ(centre_colour(picture_of(std::nullopt)), 0xffff00u);
}

// The window's own pixels, at its own size: not the window that covers part of it,
// nor cut where it leaves the screen.
TEST_F(ChromeWindows, CaptureShowsTheWholeWindowWhateverCoversIt) {
  // The window spans x -300 to 299 and y 100 to 499 on the screen. Its centre pixel, 300 across
  // and 200 down, is screen point (0, 300), which lies inside the cover placed next.
  auto chrome = open_window({"Google-chrome", "half off", 600, 400, 0x00ff00, false, -300, 100});
  auto cover = open_window({"Xterm", "cover", 200, 200, 0xff0000, false, 0, 200});
  RgbaImage picture = picture_of(chrome->id());
  EXPECT_EQ(picture.width, 600u);
  EXPECT_EQ(picture.height, 400u);
  EXPECT_EQ(centre_colour(picture), 0x00ff00u);  // where the cover lies over it
  // Row 200, column 10 of the picture is screen x -290, where the screen has no pixels to copy.
  // Ranges are used below because JPEG shifts the values a little.
  const uint8_t* left = picture.pixels.data() + (size_t(200) * picture.width + 10) * 4;
  EXPECT_GT(left[1], 0xe0);  // the part beyond the screen's left edge
  EXPECT_LT(left[0], 0x20);
}

// A tab is picked by position with Ctrl+<n> typed into the Chrome window of that title,
// once it holds the focus; tabs past the eighth are reached from the first.
TEST_F(ChromeWindows, ATabIsPickedWithControlAndItsNumberInItsWindow) {
  auto target = testing::TestWindow::open(100, 100, 500, 400);
  ASSERT_TRUE(target);
  Display* display = XOpenDisplay(nullptr);
  // The test window is not an AppWindow, so it is given its class and title here, over a second
  // connection, which X permits for another client's window.
  const std::string names = std::string("google-chrome") + '\0' + "Google-chrome" + '\0';
  XChangeProperty(display, target->id(), XA_WM_CLASS, XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(names.data()), int(names.size()));
  XChangeProperty(display, target->id(), XInternAtom(display, "_NET_WM_NAME", False),
                  XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>("Target"), 6);
  auto other = open_window({"Google-chrome", "Other", 600, 500, 0x336699, false, 700, 100});
  // The focus starts in a different Chrome window, so the command has to find the right one by
  // title and move the focus itself.
  XSetInputFocus(display, other->id(), RevertToPointerRoot, CurrentTime);
  // The command uses a connection of its own, so these requests must be out of this one's buffer
  // and handled first.
  XSync(display, False);

  auto keys = [&] {
    std::vector<std::pair<int, unsigned long>> seen;
    // Other events the window receives, such as those about focus, are left out; only the order of
    // keys is compared.
    for (const auto& event : target->events())
      if (event.type == KeyPress || event.type == KeyRelease) seen.emplace_back(event.type, event.keysym);
    return seen;
  };
  ASSERT_TRUE(activate_chrome_tab("Target", 3));
  ASSERT_TRUE(target->wait_for([](const auto& e) { return e.size() >= 4; }));
  // Control must enclose the digit. Released earlier, it would leave a plain 3 typed into the
  // page.
  EXPECT_EQ(keys(), (std::vector<std::pair<int, unsigned long>>{
                        {KeyPress, XK_Control_L}, {KeyPress, XK_3}, {KeyRelease, XK_3}, {KeyRelease, XK_Control_L}}));
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  EXPECT_EQ(focus, target->id());

  XSetInputFocus(display, other->id(), RevertToPointerRoot, CurrentTime);
  XSync(display, False);
  ASSERT_TRUE(activate_chrome_tab("Target", 10));
  // The first call's 4 events, then Control and 1 with a press and a release each, then nine Page
  // Down strokes with 18 events: 26 in all.
  ASSERT_TRUE(target->wait_for([](const auto& e) { return e.size() >= 4 + 2 + 2 + 18; }));
  auto after = keys();
  std::vector<unsigned long> pressed;
  // The log keeps growing over the test, so the first four key events, from the call for tab 3,
  // are skipped.
  for (size_t i = 4; i < after.size(); ++i)
    if (after[i].first == KeyPress) pressed.push_back(after[i].second);
  std::vector<unsigned long> expected = {XK_Control_L, XK_1};
  // Tab 10 is nine steps after the first. Control appears once among the pressed keys, so it is
  // held through the whole run.
  expected.insert(expected.end(), 9, XK_Page_Down);
  EXPECT_EQ(pressed, expected);

  // No window of that title: nothing is typed anywhere.
  size_t before = target->events().size();
  EXPECT_TRUE(activate_chrome_tab("Nobody", 2));
  EXPECT_EQ(target->events().size(), before);
  XCloseDisplay(display);
}

TEST_F(ChromeWindows, LargeWindowsAreScaledToEightHundredPixels) {
  auto full = open_window({"Google-chrome", "full", 1920, 1080, 0x0000ff});
  RgbaImage picture = picture_of(std::nullopt);
  // The longer side is brought to 800 and the other follows in proportion: 1080 * 800 / 1920 =
  // 450.
  EXPECT_EQ(picture.width, 800u);
  EXPECT_EQ(picture.height, 450u);
  EXPECT_EQ(centre_colour(picture), 0x0000ffu);
}

TEST(ChromePictureSize, LongerSideAtMostEightHundred) {
  using Size = std::pair<uint32_t, uint32_t>;
  EXPECT_EQ(chrome_picture_size(1920, 1080), Size(800, 450));
  // The limit applies to the height when that is longer: 1000 * 800 / 2000 = 400.
  EXPECT_EQ(chrome_picture_size(1000, 2000), Size(400, 800));
  // A side of exactly 800 is within the limit, and smaller windows, as in the last line, are not
  // enlarged.
  EXPECT_EQ(chrome_picture_size(800, 600), Size(800, 600));
  EXPECT_EQ(chrome_picture_size(2000, 1000), Size(800, 400));
  EXPECT_EQ(chrome_picture_size(640, 480), Size(640, 480));
}

}  // namespace
}  // namespace korvane
