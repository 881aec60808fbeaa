// Text recognition on a real X server (Xvfb, given by scripts/test): the screen
// functions with a stand-in OCR program, the real korvane-ocr reading a window of
// Japanese and English text, and the vistrel check program run whole.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <sstream>

#include "app/commands.hpp"
#include "command_support.hpp"
#include "desktop/desktop_check.hpp"
#include "desktop/ocr.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "session_support.hpp"
#include "util/runtime.hpp"
// Last: Xlib's macros would rename names above.
#include <X11/Xft/Xft.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#undef Status

namespace korvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;

// A window of black text on white that holds the keyboard focus: fixed lines, then the
// characters typed into it; the Delete key clears what was typed. Keys pressed with
// Control or Super type nothing, as in an editor where ctrl+a selects.
class TextWindow {
 public:
  // The position is in root window coordinates, so the tests can compare click positions with it
  // directly.
  static constexpr int left = 100, top = 100, width = 1000, height = 400, line_height = 56;

  // Without a display the constructor returns before anything else is made, and no thread runs.
  // The destructor recognises this state by the null display_, and ready() answers false.
  explicit TextWindow(std::vector<std::string> lines) : lines_(std::move(lines)) {
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) return;
    int screen = DefaultScreen(display_);
    XSetWindowAttributes attributes{};
    // Window managers leave an override-redirect window alone, so it appears exactly at left and
    // top, without a frame.
    attributes.override_redirect = True;
    attributes.background_pixel = WhitePixel(display_, screen);
    // StructureNotifyMask is what delivers MapNotify. Without it the wait loop in this constructor
    // would never end.
    attributes.event_mask = KeyPressMask | ExposureMask | StructureNotifyMask;
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), left, top, width, height, 0, CopyFromParent,
                            InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask,
                            &attributes);
    font_ = XftFontOpenName(display_, screen, "Noto Sans CJK JP:pixelsize=36");
    draw_ = XftDrawCreate(display_, window_, DefaultVisual(display_, screen), DefaultColormap(display_, screen));
    XftColorAllocName(display_, DefaultVisual(display_, screen), DefaultColormap(display_, screen), "black", &ink_);
    XMapRaised(display_, window_);
    XEvent event;
    // XSetInputFocus is an error for a window that is not yet viewable, so the focus has to wait
    // for MapNotify. Other events read meanwhile are dropped, which is harmless as paint() is
    // called below anyway.
    do XNextEvent(display_, &event);
    while (event.type != MapNotify);
    XSetInputFocus(display_, window_, RevertToPointerRoot, CurrentTime);
    paint();
    // The counter starts at 0, so the descriptor is not readable until the destructor writes to
    // it. EFD_CLOEXEC keeps it out of the programs the tests start.
    stop_ = ::eventfd(0, EFD_CLOEXEC);
    // Started last: from here until the destructor has joined it, this thread alone makes Xlib
    // calls on display_, so the connection needs no lock.
    reader_ = std::thread([this] { read_events(); });
  }
  // Wakes the reader, waits for it, and then frees what it was using. The display is closed last
  // because the font, the drawing and the window belong to it.
  ~TextWindow() {
    if (display_ == nullptr) return;
    // An eventfd takes writes of eight bytes; a non-zero value makes it readable and ends the poll
    // in read_events().
    uint64_t one = 1;
    (void)::write(stop_, &one, sizeof one);
    reader_.join();
    ::close(stop_);
    XftDrawDestroy(draw_);
    XftFontClose(display_, font_);
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }
  bool ready() const { return display_ != nullptr && font_ != nullptr; }
  // Answers a copy made under the lock, as the reader thread may change the text at the same
  // moment.
  std::string typed() {
    std::lock_guard lock(typed_lock_);
    return typed_;
  }
  // The root position of the middle of fixed line `index`.
  int line_middle_y(size_t index) const { return top + 20 + int(index) * line_height + line_height / 2; }

 private:
  // Redraws the whole window, with the typed text on the line after the fixed ones. It takes
  // typed_lock_ through typed(), so a caller must not hold that lock.
  void paint() {
    XClearWindow(display_, window_);
    auto lines = lines_;
    lines.push_back(typed());
    for (size_t i = 0; i < lines.size(); ++i)
      XftDrawStringUtf8(draw_, &ink_, font_, 40, 20 + int(i) * line_height + font_->ascent,
                        reinterpret_cast<const FcChar8*>(lines[i].data()), int(lines[i].size()));
    // Sends the requests and waits until the server has handled them, so a screenshot taken once
    // the constructor returns finds the text drawn.
    XSync(display_, False);
  }

  void read_events() {
    for (;;) {
      // Xlib may already have moved events from the socket into its own queue, where poll() cannot
      // see them. The queue is therefore emptied before each wait.
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        // Exposes come in series whose count runs down to 0. As paint() redraws everything, the
        // last one is enough.
        if (event.type == Expose && event.xexpose.count == 0) paint();
        if (event.type == KeyPress) key(event.xkey);
      }
      // Waits without a time limit for either X traffic or the stop signal, so an idle window uses
      // no processor time and still ends promptly.
      pollfd ready[2] = {{ConnectionNumber(display_), POLLIN, 0}, {stop_, POLLIN, 0}};
      ::poll(ready, 2, -1);
      if (ready[1].revents != 0) return;
    }
  }

  void key(XKeyEvent& event) {
    char text[16] = {};
    KeySym symbol = 0;
    int length = XLookupString(&event, text, sizeof text, &symbol, nullptr);
    {
      // The inner block releases the lock before paint() is called. paint() locks the same mutex
      // again, and std::mutex cannot be locked twice by one thread.
      std::lock_guard lock(typed_lock_);
      // Tested before the modifiers, so Delete clears the text even while Control or Super is
      // held.
      if (symbol == XK_Delete) {
        typed_.clear();
      } else if ((event.state & (Mod4Mask | ControlMask)) == 0 && length == 1 && text[0] >= ' ') {
        // Reached for a single character from the space upward; keys such as Return, which yield a
        // control character, add nothing.
        typed_ += text[0];
      }
    }
    paint();
  }

  Display* display_ = nullptr;
  Window window_ = 0;
  XftFont* font_ = nullptr;
  XftDraw* draw_ = nullptr;
  XftColor ink_{};
  std::vector<std::string> lines_;
  std::mutex typed_lock_;  // guards typed_
  std::string typed_;
  int stop_ = -1;
  // Has to be joined before it is destroyed, since destroying a running std::thread ends the
  // program.
  std::thread reader_;
};

