// The desktop automation against a real X server (Xvfb, given by scripts/test): the
// screenshot's pixels, input as a test window receives it, the scale factor, the
// clipboard image and region selection, and keys never left held.

#include <gtest/gtest.h>

#include <set>

#include <cstdlib>
#include <filesystem>
#include <future>

#include "app/commands.hpp"
#include "app/window_commands.hpp"
#include "command_support.hpp"
#include "desktop/capture.hpp"
#include "image/image.hpp"
#include "desktop/input.hpp"
#include "desktop/matching.hpp"
#include "desktop/permissions.hpp"
#include "desktop/templates.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/x11/screen.hpp"
#include "desktop_pictures.hpp"
#include "session_support.hpp"
#include "util/runtime.hpp"
// Last: Xlib's macros would rename names above.
#include "x_test_window.hpp"
#undef Status

namespace korvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;
using testing::TestWindow;
using testing::XEventRecord;

// Runs a program and answers its standard output, or "exit N" when it fails.
std::string run(const std::vector<std::string>& argv, const std::string& input = {}) {
  // Input and output go through files, not pipes: once the child has exited the output is simply
  // read back, even if a background process it left behind, as xclip does, still has it open.
  TempDir dir;
  fs::path in = dir.path() / "in", out = dir.path() / "out";
  testing::write_file(in, input);
  Fd in_fd(::open(in.c_str(), O_RDONLY | O_CLOEXEC));
  Fd out_fd(::open(out.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  ChildLaunch launch;
  launch.program = *find_on_path(argv[0]);
  launch.args.assign(argv.begin() + 1, argv.end());
  launch.cwd = ".";
  launch.env = Environment::current();
  launch.stdin_fd = in_fd.get();
  launch.stdout_fd = out_fd.get();
  auto child = start_child(launch);
  if (!child) return "start: " + child.error();
  auto code = wait_child(*child);
  if (!code || *code != 0) return "exit " + std::to_string(code ? *code : 999);
  return testing::read_file(out);
}

// Every key of the core keyboard, as the server holds them now.
std::string held_keys() {
  // Asks the server over a connection of its own, so the answer does not depend on what the code
  // under test believes it holds. An empty string means nothing is held, which is what callers
  // compare with.
  Display* display = XOpenDisplay(nullptr);
  char keys[32] = {};
  XQueryKeymap(display, keys);
  Window root, child;
  int rx, ry, wx, wy;
  unsigned mask = 0;
  XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rx, &ry, &wx, &wy, &mask);
  XCloseDisplay(display);
  std::string held;
  // XQueryKeymap gives one bit per keycode, eight to a byte from the lowest bit up: keycode 37 is
  // bit 5 of keys[4].
  for (int code = 0; code < 256; ++code)
    if (keys[code / 8] & (1 << (code % 8))) held += " key " + std::to_string(code);
  if (mask & (Button1Mask | Button2Mask | Button3Mask)) held += " button mask " + std::to_string(mask);
  return held;
}

// Flattens the server's table of keysyms, `per` entries for each keycode from min to max, into one
// vector so that two readings can be compared whole. With keycodes 8 to 255 and 7 keysyms each it
// has 248 * 7 = 1736 entries.
std::vector<unsigned long> keyboard_map() {
  Display* display = XOpenDisplay(nullptr);
  int min = 0, max = 0, per = 0;
  XDisplayKeycodes(display, &min, &max);
  KeySym* symbols = XGetKeyboardMapping(display, static_cast<KeyCode>(min), max - min + 1, &per);
  std::vector<unsigned long> map(symbols, symbols + (max - min + 1) * per);
  XFree(symbols);
  XCloseDisplay(display);
  return map;
}

// Puts `xclip` arguments on offer and waits until it owns the clipboard, so that an
// earlier test's owner no longer answers.
void offer_on_clipboard(std::vector<std::string> xclip_args) {
  auto owner = [] {
    Display* display = XOpenDisplay(nullptr);
    Window window = XGetSelectionOwner(display, XInternAtom(display, "CLIPBOARD", False));
    XCloseDisplay(display);
    return window;
  };
  // Taken before xclip starts, so that a change of owner can be told from the window left by an
  // earlier offer. The wait below ends only with an owner that is neither None nor this one.
  Window before = owner();
  xclip_args.insert(xclip_args.begin(), {"xclip", "-selection", "clipboard"});
  ASSERT_EQ(run(xclip_args), "");
  ASSERT_TRUE(testing::wait_until([&] { Window now = owner(); return now != None && now != before; }));
}

std::vector<XEventRecord> of_type(const std::vector<XEventRecord>& events, int type) {
  std::vector<XEventRecord> out;
  for (const auto& event : events)
    if (event.type == type) out.push_back(event);
  return out;
}

// Packs red, green and blue as 0xRRGGBB and drops alpha, so 255, 128, 0 becomes 0xff8000; the test
// window's colours are compared in this form.
uint32_t rgb_at(const RgbaImage& image, uint32_t x, uint32_t y) {
  const uint8_t* p = image.pixel(x, y);
  return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
}

// Gives each test an empty folder and a window of 400 by 300 at (40, 30), which covers x 40 to 439
// and y 30 to 329; the coordinates in the tests are screen positions chosen against that area. The
// server is shared between tests, so the resource database is saved before and put back after.
class DesktopX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    window = TestWindow::open(40, 30, 400, 300);
    KORVANE_NEED_DISPLAY(window);
    saved_resources = run({"xrdb", "-query"});
  }
  void TearDown() override {
    // -load replaces the whole database, so an Xft.dpi merged by a test goes away; -merge would
    // leave it for the next test. gtest calls TearDown even after a failed or skipped SetUp, hence
    // the null check.
    if (window) (void)run({"xrdb", "-load"}, saved_resources);
  }

  // The next input session sees an empty event list.
  void fresh() {
    window->clear();
  }

  std::unique_ptr<TestWindow> window;
  std::string saved_resources;
  TempDir dir;
};

