// Text recognition through a stand-in korvane-ocr, the approximate text search, and
// the pure parts of the desktop check program. No display needed.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>

#include "app/commands.hpp"
#include "command_support.hpp"
#include "desktop/desktop_check.hpp"
#include "desktop/ocr.hpp"
#include "platform/process.hpp"
#include "session_support.hpp"
#include "util/runtime.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;

// Sets the stand-in's behaviour for one test and clears it afterwards.
class OcrHelper : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("KORVANE_OCR_BIN", testing::fixture("korvane_ocr").c_str(), 1);
    ::setenv("KORVANE_FAKE_OCR_LOG", (dir.path() / "log").c_str(), 1);
  }
  // Clears the variables that single tests set as well, so a test that stops early at a failed
  // ASSERT leaves nothing behind for the next one. Unsetting a name that was not set does no harm.
  void TearDown() override {
    for (const char* name : {"KORVANE_OCR_BIN", "KORVANE_FAKE_OCR_LOG", "KORVANE_FAKE_OCR_STDOUT",
                             "KORVANE_FAKE_OCR_STDERR", "KORVANE_FAKE_OCR_EXIT", "KORVANE_FAKE_OCR_SLEEP_MS",
                             "KORVANE_FAKE_OCR_CLOSE"})
      ::unsetenv(name);
  }
  static void answer(const std::string& stdout_text) { ::setenv("KORVANE_FAKE_OCR_STDOUT", stdout_text.c_str(), 1); }

  TempDir dir;
};

TEST_F(OcrHelper, AnswersTheFirstMemberOfTheReportAndPassesThePathAsItsOnlyArgument) {
  // Member "b" is written first, yet "a" is the answer: nlohmann::json keeps object keys sorted,
  // so "first" means first by name. The same order puts "extra" before "lines" in the dump below.
  answer(R"( {"b": {"lines": [{"text": "from b"}]}, "a": {"lines": [{"text": "from a"}], "extra": 1}} )");
  auto ocr = run_ocr_helper("-x.png");
  ASSERT_TRUE(ocr) << ocr.error();
  EXPECT_EQ(ocr->dump(), R"({"extra":1,"lines":[{"text":"from a"}]})");
  // The log holds the arguments as one JSON array per call. A single entry shows that a path
  // starting with a dash is handed over as it stands, with no option or separator before it.
  EXPECT_EQ(testing::read_file(dir.path() / "log"), "[\"-x.png\"]\n");

  // Box numbers with a fraction, or beyond 64 bits, count as 0 once read.
  answer(R"({"a": {"lines": [{"text": "a", "x": 12.0, "y": 12.5, "w": 12, "h": 18446744073709551615}]}})");
  ocr = run_ocr_helper("shot.png");
  ASSERT_TRUE(ocr) << ocr.error();
  // x was written 12.0 and so counts as 0, while w is a plain 12, giving center_x = 0 + 12 / 2 =
  // 6. h is 2^64 - 1, which fits an unsigned but not a signed 64-bit number, and becomes 0.
  EXPECT_EQ(search_ocr_lines(*ocr, "a")->dump(),
            R"({"match":{"center_x":6,"center_y":0,"h":0,"score":1.0,"text":"a","w":12,"x":0,"y":0},"query":"a"})");

  // An OcrOutput printed directly: its only member "lines" holds an array.
  answer(R"({"lines": [{"text": "ABC"}]})");
  ocr = run_ocr_helper("shot.png");
  ASSERT_TRUE(ocr) << ocr.error();
  EXPECT_EQ(ocr->dump(), R"([{"text":"ABC"}])");
  // The answer is now a bare array without a "lines" member, so the search has no lines to look at
  // and reports no match, although "ABC" stands in it.
  auto search = search_ocr_lines(*ocr, "ABC");
  EXPECT_EQ(search.error(), "'ABC' に一致するテキストが見つかりません");
}