// Each test gets its own temporary folder and a stand-in OCR program unless it asks
// for the real one.
class OcrX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    KORVANE_NEED_DISPLAY(std::getenv("DISPLAY") != nullptr);
    ::setenv("TMPDIR", dir.path().c_str(), 1);
  }
  // The environment outlives the fixture. With KORVANE_OCR_BIN gone, the next test gets the built
  // korvane-ocr unless it calls use_stand_in().
  void TearDown() override {
    ::unsetenv("KORVANE_OCR_BIN");
    ::unsetenv("KORVANE_FAKE_OCR_STDOUT");
    ::unsetenv("TMPDIR");
  }
  // May be called again within a test: the new report replaces the old one for the calls that
  // follow.
  static void use_stand_in(const std::string& report) {
    ::setenv("KORVANE_OCR_BIN", testing::fixture("korvane_ocr").c_str(), 1);
    ::setenv("KORVANE_FAKE_OCR_STDOUT", report.c_str(), 1);
  }
  // Files of the folder, sorted.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename());
    // A directory is listed in no fixed order, so the names are sorted to compare with a fixed
    // list.
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir dir;
};

TEST_F(OcrX11, ScreenFunctionsCaptureIntoTheirOwnFilesAndAddImageAndScale) {
  use_stand_in(R"({"r": {"lines": [{"text": "ファイルを保存する", "x": 100, "y": 40, "w": 180, "h": 21}], "n": 1}})");
  // The surplus slashes are deliberate: the paths answered must still have a single one before the
  // file name.
  std::string tmp = dir.path().string() + "//";
  auto ocr = screen_ocr(tmp);
  ASSERT_TRUE(ocr) << ocr.error();
  std::string ocr_path = dir.path().string() + "/korvane_screen_ocr.png";
  EXPECT_EQ((*ocr)["image"], ocr_path);
  EXPECT_EQ((*ocr)["scale"], 1.0);
  // A member of the report that the screen functions do not know stays beside the added "image"
  // and "scale".
  EXPECT_EQ((*ocr)["n"], 1);

  auto found = screen_find_text(tmp, "保存");
  ASSERT_TRUE(found) << found.error();
  // The centre is 100 + 180 / 2 = 190 and 40 + 21 / 2 = 50, the half being cut off. At scale 1.0
  // the click position equals the centre.
  EXPECT_EQ(found->dump(),
            R"({"image":")" + dir.path().string() +
                R"(/korvane_screen_find.png","match":{"center_x":190,"center_y":50,"click_x":190,"click_y":50,"h":21,"score":1.0,"text":"ファイルを保存する","w":180,"x":100,"y":40},"query":"保存","scale":1.0})");
  // Only the fixed names remain, each a whole private screenshot.
  EXPECT_EQ(files(), (std::vector<std::string>{"korvane_screen_find.png", "korvane_screen_ocr.png"}));
  // Read and write for the owner and nothing for others, as a screenshot can show private things.
  // The mask drops the bits that are not permissions.
  EXPECT_EQ(fs::status(ocr_path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // The query is examined after the capture and the recognition.
  fs::remove(dir.path() / "korvane_screen_find.png");
  EXPECT_EQ(screen_find_text(tmp, "").error(), "query が空");
  EXPECT_TRUE(fs::exists(dir.path() / "korvane_screen_find.png"));

  // A report that is an array is answered unchanged.
  use_stand_in(R"({"lines": [{"text": "x"}]})");
  // An array has no named members, so there is nowhere to put "image" and "scale".
  EXPECT_EQ(screen_ocr(tmp)->dump(), R"([{"text":"x"}])");
}

TEST_F(OcrX11, ConcurrentSearchesEachReadTheirOwnPicture) {
  // The stand-in logs the path it was given; every call must get a file of its own.
  use_stand_in(R"({"r": {"lines": [{"text": "abc"}]}})");
  ::setenv("KORVANE_FAKE_OCR_LOG", (dir.path() / "log.txt").c_str(), 1);
  std::vector<std::future<bool>> calls;
  // std::launch::async gives each call its own thread. With the default policy the calls could run
  // one after another inside get() and never overlap.
  for (int i = 0; i < 4; ++i)
    calls.push_back(std::async(std::launch::async, [&] { return bool(screen_find_text(dir.path().string(), "abc")); }));
  for (auto& call : calls) EXPECT_TRUE(call.get());
  ::unsetenv("KORVANE_FAKE_OCR_LOG");
  std::istringstream log(testing::read_file(dir.path() / "log.txt"));
  std::set<std::string> paths;
  // Each line is the argument array of one call, with the path first. The set folds equal paths,
  // so a size of 4 means that no two calls shared a picture.
  for (std::string line; std::getline(log, line);) paths.insert(nlohmann::json::parse(line)[0].get<std::string>());
  EXPECT_EQ(paths.size(), 4u);
  // Recognition read the picture under another name than the fixed one, which a concurrent call
  // could replace.
  for (const auto& path : paths) EXPECT_NE(path, dir.path().string() + "/korvane_screen_find.png");
}

TEST_F(OcrX11, TheRealOcrProgramFindsJapaneseAndEnglishTextInAWindow) {
  TextWindow window({"ファイルを保存する", "Open the settings"});
  ASSERT_TRUE(window.ready());
  auto runtime = std::make_shared<Runtime>(1, 4);
  auto app = std::make_shared<StateHandle>(std::make_shared<testing::RecordingSink>(), runtime);
  CommandDispatch dispatch(command_table());
  struct Case {
    std::string query;
    std::string text;
    size_t line;
  };
  for (const Case& c : {Case{"保存", "ファイルを保存する", 0}, Case{"settings", "Open the settings", 1}}) {
    testing::AnswerLog log;
    auto call = testing::json_call("vision_find_text", nlohmann::json{{"query", c.query}}.dump(), log);
    ASSERT_TRUE(dispatch.dispatch_command(call, app));
    // The answer comes later, so the test waits for it. 100 s is longer than the helper's default
    // limit of 60 s, so a recognition that takes too long shows up as an error text and not as a
    // missing answer.
    auto answers = log.wait_for(1, 100s);
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_TRUE(answers[0].ok) << answers[0].text;
    auto match = nlohmann::json::parse(answers[0].text)["match"];
    EXPECT_EQ(match["text"], c.text) << answers[0].text;
    EXPECT_EQ(match["score"], 1.0);
    int x = match["click_x"], y = match["click_y"];
    EXPECT_GT(x, TextWindow::left);
    EXPECT_LT(x, TextWindow::left + TextWindow::width);
    EXPECT_NEAR(y, window.line_middle_y(c.line), TextWindow::line_height / 2) << answers[0].text;
  }
}

// Runs vistrel with the real OCR program and answers its lines.
std::vector<std::string> run_vistrel(const std::vector<std::string>& args, const fs::path& tmp,
                                     const fs::path& osascript_log, int* status) {
  ChildLaunch launch;
  launch.program = std::string(KORVANE_BINARY_DIR) + "/vistrel";
  launch.args = args;
  launch.cwd = ".";
  launch.env = Environment::current();
  // A setting inherited from the test process would choose another OCR program; without it the
  // built one beside vistrel is used.
  launch.env.remove("KORVANE_OCR_BIN");
  launch.env.set("TMPDIR", tmp.string());
  // The fixture folder comes first, so its programs are found before installed ones of the same
  // name.
  launch.env.set("PATH", std::string(KORVANE_FIXTURE_DIR) + ":" + launch.env.get("PATH").value_or(""));
  launch.env.set("KORVANE_FAKE_OSASCRIPT_LOG", osascript_log.string());
  auto run = run_child(launch, 110s);
  EXPECT_TRUE(run);
  // ASSERT macros cannot be used in a function that returns a value, so the failure is recorded
  // above and the function leaves here, with *status untouched.
  if (!run) return {};
  EXPECT_EQ(run->err, "");
  *status = int(run->exit_code);
  std::vector<std::string> lines;
  std::istringstream out(run->out);
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  // getline gives the same lines whether or not the last one is ended, so the final newline is
  // checked by itself.
  EXPECT_EQ(run->out.back(), '\n');
  return lines;
}

bool starts_with(const std::string& text, std::string_view start) { return text.rfind(start, 0) == 0; }

TEST_F(OcrX11, VistrelWithoutArgumentsPrintsTenLines) {
  // Starts at a value other than success, so a run that never set it cannot pass the check below.
  int status = -1;
  auto lines = run_vistrel({}, dir.path(), dir.path() / "osascript.log", &status);
  EXPECT_EQ(status, 0);
  // An ASSERT, because the lines are indexed below and a shorter list would be read past its end.
  ASSERT_EQ(lines.size(), 10u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "── vistrel ──");
  EXPECT_EQ(lines[1], "tmp_dir = " + dir.path().string());
  EXPECT_EQ(lines[2], "権限: screen_recording=true accessibility=true");
  // The size is written out, so the X server must offer a 1920x1080 screen.
  EXPECT_EQ(lines[3], R"(✅ screenshot: {"height":1080,"path":")" + dir.path().string() +
                          R"(/vistrel.png","scale":1.0,"width":1920})");
  EXPECT_TRUE(starts_with(lines[4], R"(✅ screen_ocr: {"height":1080,"line_count":)")) << lines[4];
  // Both outcomes are accepted here, since the result depends on whether the clipboard holds an
  // image.
  EXPECT_TRUE(starts_with(lines[5], "⚠️ clipboard_image_to: ") || starts_with(lines[5], "✅ clipboard_image_to: "))
      << lines[5];
  EXPECT_TRUE(starts_with(lines[6], "✅ preview_data_url: ")) << lines[6];
  EXPECT_TRUE(lines[6].ends_with(" bytes / 2MB制限 OK(回避成功)")) << lines[6];
  EXPECT_EQ(lines[7], "(find query 未指定: screen_find_text はスキップ)");
  EXPECT_TRUE(starts_with(lines[8], R"(✅ cursor_location: {"x":)")) << lines[8];
  EXPECT_EQ(lines[9], "(--act 未指定: 入力系テストはスキップ)");
  EXPECT_TRUE(fs::exists(dir.path() / "vistrel.png"));
  EXPECT_TRUE(fs::exists(dir.path() / "korvane_screen_ocr.png"));
  EXPECT_FALSE(fs::exists(dir.path() / "osascript.log"));
}