TEST_F(DesktopX11, ScreenshotHoldsTheWindowsPixels) {
  std::string path = (dir.path() / "korvane_screenshot.png").string();
  auto info = screenshot(path);
  ASSERT_TRUE(info) << info.error();
  auto image = read_image_file(path);
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(*info, (nlohmann::json{{"height", image->height}, {"path", path}, {"scale", 1.0},
                                   {"width", image->width}}));
  EXPECT_EQ(info->dump().find("\"height\""), 1u) << "members in key order";
  for (auto [x, y] : {std::pair{41, 31}, {439, 31}, {41, 329}, {439, 329}, {200, 150}})
    EXPECT_EQ(rgb_at(*image, x, y), window->colour_at(x, y)) << x << "," << y;

  EXPECT_TRUE(probe_screen_capture());
  EXPECT_EQ(vision_permissions(), (nlohmann::json{{"accessibility", true}, {"screen_recording", true}}));

  std::string text_path = (dir.path() / "shot.txt").string();
  auto wrong = screenshot(text_path);
  EXPECT_EQ(wrong.error(), "保存失敗 " + text_path + ": the image format \"txt\" is not supported");
  EXPECT_FALSE(fs::exists(text_path));
}

TEST_F(DesktopX11, WithoutADisplayCaptureAndInputSaySo) {
  // DISPLAY is changed in the child only; set here, it would send the later tests to a server that
  // is not there.
  std::string out = testing::run_in_child([&] {
    ::setenv("DISPLAY", ":9999", 1);
    auto shot = screenshot((dir.path() / "s.png").string());
    auto moved = move_mouse(1, 2);
    return shot.error() + "|" + moved.error() + "|" + vision_permissions().dump();
  });
  EXPECT_EQ(out, "monitors: cannot open display \":9999\"|"
                 "XTest初期化失敗(アクセシビリティ権限?): cannot open display \":9999\"|"
                 R"({"accessibility":true,"screen_recording":false})");
}

