// The learned template library without a display: library.json's exact bytes, what
// reading accepts and refuses, learning, renaming and deleting, and changes from many
// threads at once.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "image/image.hpp"
#include "desktop/templates.hpp"
#include "desktop_pictures.hpp"
#include "support.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A picture whose every pixel differs from its neighbours.
RgbaImage pattern(uint32_t width, uint32_t height) {
  // The channels wrap modulo 256, so the picture needs no size limit. Pixel (1, 2) is (13, 2, 91,
  // 255). A crop taken one column or row off therefore holds different bytes and fails a pixel
  // comparison.
  RgbaImage image{width, height, {}};
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      image.pixels.insert(image.pixels.end(), {uint8_t(x * 7 + y * 3), uint8_t(x * y), uint8_t(x + 90), 255});
  return image;
}

// Each test gets a home folder of its own (tests run one per process).
class TemplateLibrary : public ::testing::Test {
 protected:
  // The home folder is switched first because the library's folder is derived from it. A failed
  // ASSERT here keeps the test body from running.
  void SetUp() override {
    testing::use_home_folder(home.path());
    image_path = (home.path() / "source.png").string();
    ASSERT_TRUE(write_image_file(image_path, pattern(100, 60)));
  }
  fs::path library_file() const { return templates_dir() / "library.json"; }
  // Folds both outcomes into one string: a success is the answer's JSON, which begins with `{"`,
  // and a failure is "error " plus the message. Tests that only need to know whether learning
  // worked compare the first two characters. The 10x5 rectangle at (1, 2) lies well inside the
  // 100x60 source.
  std::string learn(const std::string& name) {
    auto learned = save_learned_template(name, image_path, 1, 2, 10, 5);
    return learned ? learned->dump() : "error " + learned.error();
  }

  TempDir home;
  std::string image_path;
};

TEST_F(TemplateLibrary, LearnWritesTheLibraryInItsExactForm) {
  EXPECT_EQ(templates_dir(), home.path() / ".config" / "korvane" / "desktop-templates");
  std::string file = (templates_dir() / "ok.png").string();
  EXPECT_EQ(learn("ok"), nlohmann::json({{"file", file}, {"h", 5}, {"learned", "ok"}, {"w", 10}}).dump());
  // Compared as text because parsing would hide the member order, the two-space indent and the
  // absence of a final newline. The members are not alphabetical here, unlike in the answer above,
  // whose keys the JSON type sorts.
  EXPECT_EQ(testing::read_file(library_file()),
            "{\n  \"items\": {\n    \"ok\": {\n      \"name\": \"ok\",\n      \"file\": \"" + file +
                "\",\n      \"w\": 10,\n      \"h\": 5,\n      \"hits\": 0,\n      \"last_center\": null,\n"
                "      \"last_score\": null\n    }\n  }\n}");
  auto stored = read_image_file(file);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->width, 10u);
  // Decoded pixels are compared rather than the bytes of the PNG, so the test does not depend on
  // how the encoder compresses.
  EXPECT_EQ(stored->pixels, crop_image(pattern(100, 60), 1, 2, 10, 5).pixels);

  // A found entry, a second name in byte order, and the empty library.
  Library library = load_template_library();
  // These are the largest values of their types. A detour through double would turn
  // 9223372036854775807 into 9223372036854775808, and 0.1 has to come out in its short form.
  library.items["ok"].hits = 4294967295u;
  library.items["ok"].last_center = std::array<int64_t, 2>{-3, 9223372036854775807};
  library.items["ok"].last_score = 0.1;
  // Added last but written first, since 'A' (65) sorts before 'o' (111). It also shows that a
  // score may stand without a centre, and that a whole score keeps its ".0".
  library.items["Ab"] = TemplateMeta{"Ab", "/t/Ab.png", 1, 2, 3, std::nullopt, 1.0};
  EXPECT_EQ(template_library_text(library),
            "{\n  \"items\": {\n    \"Ab\": {\n      \"name\": \"Ab\",\n      \"file\": \"/t/Ab.png\",\n"
            "      \"w\": 1,\n      \"h\": 2,\n      \"hits\": 3,\n      \"last_center\": null,\n"
            "      \"last_score\": 1.0\n    },\n    \"ok\": {\n      \"name\": \"ok\",\n      \"file\": \"" +
                file +
                "\",\n      \"w\": 10,\n      \"h\": 5,\n      \"hits\": 4294967295,\n      \"last_center\": [\n"
                "        -3,\n        9223372036854775807\n      ],\n      \"last_score\": 0.1\n    }\n  }\n}");
  // JSON has no NaN, so the score is written as null. The text searched for includes the closing
  // braces of the whole document, so it can only match the last entry, "ok".
  library.items["ok"].last_score = std::nan("");
  EXPECT_NE(template_library_text(library).find("\"last_score\": null\n    }\n  }\n}"), std::string::npos);
  EXPECT_EQ(template_library_text(Library{}), "{\n  \"items\": {}\n}");
  // What is written reads back the same.
  auto again = parse_template_library(template_library_text(library));
  ASSERT_TRUE(again) << again.error();
  // The score is left out of the round trip, because the NaN set above went out as null. The
  // centre and the hits still carry their extreme values.
  EXPECT_EQ(again->items["ok"].last_center, library.items["ok"].last_center);
  EXPECT_EQ(again->items["ok"].hits, 4294967295u);
}