// The input checks type into vistrel's own window: the window that held the focus
// before gets nothing, and no osascript is started.
TEST_F(OcrX11, VistrelActTypesIntoItsOwnWindowOnly) {
  // The constructor takes the keyboard focus, so this is the window that held it before vistrel
  // starts. Its text also gives the query 保存 something to find.
  TextWindow window({"ファイルを保存する"});
  ASSERT_TRUE(window.ready());
  int status = -1;
  // The query stands between two --act arguments, so neither order nor repetition may matter.
  auto lines = run_vistrel({"--act", "保存", "--act"}, dir.path(), dir.path() / "osascript.log", &status);
  EXPECT_EQ(status, 0);
  auto all = ::testing::PrintToString(lines);
  // The ten lines of the plain run come first, with the search result in place of the skip note at
  // 7 and an empty line at 9. Ten lines about the input checks follow.
  ASSERT_EQ(lines.size(), 20u) << all;
  EXPECT_TRUE(starts_with(lines[7], R"(✅ screen_find_text("保存"): {"image":")")) << lines[7];
  EXPECT_NE(lines[7].find(R"("text":"ファイルを保存する")"), std::string::npos) << lines[7];
  EXPECT_EQ(lines[9], "");
  EXPECT_EQ(lines[10], "── 入力系テスト(--act): 実際に撃つ ──");
  EXPECT_EQ(lines[11], R"(✅ move_mouse→(320,300): 着地 {"x":320,"y":300})");
  EXPECT_EQ(lines[12], "… TextEdit を実験台として起動");
  EXPECT_EQ(lines[13], "✅ type_text: 画面上に「korvane probe 1234」を確認(OCR一致)");
  EXPECT_TRUE(starts_with(lines[14], "✅ click: 入力テキスト位置(")) << all;
  EXPECT_TRUE(starts_with(lines[15], "✅ double_click(")) << all;
  EXPECT_EQ(lines[16], "✅ select_text(drag): 範囲選択");
  EXPECT_EQ(lines[17], "✅ scroll(0,-3)");
  EXPECT_EQ(lines[18], "✅ key_combo cmd+a→delete: 本文クリア確認(OCRで1234消滅)");
  EXPECT_EQ(lines[19], "… TextEdit を保存せず終了(片付け完了)");
  EXPECT_EQ(window.typed(), "");
  EXPECT_FALSE(fs::exists(dir.path() / "osascript.log"));
}

TEST(VistrelLabels, InvisibleCharactersAreEscaped) {
  EXPECT_EQ(find_check_label("a\"b\\\n\t"), R"(screen_find_text("a\"b\\\n\t"))");
  // Escapes give the code point in lowercase hex without leading zeros. The combining accent and
  // the wide space U+3000 are escaped, while the plain space and the Japanese letters stay as they
  // are.
  EXPECT_EQ(find_check_label("x\u00ADy\u200Bz\u2028w\uFEFFe\u0301 \u3000保存"),
            R"(screen_find_text("x\u{ad}y\u{200b}z\u{2028}w\u{feff}e\u{301} \u{3000}保存"))");
  // The last two bytes are the UTF-8 form of U+0085, so the label shows one code point and not two
  // bytes.
  EXPECT_EQ(find_check_label(std::string("\x01\xC2\x85", 3)), R"(screen_find_text("\u{1}\u{85}"))");
}

}  // namespace
}  // namespace korvane