TEST_F(DesktopX11, ClicksMovesAndWheelLandWhereAsked) {
  auto moved = move_mouse(123, 45);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(*moved, (nlohmann::json{{"ok", true}, {"x", 123}, {"y", 45}}));
  // xdotool reads the pointer on its own.
  EXPECT_EQ(run({"xdotool", "getmouselocation", "--shell"}).substr(0, 12), "X=123\nY=45\nS");
  // Far off the screen is its edge, not a position wrapped round by X's 16 bits.
  ASSERT_TRUE(move_mouse(66000, 7));
  // Cut to 16 bits, 66000 would become 66000 - 65536 = 464; the answer is clamped to 1919, the
  // last column of a screen 1920 wide.
  EXPECT_EQ(run({"xdotool", "getmouselocation", "--shell"}).substr(0, 11), "X=1919\nY=7\n");

  fresh();
  // Button names are matched with their letter case: "Right" arrives as button 1, as the first
  // expected entry says, while "right" below arrives as 3. The answer echoes the name as given.
  auto clicked = click(100, 200, "Right");
  ASSERT_TRUE(clicked) << clicked.error();
  EXPECT_EQ(*clicked, (nlohmann::json{{"button", "Right"}, {"ok", true}, {"x", 100}, {"y", 200}}));
  ASSERT_TRUE(double_click(110, 210));
  ASSERT_TRUE(click(120, 220, "middle"));
  ASSERT_TRUE(click(130, 230, "right"));
  // Events arrive some time after the call returns, so the test waits for the last kind sent. Five
  // releases are one click, two of the double click and two more clicks; with them every press is
  // in too.
  ASSERT_TRUE(window->wait_for([](const auto& e) { return of_type(e, ButtonRelease).size() == 5; }));
  auto presses = of_type(window->events(), ButtonPress);
  ASSERT_EQ(presses.size(), 5u);
  const std::tuple<unsigned, int, int> expected[] = {{1, 100, 200}, {1, 110, 210}, {1, 110, 210}, {2, 120, 220}, {3, 130, 230}};
  for (size_t i = 0; i < presses.size(); ++i)
    EXPECT_EQ(std::tuple(presses[i].button, presses[i].x, presses[i].y), expected[i]) << i;

  fresh();
  // The horizontal amount comes first: 2 is two clicks of button 7, to the right, and -1 is one
  // click of button 4, up. The 0, 0 that follows succeeds and adds no click, so three releases are
  // the total.
  ASSERT_EQ(*scroll(200, 100, 2, -1), (nlohmann::json{{"ok", true}}));
  ASSERT_TRUE(scroll(200, 100, 0, 0));
  ASSERT_TRUE(window->wait_for([](const auto& e) { return of_type(e, ButtonRelease).size() == 3; }));
  std::vector<unsigned> wheel;
  for (const auto& press : of_type(window->events(), ButtonPress)) wheel.push_back(press.button);
  EXPECT_EQ(wheel, (std::vector<unsigned>{7, 7, 4}));

  // Each notch is a click, so a huge amount is capped.
  fresh();
  InputSettings capped;
  capped.max_wheel_notches = 30;
  ASSERT_TRUE(scroll(200, 100, 0, 1'000'000, capped));
  ASSERT_TRUE(window->wait_for([](const auto& e) { return of_type(e, ButtonRelease).size() == 30; }));
  EXPECT_EQ(of_type(window->events(), ButtonPress).back().button, 5u);
}