TEST_F(TemplateLibrary, ReadingAcceptsExtrasAndRefusesTheWholeFileOnAnyFault) {
  // Builds a library with one entry, "a", that lacks only the hits. Extra members are appended as
  // raw text and must bring their own leading comma. One case cuts off the first brace with
  // substr(1) to put a top-level member in front.
  auto entry = [](const std::string& members) {
    return "{\"items\": {\"a\": {\"name\": \"a\", \"file\": \"/a.png\", \"w\": 1, \"h\": 2" + members + "}}}";
  };
  struct Case {
    std::string text;
    bool readable;
  };
  const Case cases[] = {
      {entry(", \"hits\": 0"), true},
      {entry(", \"hits\": 0, \"extra\": [1, {}], \"last_center\": null, \"last_score\": null") +
           " \t\r\n",
       true},
      {"{\"version\": 2, " + entry(", \"hits\": 0").substr(1), true},
      {entry(", \"hits\": 4294967295, \"last_center\": [-9223372036854775808, 5], \"last_score\": 1"), true},
      {"{}", true},
      {entry(""), false},                                                  // no hits
      {entry(", \"hits\": 0, \"hits\": 1"), false},                        // a member twice
      {"{\"items\": {}, \"items\": {}}", false},                           // the top member twice
      {"{\"items\": {\"a\": {\"name\": \"a\", \"file\": \"/a.png\", \"w\": 1, \"h\": 2, \"hits\": 0}, "
       "\"a\": {\"name\": \"a\", \"file\": \"/a.png\", \"w\": 1, \"h\": 2, \"hits\": 0}}}",
       false},                                                             // a name twice
      {entry(", \"hits\": -1"), false},
      {entry(", \"hits\": 4294967296"), false},
      {entry(", \"hits\": 1.0"), false},
      {entry(", \"hits\": \"1\""), false},
      {entry(", \"hits\": 0, \"last_center\": [1, 2, 3]"), false},
      {entry(", \"hits\": 0, \"last_center\": [1.5, 2]"), false},
      {entry(", \"hits\": 0, \"last_center\": [9223372036854775808, 2]"), false},
      {entry(", \"hits\": 0, \"last_score\": \"0.5\""), false},
      {entry(", \"hits\": 0") + "x", false},                              // text after the object
      {entry(", \"hits\": 0") + "{}", false},
      {"{\"items\": {\"\xff\": {}}}", false},                            // not UTF-8
      {"{\"items\": ", false},
      {"[]", false},
      {"", false},
  };
  // Each text is tried directly and through the file. Loading gives an empty library for a refused
  // file, so the count alone cannot tell refusal from "{}"; parse_template_library makes that
  // distinction. The other readable cases hold one entry.
  for (const auto& c : cases) {
    // Nothing is learned in this test, so the folder has to be made by hand. Repeating the call on
    // an existing folder does no harm.
    fs::create_directories(templates_dir());
    testing::write_file(library_file(), c.text);
    EXPECT_EQ(parse_template_library(c.text).has_value(), c.readable) << c.text;
    EXPECT_EQ(load_template_library().items.size(), c.readable && c.text != "{}" ? 1u : 0u) << c.text;
    if (!c.readable) {
      EXPECT_EQ(vision_list_learned(), nlohmann::json::object()) << c.text;
    }
  }
  // Absent statistics read as absent and are written back as null.
  auto read = parse_template_library(entry(", \"hits\": 7"));
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->items["a"].last_center);
  EXPECT_FALSE(read->items["a"].last_score);
  // Still empty: the parse above worked on a string, and library.json holds the last refused case.
  EXPECT_EQ(vision_list_learned(), nlohmann::json::object());
  testing::write_file(library_file(), entry(", \"hits\": 7, \"last_score\": 2"));
  // JSON values compare by number, so 2 and 2.0 count as equal here. The written form of scores is
  // checked on the library's text instead.
  EXPECT_EQ(vision_list_learned(),
            nlohmann::json::parse(R"({"a": {"name": "a", "file": "/a.png", "w": 1, "h": 2, "hits": 7,
                                            "last_center": null, "last_score": 2.0}})"));
}