TEST_F(OcrHelper, TheImageCommandAnswersTheReportOfThePathGiven) {
  answer(R"({"ocr": {"lines": []}})");
  auto runtime = std::make_shared<Runtime>(1, 2);
  auto app = std::make_shared<StateHandle>(std::make_shared<testing::RecordingSink>(), runtime);
  CommandDispatch dispatch(command_table());
  auto answer = testing::call_json(dispatch, app, "vision_ocr_image", R"({"path": "--help"})");
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(answer.text, R"({"lines":[]})");
  EXPECT_EQ(testing::read_file(dir.path() / "log"), "[\"--help\"]\n");
  ::setenv("KORVANE_FAKE_OCR_EXIT", "3", 1);
  ::setenv("KORVANE_FAKE_OCR_STDERR", "壊れた画像", 1);
  // The valid report from above is still set as standard output. The command fails all the same,
  // because a non-zero exit counts before the output is read, and the error carries the standard
  // error text.
  answer = testing::call_json(dispatch, app, "vision_ocr_image", R"({"path": "x.png"})");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, "korvane-ocr 異常終了: 壊れた画像");
}

TEST_F(OcrHelper, FailuresAnswerTheirTexts) {
  struct Case {
    const char* out;
    const char* err;
    // Kept as text because it travels through an environment variable.
    const char* exit;
    std::string expected;
  };
  // The first case has no output and a failing exit, and the exit is what gets reported. Its \xff
  // is not valid UTF-8 and comes back as U+FFFD, with the trailing newline kept. A report without
  // members and one that is not an object both count as empty, whereas no output at all is a parse
  // failure.
  const Case cases[] = {
      {"", "読めない画像\xff\n", "3", "korvane-ocr 異常終了: 読めない画像\xEF\xBF\xBD\n"},
      {"not json", "", "0", "OCR出力のJSON解析失敗: expected ident at line 1 column 2"},
      {"{}", "", "0", "OCR出力が空"},
      {"[1]", "", "0", "OCR出力が空"},
      {"", "", "0", "OCR出力のJSON解析失敗: EOF while parsing a value at line 1 column 0"},
  };
  // All three variables are set anew for each case, so no case inherits a setting from the one
  // before.
  for (const auto& c : cases) {
    answer(c.out);
    ::setenv("KORVANE_FAKE_OCR_STDERR", c.err, 1);
    ::setenv("KORVANE_FAKE_OCR_EXIT", c.exit, 1);
    auto ocr = run_ocr_helper("x.png");
    ASSERT_FALSE(ocr) << c.out;
    EXPECT_EQ(ocr.error(), c.expected) << c.out;
  }
}

TEST_F(OcrHelper, AProgramThatCannotStartIsNamed) {
  // A name in the test's own folder that is never created, so starting it must fail.
  std::string missing = (dir.path() / "no-such-ocr").string();
  ::setenv("KORVANE_OCR_BIN", missing.c_str(), 1);
  auto ocr = run_ocr_helper("x.png");
  ASSERT_FALSE(ocr);
  // rfind with position 0 tests for a prefix. The system's own reason follows it and is not pinned
  // down here.
  EXPECT_EQ(ocr.error().rfind("korvane-ocr 起動失敗 (" + missing + "): ", 0), 0u) << ocr.error();
  // The variable's value is answered as given, without a check that such a file exists.
  EXPECT_EQ(ocr_program_path(), missing);
  ::unsetenv("KORVANE_OCR_BIN");
  // The test programs lie beside the korvane-ocr that the build makes.
  EXPECT_EQ(ocr_program_path(), std::string(KORVANE_BINARY_DIR) + "/korvane-ocr");
}