TEST_F(DesktopX11, DragVisitsEveryStepWithTheButtonHeld) {
  fresh();
  // 100 pixels in 8 steps are 12.5 each, and halves round up: 62.5 gives 63, 87.5 gives 88. The
  // last step lands on the target itself, before the release.
  auto dragged = drag(50, 60, 150, 60, "left");
  ASSERT_TRUE(dragged) << dragged.error();
  EXPECT_EQ(*dragged, (nlohmann::json{{"from", {50, 60}}, {"ok", true}, {"steps", 8}, {"to", {150, 60}}}));
  ASSERT_TRUE(window->wait_for([](const auto& e) { return !of_type(e, ButtonRelease).empty(); }));
  auto events = window->events();
  auto press = of_type(events, ButtonPress), release = of_type(events, ButtonRelease);
  ASSERT_EQ(press.size(), 1u);
  EXPECT_EQ(std::pair(press[0].x, press[0].y), std::pair(50, 60));
  EXPECT_EQ(std::pair(release[0].x, release[0].y), std::pair(150, 60));
  std::vector<int> held_path;
  // The state of an X event is the one just before it, so the move to the starting point, made
  // before the press, lacks Button1Mask and is left out.
  for (const auto& motion : of_type(events, MotionNotify))
    if (motion.state & Button1Mask) held_path.push_back(motion.x);
  EXPECT_EQ(held_path, (std::vector<int>{63, 75, 88, 100, 113, 125, 138, 150}));
  EXPECT_EQ(held_keys(), "");
}

TEST_F(DesktopX11, KeyCombinationsPressInOrderAndReleaseInReverse) {
  fresh();
  auto pressed = key_combo("ctrl+shift+t");
  ASSERT_TRUE(pressed) << pressed.error();
  EXPECT_EQ(*pressed, (nlohmann::json{{"combo", "ctrl+shift+t"}, {"ok", true}}));
  ASSERT_TRUE(window->wait_for([](const auto& e) { return of_type(e, KeyRelease).size() == 3; }));
  std::vector<std::pair<int, unsigned long>> keys;
  for (const auto& event : window->events())
    if (event.type == KeyPress || event.type == KeyRelease) keys.emplace_back(event.type, event.keysym);
  EXPECT_EQ(keys, (std::vector<std::pair<int, unsigned long>>{{KeyPress, XK_Control_L}, {KeyPress, XK_Shift_L},
                                                               {KeyPress, XK_T}, {KeyRelease, XK_T},
                                                               {KeyRelease, XK_Shift_L}, {KeyRelease, XK_Control_L}}));
  // Event state excludes the key being pressed, so both bits here prove that Control and Shift
  // were down before T.
  EXPECT_EQ(of_type(window->events(), KeyPress)[2].state & (ShiftMask | ControlMask), ShiftMask | ControlMask);

  // The command key of the agents' shortcuts is Control here; Super keeps its own names.
  fresh();
  // Spaces and letter case in the names do not matter, and the A of "Cmd + A" brings no Shift: it
  // arrives as XK_a.
  for (auto combo : {" Enter ", "Cmd + A", "command+c", "super+d", "WIN+e", "meta+f"})
    ASSERT_TRUE(key_combo(combo)) << combo;
  ASSERT_TRUE(window->wait_for([](const auto& e) { return of_type(e, KeyRelease).size() == 11; }));
  std::vector<unsigned long> presses;
  for (const auto& event : of_type(window->events(), KeyPress)) presses.push_back(event.keysym);
  EXPECT_EQ(presses, (std::vector<unsigned long>{XK_Return, XK_Control_L, XK_a, XK_Control_L, XK_c, XK_Super_L,
                                                 XK_d, XK_Super_L, XK_e, XK_Super_L, XK_f}));
}

TEST_F(DesktopX11, ACombinationThatFailsLeavesNothingHeld) {
  // Several cases put the bad part after good modifiers, where something could stay pressed.
  // "ctrl+" has an empty key name and "+a" an empty modifier name, so their messages end after the
  // colon.
  const std::pair<const char*, const char*> cases[] = {
      {"ctrl+shift+f5", "未知のキー: f5"},
      {"ctrl+", "未知のキー: "},
      {"alt+é", "キー 'é' はキーコードに変換できない (文字入力は type_text を使う)"},
      {"ctrl+(", "キー '(' はキーコードに変換できない (文字入力は type_text を使う)"},
      {"shift+hyper+a", "未知の修飾キー: hyper"},
      {"+a", "未知の修飾キー: "},
  };
  for (auto [combo, error] : cases) {
    auto pressed = key_combo(combo);
    ASSERT_FALSE(pressed) << combo;
    EXPECT_EQ(pressed.error(), error);
    EXPECT_EQ(held_keys(), "") << combo;
  }
}