TEST_F(TemplateLibrary, AChangeKeepsAnUnreadableLibraryAsideInsteadOfOverwritingIt) {
  fs::create_directories(templates_dir());
  // This entry has no file, size or hits, so the whole library is refused.
  testing::write_file(library_file(), "{\"items\": {\"old\": {\"name\": \"old\"}}}");
  // Takes the first name for a file kept aside, so the next one has to get the suffix ".1".
  testing::write_file(templates_dir() / "library.json.unreadable", "an earlier one");
  testing::StderrCapture log;
  EXPECT_EQ(learn("new").substr(0, 2), "{\"");
  auto aside = templates_dir() / "library.json.unreadable.1";
  EXPECT_EQ(testing::read_file(aside), "{\"items\": {\"old\": {\"name\": \"old\"}}}");
  EXPECT_EQ(testing::read_file(templates_dir() / "library.json.unreadable"), "an earlier one");
  EXPECT_NE(log.text().find("[korvane] library.json could not be read; kept aside as " + aside.string()),
            std::string::npos)
      << log.text();
  // Only "new" is listed: the kept-aside file's entries are not carried into the fresh library.
  EXPECT_EQ(load_template_library().items.size(), 1u);
  // No temporary siblings are left behind.
  size_t files = 0;
  // Counts names that start with a dot, the comparison adding 0 or 1. The iterator skips "." and
  // ".." itself, so they do not disturb the count.
  for (const auto& item : fs::directory_iterator(templates_dir())) files += item.path().filename().string()[0] == '.';
  EXPECT_EQ(files, 0u);
}

// A link or a FIFO at library.json is kept aside like any unreadable library: never
// waited on, and the file a link names is never written.
TEST_F(TemplateLibrary, ALinkOrFifoAtTheLibraryIsNeitherFollowedNorWaitedOn) {
  fs::create_directories(templates_dir());
  auto victim = home.path() / "victim.json";
  // The target is a readable library on purpose. Following the link would succeed, so only the
  // link itself can be the reason for setting it aside.
  testing::write_file(victim, "{\"items\": {}}");
  fs::create_symlink(victim, library_file());
  EXPECT_EQ(learn("one").substr(0, 2), "{\"");
  EXPECT_EQ(testing::read_file(victim), "{\"items\": {}}");
  // is_symlink looks at the link and not at its target, so this shows that the link itself was
  // moved.
  EXPECT_TRUE(fs::is_symlink(templates_dir() / "library.json.unreadable"));

  // Learning "one" left a new library.json here, and mkfifo fails on a path that exists.
  fs::remove(library_file());
  ASSERT_EQ(::mkfifo(library_file().c_str(), 0600), 0);
  // Opening a FIFO to read normally blocks until a writer comes, and none does here. The time
  // limit keeps such a wait from stalling the test run.
  auto answer = testing::run_in_child_within(std::chrono::seconds(10), [&] { return learn("two"); });
  EXPECT_EQ(answer.substr(0, 2), "{\"");
}