TEST_F(OcrHelper, AProgramThatDoesNotAnswerInTimeIsKilled) {
  ::setenv("KORVANE_FAKE_OCR_SLEEP_MS", "30000", 1);
  auto started = std::chrono::steady_clock::now();
  auto ocr = run_ocr_helper("x.png", OcrSettings{300ms});
  ASSERT_FALSE(ocr);
  EXPECT_EQ(ocr.error(), "korvane-ocr 応答なし: 0.3 秒以内に終わらないため打ち切りました");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_EQ(OcrSettings{}.time_limit, 60s);

  // One that closes its output first is held to the limit as well.
  ::setenv("KORVANE_FAKE_OCR_CLOSE", "1", 1);
  // The clock is restarted so that the second run gets its own 10 s. The sleep is still set: the
  // end of the output must not be taken for the end of the program, or the wait for its exit would
  // last the full 30 s.
  started = std::chrono::steady_clock::now();
  ocr = run_ocr_helper("x.png", OcrSettings{300ms});
  ::unsetenv("KORVANE_FAKE_OCR_CLOSE");
  ASSERT_FALSE(ocr);
  EXPECT_EQ(ocr.error(), "korvane-ocr 応答なし: 0.3 秒以内に終わらないため打ち切りました");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

// Wraps the entries in the shape that search_ocr_lines reads: an object whose "lines" member is an
// array.
nlohmann::json lines(std::vector<nlohmann::json> entries) {
  nlohmann::json ocr;
  ocr["lines"] = std::move(entries);
  return ocr;
}

// A PNG that declares its size in the header and holds no picture: enough for a
// decoder to size its buffers by.
std::string png_declaring(uint32_t width, uint32_t height) {
  // PNG stores its integers with the highest byte first. Shifting gives that order whatever the
  // byte order of the machine.
  auto be32 = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  auto chunk = [&](const std::string& type, const std::string& data) {
    // The checksum covers the type and the data together, but the length written in front counts
    // the data alone. That is why the two are joined here while the size is taken from data.
    std::string body = type + data;
    uLong crc = ::crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    return be32(static_cast<uint32_t>(data.size())) + body + be32(static_cast<uint32_t>(crc));
  };
  // The explicit length is needed because the literal contains zero bytes, at which a string built
  // from a plain pointer would end. The same goes for the IDAT data below.
  std::string header = be32(width) + be32(height) + std::string("\x08\x02\x00\x00\x00", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) +
         chunk("IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) + chunk("IEND", "");
}

// The real program refuses what it must not start on, at once and before recognition.
TEST(OcrProgram, RefusesSpecialFilesAndOversizedImages) {
  TempDir dir;
  auto fifo = dir.path() / "fifo.png";
  // Nobody ever writes to this FIFO, so an ordinary open for reading would block. The program has
  // to find out the file type without waiting for a writer.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto huge = dir.path() / "huge.png";
  testing::write_file(huge, png_declaring(30000, 30000));
  auto wide = dir.path() / "wide.png";
  // This is 400,000 pixels, far fewer than a normal screen, so a limit on the pixel count alone
  // would let it pass. The 30000x30000 image above has 900 million.
  testing::write_file(wide, png_declaring(40000, 10));
  struct Case {
    fs::path path;
    std::string error;
  } cases[] = {
      {fifo, "画像を読み込めません: " + fifo.string() + " (not a regular file)\n"},
      {"/dev/zero", "画像を読み込めません: /dev/zero (not a regular file)\n"},
      {huge, "画像が大きすぎます: " + huge.string() + " (30000x30000)\n"},
      {wide, "画像が大きすぎます: " + wide.string() + " (40000x10)\n"},
  };
  for (const auto& c : cases) {
    ChildLaunch launch;
    launch.program = std::string(KORVANE_BINARY_DIR) + "/korvane-ocr";
    launch.args = {c.path.string()};
    launch.env = Environment::current();
    // A program that hangs on the FIFO or reads /dev/zero without end is reported as timed_out
    // after 20 s instead of stalling the tests.
    auto run = run_child(std::move(launch), 20s);
    ASSERT_TRUE(run) << run.error();
    EXPECT_FALSE(run->timed_out) << c.path;
    EXPECT_EQ(run->exit_code, 1u) << c.path;
    EXPECT_EQ(run->err, c.error);
  }
}

TEST(TextSearch, PicksTheBestLineByApproximateSubstringDistance) {
  struct Case {
    const char* name;
    nlohmann::json ocr;
    std::string query;
    std::string expected;  // the dump of the answer, or the error text
  };
  // For the query 保存 the first line contains it whole, while 保仔 differs in one of two characters.
  // The better line wins although it is much longer.
  const nlohmann::json save_lines = lines({{{"text", "ファイルを保存する"}, {"x", 100}, {"y", 40}, {"w", 180}, {"h", 20}},
                                           {{"text", "保仔"}, {"x", 1}, {"y", 1}, {"w", 1}, {"h", 1}}});
  // The expected scores follow 1 - distance / query length: OKAY against OK is 1 - 2/4 = 0.5,
  // against OKAX 1 - 1/4 = 0.75. For abc against ABC it is 1 - 3/3 = 0, which counts as no match.
  // Centres are x + w / 2 in whole numbers, so 100 + 180 / 2 = 190 and a width of -3 gives -1.
  const Case cases[] = {
      {"exact inside a longer line", save_lines, "保存",
       R"({"match":{"center_x":190,"center_y":50,"h":20,"score":1.0,"text":"ファイルを保存する","w":180,"x":100,"y":40},"query":"保存"})"},
      {"full-width letters normalise", lines({{{"text", "ABC"}}}), "ＡＢＣ",
       R"({"match":{"center_x":0,"center_y":0,"h":0,"score":1.0,"text":"ABC","w":0,"x":0,"y":0},"query":"ＡＢＣ"})"},
      {"case counts", lines({{{"text", "ABC"}}}), "abc", "'abc' に一致するテキストが見つかりません"},
      {"longer query than the line", lines({{{"text", "OK"}}}), "OKAY",
       R"({"match":{"center_x":0,"center_y":0,"h":0,"score":0.5,"text":"OK","w":0,"x":0,"y":0},"query":"OKAY"})"},
      {"equal scores keep the earlier line", lines({{{"text", "OKAX"}, {"x", 1}}, {{"text", "OKAZ"}, {"x", 2}}}),
       "OKAY",
       R"({"match":{"center_x":1,"center_y":0,"h":0,"score":0.75,"text":"OKAX","w":0,"x":1,"y":0},"query":"OKAY"})"},
      {"a line without text is never chosen", lines({{{"x", 5}}}), "a", "'a' に一致するテキストが見つかりません"},
      {"no lines", nlohmann::json::object(), "a", "'a' に一致するテキストが見つかりません"},
      {"lines not an array", nlohmann::json{{"lines", "abc"}}, "a", "'a' に一致するテキストが見つかりません"},
      {"empty query", save_lines, "", "query が空"},
      {"boxes written with a fraction count as 0",
       lines({{{"text", "a"}, {"x", 12.0}, {"y", 12.5}, {"w", 13}, {"h", 9223372036854775808ull}}}), "a",
       R"({"match":{"center_x":6,"center_y":0,"h":0,"score":1.0,"text":"a","w":13,"x":0,"y":0},"query":"a"})"},
      {"negative halves cut toward zero", lines({{{"text", "a"}, {"x", 0}, {"y", 0}, {"w", -3}, {"h", 3}}}), "a",
       R"({"match":{"center_x":-1,"center_y":1,"h":3,"score":1.0,"text":"a","w":-3,"x":0,"y":0},"query":"a"})"},
  };
  for (const auto& c : cases) {
    auto found = search_ocr_lines(c.ocr, c.query);
    EXPECT_EQ(found ? found->dump() : found.error(), c.expected) << c.name;
  }
}

TEST(TextSearch, DistanceIsTheLeastEditsToAnyStretchOfTheLine) {
  EXPECT_EQ(approximate_substring_distance(U"保存", U"ファイルを保存する"), 0u);
  EXPECT_EQ(approximate_substring_distance(U"保存", U"保仔"), 1u);
  EXPECT_EQ(approximate_substring_distance(U"OKAY", U"OK"), 2u);
  EXPECT_EQ(approximate_substring_distance(U"abc", U""), 3u);
  // The best stretch is "sittin": k becomes s and e becomes i, two edits. The g and the text
  // around it cost nothing; against the whole word the distance would be 3.
  EXPECT_EQ(approximate_substring_distance(U"kitten", U"xx sitting xx"), 2u);
  // The half-width ｶ and its separate voicing mark become the single character ガ, so text in
  // either form compares equal.
  EXPECT_EQ(nfkc_scalars("ＡＢＣ ｶﾞ"), U"ABC ガ");
}

TEST(TextSearch, ClickPositionsDivideByTheScaleRoundingHalvesAway) {
  EXPECT_EQ(logical_coordinate(190, 2.0), 95);
  EXPECT_EQ(logical_coordinate(50, 2.0), 25);
  // 5 / 2.0 is 2.5 and goes to 3; the negative twin below goes to -3, not -2.
  EXPECT_EQ(logical_coordinate(5, 2.0), 3);
  EXPECT_EQ(logical_coordinate(-5, 2.0), -3);
  EXPECT_EQ(logical_coordinate(100, 1.25), 80);
  // Dividing by 0.5 doubles the value, which no longer fits in 64 bits. The result stays at the
  // limit instead of wrapping round.
  EXPECT_EQ(logical_coordinate(INT64_MAX, 0.5), INT64_MAX);
  EXPECT_EQ(logical_coordinate(INT64_MIN, 0.5), INT64_MIN);
}

TEST(DesktopCheck, ArgumentsChooseTheInputChecksAndTheQuery) {
  struct Case {
    std::vector<std::string> args;
    bool act;
    std::optional<std::string> query;
  };
  // The query is the first argument that does not begin with two dashes. So "-x" and "-" are
  // queries, while "--" is passed over like "--verbose" and does not end the options. An empty
  // argument is a query too, distinct from none given.
  const Case cases[] = {
      {{}, false, std::nullopt},
      {{"--act", "--act"}, true, std::nullopt},
      {{"保存", "--act"}, true, "保存"},
      {{"-x", "later"}, false, "-x"},
      {{"--", "--verbose", "q"}, false, "q"},
      {{"-", "q"}, false, "-"},
      {{""}, false, ""},
  };
  for (const auto& c : cases) {
    auto options = parse_desktop_check_args(c.args);
    EXPECT_EQ(options.act, c.act) << ::testing::PrintToString(c.args);
    EXPECT_EQ(options.query, c.query) << ::testing::PrintToString(c.args);
  }
}

TEST(DesktopCheck, ReportLinesSummariseRecognitionResults) {
  auto many = nlohmann::json::array();
  // Entry 3 has no text. It still counts in line_count, but the sample skips it and goes on to l9
  // to reach its eight texts.
  for (int i = 1; i <= 20; ++i)
    many.push_back(i == 3 ? nlohmann::json{{"x", 0}} : nlohmann::json{{"text", "l" + std::to_string(i)}});
  EXPECT_EQ(check_report_line("screen_ocr", nlohmann::json{{"lines", many}, {"scale", 1.25}, {"width", 10}}),
            R"(✅ screen_ocr: {"height":null,"line_count":20,"sample":["l1","l2","l4","l5","l6","l7","l8","l9"],"scale":1.25,"width":10})");
  EXPECT_EQ(check_report_line("screenshot", nlohmann::json{{"width", 2}, {"path", "/t/v.png"}, {"scale", 1.0}, {"height", 1}}),
            R"(✅ screenshot: {"height":1,"path":"/t/v.png","scale":1.0,"width":2})");
  EXPECT_EQ(check_report_line("screen_ocr", Result<nlohmann::json>(fail("OCR出力が空"))), "❌ screen_ocr: OCR出力が空");
  EXPECT_EQ(find_check_label("a\"b\nc\\"), R"(screen_find_text("a\"b\nc\\"))");
  EXPECT_EQ(preview_verdict(1'999'999), "OK(回避成功)");
  // The limit itself already counts as too large: 1,999,999 passes and 2,000,000 does not.
  EXPECT_EQ(preview_verdict(2'000'000), "NG(まだ超過)");
}

}  // namespace
}  // namespace korvane