TEST_F(DesktopX11, AConnectionLetsGoOfWhatItHoldsWhenItEnds) {
  {
    // The inner scope ends the connection: nothing below releases the button or the keys, so what
    // held_keys sees afterwards is the work of the destructor.
    auto input = XTestInput::open();
    ASSERT_TRUE(input) << input.error();
    ASSERT_TRUE((*input)->move_to(200, 200));
    ASSERT_TRUE((*input)->button(1, true));
    ASSERT_TRUE((*input)->press_key(XK_Control_L));
    ASSERT_TRUE((*input)->press_key(XK_A));  // with an added Shift
    // Without this check the empty answer after the scope would prove nothing.
    EXPECT_NE(held_keys(), "");
  }
  EXPECT_EQ(held_keys(), "");
}

TEST_F(DesktopX11, TypedTextArrivesCharacterByCharacterAndTheKeyboardMapIsRestored) {
  // Characters without a key are typed by giving spare keycodes new keysyms for a while, so the
  // map is compared before and after.
  auto before = keyboard_map();
  fresh();
  auto typed = type_text("日本語");
  ASSERT_TRUE(typed) << typed.error();
  EXPECT_EQ(*typed, (nlohmann::json{{"ok", true}, {"typed", 3}}));
  ASSERT_TRUE(type_text("aZ!é\r\n"));
  // Three characters and five more, with \r\n as a single Return, make eight; releases of Shift
  // for Z and ! come on top, hence "at least".
  ASSERT_TRUE(window->wait_for([](const auto& e) { return of_type(e, KeyRelease).size() >= 8; }));
  std::vector<unsigned long> presses;
  for (const auto& event : of_type(window->events(), KeyPress))
    if (event.keysym != XK_Shift_L) presses.push_back(event.keysym);
  // A character without an older keysym has 0x1000000 plus its code point, so U+65E5 is 0x10065e5;
  // é has a Latin-1 keysym of its own.
  EXPECT_EQ(presses, (std::vector<unsigned long>{0x10065e5, 0x100672c, 0x1008a9e, XK_a, XK_Z, XK_exclam,
                                                 XK_eacute, XK_Return}));
  EXPECT_EQ(keyboard_map(), before);
  EXPECT_EQ(held_keys(), "");

  // More characters without a key than there are spare keycodes.
  fresh();
  std::string many;
  std::vector<unsigned long> expected;
  for (char32_t c = 0x4e00; c < 0x4e00 + 60; ++c) {
    many += {char(0xe0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3f)), char(0x80 | (c & 0x3f))};
    expected.push_back(0x1000000 | c);
  }
  ASSERT_TRUE(type_text(many));
  ASSERT_TRUE(window->wait_for([](const auto& e) { return of_type(e, KeyRelease).size() >= 60; }));
  std::vector<unsigned long> arrived;
  for (const auto& event : of_type(window->events(), KeyPress))
    if (event.keysym != XK_Shift_L) arrived.push_back(event.keysym);
  EXPECT_EQ(arrived, expected);
  EXPECT_EQ(keyboard_map(), before);
}