TEST_F(TemplateLibrary, LearningChecksTheNameAndTheRectangle) {
  using namespace std::string_literals;
  // The s suffix keeps the zero byte. A plain literal would end there and become "nul", which
  // breaks none of the name rules. Two dots are refused anywhere in a name, not just as a whole
  // path part.
  for (std::string name : {"a/b"s, "a:b"s, "a\\b"s, ".."s, "x..y"s, "nul\0x"s, "/abs"s})
    EXPECT_EQ(learn(name), "error 名前に / や .. は使えません") << name;
  // The height of 60 from row 0 fills the image exactly, so only x and w decide the outcome.
  auto region = [&](uint32_t x, uint32_t w) {
    auto learned = save_learned_template("r", image_path, x, 0, w, 60);
    return learned ? "ok" : learned.error();
  };
  // The right edge is exclusive: 10 + 90 = 100 just fits the width of 100, while 101 does not.
  EXPECT_EQ(region(10, 90), "ok");
  EXPECT_EQ(region(10, 91), "切り出し範囲が画像外");
  // In 32 bits 4294967295 + 2 would come to 1 and seem to fit.
  EXPECT_EQ(region(4294967295u, 2), "切り出し範囲が画像外");  // the sum does not wrap
  EXPECT_TRUE(learn_image_file("x", (home.path() / "missing.png").string()).error().starts_with("読込: "));
  EXPECT_TRUE(save_learned_template("x", (home.path() / "missing.png").string(), 0, 0, 1, 1)
                  .error()
                  .starts_with("画像読込: "));
  auto whole = learn_image_file("whole", image_path);
  ASSERT_TRUE(whole);
  EXPECT_EQ((*whole)["w"], 100);
  EXPECT_EQ((*whole)["h"], 60);

  // Learning a name again resets its statistics.
  ASSERT_TRUE(change_template_library([](Library& library) {
    library.items["whole"].hits = 9;
    library.items["whole"].last_score = 0.5;
    return true;
  }));
  ASSERT_TRUE(learn_image_file("whole", image_path));
  auto listed = vision_list_learned();
  EXPECT_EQ(listed["whole"]["hits"], 0);
  EXPECT_TRUE(listed["whole"]["last_score"].is_null());
}

TEST_F(TemplateLibrary, RenameTable) {
  struct Case {
    std::string from, to, answer;
  };
  using namespace std::string_literals;
  // The order of the rows matters: the first renames "a" to "b c", and later rows start from that
  // name. Trimming takes off the ideographic space U+3000 as well as blanks and tabs, but keeps
  // the inner space. Renaming to the same name counts as a clash.
  const Case cases[] = {
      {"a", " \u3000b c\t", R"({"renamed":"b c"})"},
      {"b c", "b c", "その名前は既に存在します: b c"},
      {"b c", "other", "その名前は既に存在します: other"},
      {"b c", " \t ", "新しい名前が空です"},
      {"b c", "x/y", "名前に / や .. は使えません"},
      {"b c", "x..y", "名前に / や .. は使えません"},
      {"b c", "x\0y"s, "名前に / や .. は使えません"},
      {"nope", "fresh", "未学習: nope"},
  };
  ASSERT_EQ(learn("a").substr(0, 2), "{\"");
  ASSERT_EQ(learn("other").substr(0, 2), "{\"");
  // Values a new entry would not have, so that the checks below can tell a moved entry from one
  // learned afresh.
  ASSERT_TRUE(change_template_library([](Library& library) {
    library.items["a"].hits = 3;
    library.items["a"].last_center = std::array<int64_t, 2>{5, 6};
    return true;
  }));
  for (const auto& c : cases) {
    auto renamed = vision_rename_learned(c.from, c.to);
    EXPECT_EQ(renamed ? renamed->dump() : renamed.error(), c.answer) << c.from << " -> " << c.to;
  }
  auto moved = load_template_library().items.at("b c");
  EXPECT_EQ(moved.file, (templates_dir() / "b c.png").string());
  EXPECT_EQ(moved.hits, 3u);
  EXPECT_EQ(moved.last_center, (std::array<int64_t, 2>{5, 6}));
  EXPECT_TRUE(fs::exists(templates_dir() / "b c.png"));
  EXPECT_FALSE(fs::exists(templates_dir() / "a.png"));
  EXPECT_FALSE(load_template_library().items.contains("a"));

  // A missing file leaves the library as it was.
  fs::remove(templates_dir() / "other.png");
  EXPECT_TRUE(vision_rename_learned("other", "z").error().starts_with("ファイル改名失敗: "));
  EXPECT_TRUE(load_template_library().items.contains("other"));
}