TEST_F(DesktopX11, ScaleFromXftDpiAppliesToCaptureAndInput) {
  // 144 dots per inch over the usual 96 is a scale of 1.5. run reports a failed program as text
  // beginning with "exit", and rfind from 0 answers 0 only for that prefix.
  ASSERT_NE(run({"xrdb", "-merge"}, "Xft.dpi: 144\n").rfind("exit", 0), 0u);
  auto info = screenshot((dir.path() / "s.png").string());
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ((*info)["scale"], 1.5);
  fresh();
  ASSERT_TRUE(click(100, 100, "left"));
  ASSERT_TRUE(window->wait_for([](const auto& e) { return !of_type(e, ButtonPress).empty(); }));
  auto press = of_type(window->events(), ButtonPress)[0];
  EXPECT_EQ(std::pair(press.x, press.y), std::pair(150, 150));
}

TEST_F(DesktopX11, ClipboardImageIsWrittenAndMeasured) {
  std::string path = (dir.path() / "clip.png").string();
  const std::string no_image = "クリップボードに画像がありません(先に画面の範囲をクリップボードにコピー)";
  // Nothing on offer, then only text.
  offer_on_clipboard({"-i", "-loops", "1", "/dev/null"});
  ClipboardLimits quick;
  quick.answer_time = 2s;
  auto text_only = clipboard_image_to(path, quick);
  EXPECT_EQ(text_only.error(), no_image);

  // A noisy picture is larger than one request, so it arrives in parts.
  RgbaImage noise{700, 500, {}};
  uint32_t seed = 1;
  // The fixed seed gives the same bytes in every run, 198 first. Each is taken from bits 16 to 23,
  // as the low bits of such a generator repeat quickly, and noise keeps PNG from shrinking the
  // 1,400,000 bytes below the 1 MiB checked next.
  for (size_t i = 0; i < size_t(700) * 500 * 4; ++i) noise.pixels.push_back(uint8_t((seed = seed * 1103515245 + 12345) >> 16));
  std::string source = (dir.path() / "source.png").string();
  ASSERT_TRUE(write_image_file(source, noise));
  ASSERT_GT(fs::file_size(source), size_t(1) << 20);
  offer_on_clipboard({"-t", "image/png", "-i", source});
  auto size = clipboard_image_to(path, quick);
  ASSERT_TRUE(size) << size.error();
  EXPECT_EQ(*size, (std::pair<uint32_t, uint32_t>{700, 500}));
  EXPECT_EQ(testing::read_file(path), testing::read_file(source));
}

// A paste reads the clipboard over a connection of its own that stops at the limit: the
// text within it arrives, a larger one (sent in parts) is refused with a message.
TEST_F(DesktopX11, PastedTextIsReadUpToTheLimitAndRefusedBeyond) {
  // This local hides the fixture's test window. Its callback answers false without calling the
  // function it is given, so the reads below work without a native window.
  auto window = native_window_control([](const std::function<void(NativeWindow&)>&) { return false; });
  struct Case {
    size_t size;
    bool refused;
  } cases[] = {{5, false}, {max_paste_bytes, false}, {max_paste_bytes + 1, true}};
  for (const auto& c : cases) {
    std::string source = (dir.path() / "paste.txt").string();
    testing::write_file(source, std::string(c.size, 'a'));
    offer_on_clipboard({"-t", "UTF8_STRING", "-i", source});
    auto text = window->read_clipboard_text(TextSelection::clipboard);
    if (c.refused) {
      ASSERT_FALSE(text.has_value()) << c.size;
      EXPECT_EQ(text.error(), "クリップボードのテキストが大きすぎるため貼り付けません (16MB まで)");
    } else {
      ASSERT_TRUE(text.has_value()) << c.size << ": " << text.error();
      ASSERT_TRUE(text->has_value()) << c.size;
      EXPECT_EQ((*text)->size(), c.size);
    }
  }
}

TEST_F(DesktopX11, RegionSelectionCapturesTheDraggedRectangleOrCancels) {
  // Tells whether another client holds the pointer, by trying to grab it: AlreadyGrabbed means
  // that the selection is waiting for the mouse. A grab that succeeds is given back at once, or
  // the probe itself would shut the selection out.
  auto grabbed_by_someone = [] {
    Display* display = XOpenDisplay(nullptr);
    int status = XGrabPointer(display, DefaultRootWindow(display), False, 0, GrabModeAsync, GrabModeAsync,
                              None, None, CurrentTime);
    if (status == GrabSuccess) XUngrabPointer(display, CurrentTime);
    XCloseDisplay(display);
    return status == AlreadyGrabbed;
  };
  // capture_interactive returns only when the selection is over, so it runs on another thread
  // while this one plays the user.
  auto selection = std::async(std::launch::async, [] { return capture_interactive(); });
  ASSERT_TRUE(testing::wait_until(grabbed_by_someone));
  // The drag goes out to (100, 60) and back to (60, 50) before the release. Only the end counts:
  // from (20, 10) that is 40 by 40, not the 80 by 50 it covered on the way.
  ASSERT_EQ(run({"xdotool", "mousemove", "20", "10", "mousedown", "1", "mousemove", "100", "60", "mousemove", "60",
                 "50", "mouseup", "1"}),
            "");
  auto info = selection.get();
  ASSERT_TRUE(info) << info.error();
  std::string path = (system_temp_dir() / "korvane_vision_capture.png").string();
  EXPECT_EQ(*info, (nlohmann::json{{"height", 40}, {"path", path}, {"width", 40}}));
  auto image = read_image_file(path);
  ASSERT_TRUE(image);
  // The last pixel of the picture, 39 from the corner at (20, 10), is (59, 49) on the screen,
  // inside the window.
  EXPECT_EQ(rgb_at(*image, 39, 39), window->colour_at(59, 49));

  // Escape leaves no file behind, even the earlier one.
  auto cancelled = std::async(std::launch::async, [] { return capture_interactive(); });
  ASSERT_TRUE(testing::wait_until(grabbed_by_someone));
  ASSERT_EQ(run({"xdotool", "key", "Escape"}), "");
  EXPECT_EQ(cancelled.get().error(), "キャンセルされました");
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(DesktopX11, VisionCommandsAnswerThroughTheCommandTable) {
  auto runtime = std::make_shared<Runtime>(1, 4);
  auto app = std::make_shared<StateHandle>(std::make_shared<testing::RecordingSink>(), runtime);
  CommandDispatch dispatch(command_table());
  EXPECT_EQ(testing::call_json(dispatch, app, "vision_permissions").text,
            R"({"accessibility":true,"screen_recording":true})");
  EXPECT_EQ(testing::call_json(dispatch, app, "vision_request_screen_recording").text, "true");
  auto privacy = testing::call_json(dispatch, app, "vision_open_privacy", R"({"pane":"screen_recording"})");
  EXPECT_FALSE(privacy.ok);
  EXPECT_EQ(privacy.text.rfind("設定を開けませんでした: ", 0), 0u) << privacy.text;

  std::string source = (dir.path() / "wide.png").string();
  RgbaImage wide{2000, 10, std::vector<uint8_t>(2000 * 10 * 4, 200)};
  ASSERT_TRUE(write_image_file(source, wide));
  offer_on_clipboard({"-t", "image/png", "-i", source});
  CommandAnswer answer = testing::call_json(dispatch, app, "vision_read_clipboard");
  ASSERT_TRUE(answer.ok) << answer.text;
  auto record = nlohmann::json::parse(answer.text);
  EXPECT_EQ(record["path"], temp_dir_text() + "/korvane_vision_clip.png");
  EXPECT_EQ(record["width"], 2000);
  EXPECT_EQ(record["height"], 10);
  EXPECT_EQ(record["preview"].get<std::string>().rfind("data:image/jpeg;base64,", 0), 0u);
}

TEST_F(DesktopX11, ALearnedRegionOfTheScreenIsFoundAgain) {
  // A home of its own keeps regions learned elsewhere out of the search, so the list near the end
  // holds exactly the two learned here.
  testing::use_home_folder(dir.path());
  fs::path work = dir.path() / "tmp";
  fs::create_directories(work);
  // Around the window's centre, where its four colours meet: nowhere else on the screen.
  auto learned = screen_learn(work.string() + "//", "corner", 220, 160, 60, 40);
  ASSERT_TRUE(learned) << learned.error();
  EXPECT_EQ((*learned)["w"], 60);
  EXPECT_EQ((*learned)["h"], 40);
  auto found = screen_find_learned(work.string(), "corner");
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ((*found)["x"], 220);
  EXPECT_EQ((*found)["y"], 160);
  EXPECT_EQ((*found)["click_x"], 250);
  EXPECT_EQ((*found)["click_y"], 180);
  EXPECT_EQ((*found)["scale"], 1.0);
  EXPECT_EQ((*found)["hits"], 1);
  EXPECT_NEAR((*found)["score"].get<double>(), 1.0, 1e-9);

  // At 150 %, rectangles and click points are logical pixels.
  ASSERT_NE(run({"xrdb", "-merge"}, "Xft.dpi: 144\n").rfind("exit", 0), 0u);
  // At 1.5 the logical rectangle 150, 110, 40, 20 becomes 225, 165, 60, 30 on the screen. It still
  // contains (240, 180), where the colours meet, so there is one place to find.
  auto scaled = screen_learn(work.string(), "scaled", 150, 110, 40, 20);
  ASSERT_TRUE(scaled) << scaled.error();
  EXPECT_EQ((*scaled)["w"], 60);
  EXPECT_EQ((*scaled)["h"], 30);
  auto runtime = std::make_shared<Runtime>(1, 4);
  auto app = std::make_shared<StateHandle>(std::make_shared<testing::RecordingSink>(), runtime);
  CommandDispatch dispatch(command_table());
  CommandAnswer answer = testing::call_json(dispatch, app, "vision_find_learned", R"({"name":"scaled"})");
  ASSERT_TRUE(answer.ok) << answer.text;
  auto record = nlohmann::json::parse(answer.text);
  // x and y are pixels of the screenshot, while the click points are divided by the scale so that
  // they can be passed on to click, which multiplies again.
  EXPECT_EQ(record["x"], 225);
  EXPECT_EQ(record["y"], 165);
  EXPECT_EQ(record["click_x"], 170);  // 255 / 1.5
  EXPECT_EQ(record["click_y"], 120);  // 180 / 1.5
  EXPECT_EQ(record["scale"], 1.5);
  EXPECT_EQ(nlohmann::json::parse(testing::call_json(dispatch, app, "vision_list_learned").text).size(), 2u);
  // Each call's screenshot was its own; what stays is the last one under its fixed name.
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(work)) left.insert(entry.path().filename());
  EXPECT_EQ(left, (std::set<std::string>{"korvane_screen_find.png", "korvane_screen_learn.png"}));
}

// Screenshots run on several threads at once, each on a connection of its own, opened
// and closed while the others use theirs: a shared record freed under another thread's
// feet corrupts the heap, which shows as a crash here or in a later test.
TEST(X11Connections, ManyThreadsOpenUseAndCloseTheirOwnAtOnce) {
  KORVANE_NEED_DISPLAY(std::getenv("DISPLAY") != nullptr);
  std::vector<std::future<std::string>> threads;
  // Errors come back as text, and an empty string means success, so the comparison is made on the
  // main thread.
  for (int t = 0; t < 8; ++t)
    threads.push_back(std::async(std::launch::async, [] {
      for (int round = 0; round < 40; ++round) {
        // Declared inside the round, so the connection closes at its end: 8 threads by 40 rounds
        // make 320 openings, mixed with the others' use.
        auto display = X11Display::open();
        if (!display) return display.error();
        auto monitors = list_monitors(**display);
        if (!monitors) return monitors.error();
        auto picture = capture_area(**display, {0, 0, 16, 16});
        if (!picture) return picture.error();
      }
      return std::string();
    }));
  for (auto& thread : threads) EXPECT_EQ(thread.get(), "");
}

}  // namespace
}  // namespace korvane