TEST_F(TemplateLibrary, DeleteRemovesOnlyTheTemplatesOwnFile) {
  // A library that does not exist answers just like one that lacks the name.
  EXPECT_EQ(vision_delete_learned("a").error(), "未学習: a");  // no library at all
  ASSERT_EQ(learn("a").substr(0, 2), "{\"");
  ASSERT_EQ(learn("gone").substr(0, 2), "{\"");
  ASSERT_EQ(learn("../x").substr(0, 5), "error");
  // An entry whose file names something else: that file is not the template's to delete.
  std::string bystander = (home.path() / "keep.png").string();
  testing::write_file(bystander, "precious");
  // Learning refuses "../" names, so this entry is planted directly in the library. "a" now
  // records the bystander as its file while a.png still lies in the folder.
  ASSERT_TRUE(change_template_library([&](Library& library) {
    library.items["a"].file = bystander;
    library.items["../keep"] = TemplateMeta{"../keep", bystander, 1, 1, 0, std::nullopt, std::nullopt};
    return true;
  }));
  fs::remove(templates_dir() / "gone.png");

  struct Case {
    std::string name, answer;
  };
  const Case cases[] = {
      {"a", R"({"deleted":"a"})"},
      {"gone", R"({"deleted":"gone"})"},  // its file already removed by hand
      {"../keep", R"({"deleted":"../keep"})"},
      {"a", "未学習: a"},
      {"A", "未学習: A"},
  };
  for (const auto& c : cases) {
    auto deleted = vision_delete_learned(c.name);
    EXPECT_EQ(deleted ? deleted->dump() : deleted.error(), c.answer) << c.name;
  }
  // a.png is gone although the entry named another file: the path to delete comes from the
  // template's name, not from the recorded file.
  EXPECT_FALSE(fs::exists(templates_dir() / "a.png"));
  EXPECT_EQ(testing::read_file(bystander), "precious");
  EXPECT_EQ(vision_list_learned(), nlohmann::json::object());
}

TEST_F(TemplateLibrary, LearnersAtOnceLoseNothing) {
  // 8 threads of 12 names give 96 entries, and i = 0, 3, 6 and 9 are renamed, 32 in all. No two
  // threads share a name, so a smaller count or an absent name means one change overwrote another.
  constexpr int threads = 8, each = 12;
  std::vector<std::thread> learners;
  for (int t = 0; t < threads; ++t)
    learners.emplace_back([&, t] {
      for (int i = 0; i < each; ++i) {
        std::string name = "t" + std::to_string(t) + "-" + std::to_string(i);
        EXPECT_TRUE(save_learned_template(name, image_path, 0, 0, 4, 4)) << name;
        if (i % 3 == 0) {
          EXPECT_TRUE(vision_rename_learned(name, name + "r")) << name;
        }
      }
    });
  for (auto& learner : learners) learner.join();
  auto listed = vision_list_learned();
  EXPECT_EQ(listed.size(), size_t(threads * each));
  for (int t = 0; t < threads; ++t)
    for (int i = 0; i < each; ++i)
      EXPECT_TRUE(listed.contains("t" + std::to_string(t) + "-" + std::to_string(i) + (i % 3 == 0 ? "r" : "")));
}

TEST(TemplateCoordinates, LogicalRectanglesBecomeScreenshotPixels) {
  struct Case {
    int32_t value;
    double scale;
    uint32_t pixels;
  };
  // Halves round up: 3 x 1.5 = 4.5 gives 5 and 2 x 1.25 = 2.5 gives 3, while 1.25 gives 1. Results
  // are held to the uint32_t range: -4.5 becomes 0, and 2147483647 x 3 = 6442450941 becomes
  // 4294967295. Doubling 2147483647 still fits.
  const Case cases[] = {{3, 1.5, 5},          {-3, 1.5, 0},         {5, 1.0, 5},        {1, 1.25, 1},
                        {2, 1.25, 3},         {0, 2.0, 0},          {2147483647, 2.0, 4294967294u},
                        {2147483647, 3.0, 4294967295u}};
  for (const auto& c : cases) EXPECT_EQ(logical_to_screen_pixels(c.value, c.scale), c.pixels) << c.value;
  EXPECT_EQ(screenshot_scale({{"scale", 1.5}}), 1.5);
  // A scale that is zero, negative or absent falls back to 1.0, which leaves coordinates
  // unchanged.
  EXPECT_EQ(screenshot_scale({{"scale", 0}}), 1.0);
  EXPECT_EQ(screenshot_scale({{"scale", -2}}), 1.0);
  EXPECT_EQ(screenshot_scale(nlohmann::json::object()), 1.0);
}

}  // namespace
}  // namespace korvane
