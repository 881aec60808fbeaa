/*
 * Exercises a canvas store that keeps one HTML copy per saved page in a folder, next to an
 * index.json listing the records. Most tests seed the folder through the fixture, often writing an
 * index by hand with save_canvas_index, then call canvas_save, canvas_list or canvas_delete and
 * compare the returned values with what is on disk. The stored index and the listing are checked
 * separately, because the listing sorts and hides records while the index keeps them. Steps that
 * could block on a FIFO, or that change process-wide state, run in a child process and hand back a
 * string.
 */
#include "canvas/canvas.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "support.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// GoogleTest builds a new fixture object for each test, so the records, pages and index of one
// test are not carried into the next.
class Canvas : public ::testing::Test {
 protected:
  // Must stay declared before folder: members are initialised in declaration order, and folder is
  // computed from dir.path().
  TempDir dir;
  // This is just a path; nothing creates the directory here. AnUnreadablePageChangesNothing
  // depends on that when it checks that a refused save leaves no folder behind.
  fs::path folder = dir.path() / "korvane" / "canvases";

  // A page on disk, as an agent leaves it.
  std::string page(const std::string& name, const std::string& html) {
    // Pages live beside the canvas folder, not in it, so a page and its saved copy are always two
    // different files.
    auto path = dir.path() / "pages" / name;
    fs::create_directories(path.parent_path());
    write_file(path, html);
    return path.string();
  }
  // Builds a record and writes its copy to disk, but does not add it to the index; the test passes
  // it to save_canvas_index, often after changing a field. The id doubles as title and file stem.
  // An empty label is stored as an empty string, which is not the same as having no label.
  CanvasMeta record(const std::string& id, const std::string& label,
                    std::chrono::system_clock::duration age) {
    auto file = (folder / (id + ".html")).string();
    fs::create_directories(folder);
    write_file(file, "<p>" + id + "</p>");
    // Both times are now minus age, so a larger age means an older record: record("b", "", 1h) is
    // newer than record("a", "", 2h).
    auto when = rfc3339_local(std::chrono::system_clock::now() - age);
    return {id, id, file, "/src/" + id + ".html", when, when, label};
  }
};

// Pins the exact bytes of the index: two-space indentation, a fixed field order, Japanese text
// left unescaped, null for an absent label and no newline at the end. Changing the writer in any
// of these ways fails here even if the file still loads.
TEST_F(Canvas, TheIndexIsWrittenPrettyInFieldOrder) {
  std::vector<CanvasMeta> records = {
      {"0f8b6a52-1c1e-4a57-9d51-3b2f5e0c1a11", "売上 \"速報\"", "/h/korvane/canvases/0f8b.html",
       "/w/report.html", "2025-01-02T03:04:05.678+09:00", "2025-01-02T03:04:05.678+09:00",
       std::nullopt},
      {"b", "t", "/f", "/s", "2025-01-02T03:04:05+00:00", "2025-01-03T03:04:05-03:30", "agent 1"},
  };
  ASSERT_TRUE(save_canvas_index(folder, records).has_value());
  EXPECT_EQ(read_file(folder / "index.json"), R"([
  {
    "id": "0f8b6a52-1c1e-4a57-9d51-3b2f5e0c1a11",
    "title": "売上 \"速報\"",
    "file": "/h/korvane/canvases/0f8b.html",
    "source_path": "/w/report.html",
    "created_at": "2025-01-02T03:04:05.678+09:00",
    "updated_at": "2025-01-02T03:04:05.678+09:00",
    "session_label": null
  },
  {
    "id": "b",
    "title": "t",
    "file": "/f",
    "source_path": "/s",
    "created_at": "2025-01-02T03:04:05+00:00",
    "updated_at": "2025-01-03T03:04:05-03:30",
    "session_label": "agent 1"
  }
])");
  EXPECT_EQ(load_canvas_index(folder), records);
  ASSERT_TRUE(save_canvas_index(folder, {}).has_value());
  EXPECT_EQ(read_file(folder / "index.json"), "[]");
  // A default nlohmann::json object keeps its keys sorted, so this form comes out alphabetically,
  // unlike the index file, which keeps the field order.
  EXPECT_EQ(
      encode_json<nlohmann::json>(std::vector{records[1]}).dump(),
      R"([{"created_at":"2025-01-02T03:04:05+00:00","file":"/f","id":"b","session_label":"agent 1","source_path":"/s","title":"t","updated_at":"2025-01-03T03:04:05-03:30"}])");
  // The compact text also keeps the field order. 47 characters reach just into the second key: 7
  // for the opening up to the id, 36 for the id, 2 for the quote and comma, and 2 for the start of
  // "title".
  EXPECT_EQ(record_text(records[0]).substr(0, 47),
            R"({"id":"0f8b6a52-1c1e-4a57-9d51-3b2f5e0c1a11","t)");
}

// TZ belongs to the whole process, so the zones are switched in a child and the parent's local
// time stays as it was for the other tests.
TEST(CanvasTime, LocalTimeWithOffsetAndTheShortestExactFraction) {
  auto out = testing::run_in_child([] {
    std::string lines;
    // Building the time point straight from nanoseconds compiles only where system_clock counts in
    // nanoseconds, as it does in libstdc++.
    auto at = [](int64_t ns) {
      return std::chrono::system_clock::time_point(std::chrono::nanoseconds(ns));
    };
    // POSIX zone strings count hours west of UTC, so the sign is reversed in the output: JST-9
    // prints +09:00 and NST3:30 prints -03:30.
    for (const char* zone : {"UTC0", "JST-9", "NST3:30"}) {
      ::setenv("TZ", zone, 1);
      ::tzset();
      // The four instants need 0, 3, 9 and 6 fraction digits. 5,000,000 ns is whole milliseconds
      // and prints .005; 42,000 ns is whole microseconds and prints .000042; 1,500 ns is neither,
      // so it takes all nine digits, .000001500.
      for (int64_t ns : {int64_t{1'700'000'000'000'000'000}, int64_t{1'700'000'000'005'000'000},
                         int64_t{1'700'000'000'000'001'500}, int64_t{1'700'000'000'000'042'000}})
        lines += rfc3339_local(at(ns)) + "\n";
    }
    return lines;
  });
  EXPECT_EQ(out,
            "2023-11-14T22:13:20+00:00\n2023-11-14T22:13:20.005+00:00\n"
            "2023-11-14T22:13:20.000001500+00:00\n2023-11-14T22:13:20.000042+00:00\n"
            "2023-11-15T07:13:20+09:00\n2023-11-15T07:13:20.005+09:00\n"
            "2023-11-15T07:13:20.000001500+09:00\n2023-11-15T07:13:20.000042+09:00\n"
            "2023-11-14T18:43:20-03:30\n2023-11-14T18:43:20.005-03:30\n"
            "2023-11-14T18:43:20.000001500-03:30\n2023-11-14T18:43:20.000042-03:30\n");
}

// The source path identifies a record: saving it again keeps id, file and created_at, and replaces
// the content, title and updated_at.
TEST_F(Canvas, SavingTheSamePathAgainUpdatesOneRecord) {
  EXPECT_EQ(canvas_list(folder).size(), 0u);
  // The upper-case tag and the blanks and newline around the text check that the element is
  // matched without regard to case and that its title is trimmed.
  auto path = page("report.html", "<html><TITLE>  売上レポート \n</TITLE>");
  auto first = canvas_save(folder, path, std::nullopt, "agent 1");
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(first->title, "売上レポート");
  EXPECT_EQ(first->id.size(), 36u);
  // Index 14 is the first digit of the third group, after 8 + 1 + 4 + 1 characters, which is where
  // a UUID holds its version.
  EXPECT_EQ(first->id[14], '4') << "a version-4 id";
  EXPECT_EQ(first->file, (folder / (first->id + ".html")).string());
  EXPECT_EQ(read_file(first->file), "<html><TITLE>  売上レポート \n</TITLE>");

  write_file(path, "<title>second</title>");
  auto second = canvas_save(folder, path, std::nullopt, std::nullopt);
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(second->id, first->id);
  EXPECT_EQ(second->file, first->file);
  EXPECT_EQ(second->created_at, first->created_at);
  // The times are compared as text. With equal offsets this matches time order even when the
  // fractions differ in length, because '+' and '-' sort before '.' and the digits.
  EXPECT_GT(second->updated_at, first->updated_at);
  EXPECT_EQ(second->title, "second");
  EXPECT_EQ(second->session_label, "agent 1") << "a save without a label keeps the old one";
  EXPECT_EQ(read_file(first->file), "<title>second</title>");

  auto copy = page("copy.html", "<title>second</title>");
  ASSERT_TRUE(canvas_save(folder, copy, std::nullopt, std::nullopt).has_value());
  auto listed = canvas_list(folder);
  ASSERT_EQ(listed.size(), 2u) << "the same content from another path is another record";
  EXPECT_EQ(listed[0].source_path, copy) << "newest first";
}

// A title argument with anything but whitespace in it wins and is kept untrimmed; a blank one
// falls through to the title element, and a missing or blank element falls through to the file's
// stem.
TEST_F(Canvas, TheTitleComesFromTheArgumentTheElementTheStemOrCanvas) {
  // The cases also fix some details: entities and inner tags stay as written, the ideographic
  // space U+3000 counts as blank, an unterminated element counts as no title, and the stem loses
  // only the last extension, so report.final.html gives report.final while .notes stays whole.
  struct Case {
    std::string name, html;
    std::optional<std::string> title;
    std::string expected;
  } cases[] = {
      {"a.html", "<TiTlE lang=ja> Hello &amp; <b>x</b> </tItLe>", std::nullopt,
       "Hello &amp; <b>x</b>"},
      {"report.final.html", "<title>  \u3000 </title>", std::nullopt, "report.final"},
      {".notes", "no title here", std::nullopt, ".notes"},
      {"b.html", "<title>element</title>", "  given  ", "  given  "},
      {"c.html", "<title>element</title>", " \t", "element"},
      {"d.html", "<title>unterminated", std::nullopt, "d"},
  };
  // All cases save into one folder; their names differ, so each adds a record of its own instead
  // of updating the one before.
  for (const auto& c : cases) {
    auto saved = canvas_save(folder, page(c.name, c.html), c.title, std::nullopt);
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_EQ(saved->title, c.expected) << c.name;
  }
  // The template must be on disk before it can be saved. Its source lies inside the canvas folder
  // itself, which is accepted like any other path.
  write_canvas_templates(folder);
  auto saved =
      canvas_save(folder, (folder / "_template_1page.html").string(), std::nullopt, std::nullopt);
  EXPECT_EQ(saved->title, "キャンバス テンプレート（1枚型）");
}

TEST_F(Canvas, AnUnreadablePageChangesNothing) {
  // The byte 0xFF cannot occur in UTF-8, so the page is refused although its title is readable.
  auto bad = page("bad.html", "<title>x</title>\xFF");
  auto error = canvas_save(folder, bad, std::nullopt, std::nullopt).error();
  // rfind with position 0 tests for a prefix, which leaves the wording of the reason after the
  // path open.
  EXPECT_EQ(error.rfind("read " + bad + ": ", 0), 0u) << error;
  EXPECT_EQ(canvas_save(folder, "/no/such.html", std::nullopt, std::nullopt)
                .error()
                .rfind("read /no/such.html: ", 0),
            0u);
  // Neither refusal got as far as creating the folder, so a failed first save leaves no trace.
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(Canvas, PruningKeepsTheNewestHundredAndEachLabelsNewest) {
  std::vector<CanvasMeta> records;
  // r0 to r148 are 1 to 149 minutes old. With the page saved below, the newest hundred are that
  // page and r0 to r98, so r99 is the first to go; the much older "lone" stays because it is the
  // newest with label B.
  for (int i = 0; i < 149; ++i)
    records.push_back(record("r" + std::to_string(i), "A", (i + 1) * 1min));
  records.push_back(record("lone", "B", 300min));
  ASSERT_TRUE(save_canvas_index(folder, records).has_value());
  ASSERT_TRUE(canvas_save(folder, page("new.html", "x"), std::nullopt, "A").has_value());

  auto kept = load_canvas_index(folder);
  std::set<std::string> ids;
  for (const auto& r : kept) ids.insert(r.id);
  EXPECT_EQ(kept.size(), 101u) << "the newest 100, and the newest of B beyond them";
  EXPECT_TRUE(ids.contains("r98"));
  EXPECT_FALSE(ids.contains("r99"));
  EXPECT_TRUE(ids.contains("lone"));
  EXPECT_FALSE(fs::exists(folder / "r99.html")) << "a pruned copy inside the folder is deleted";
  EXPECT_EQ(kept[0].id, "r0") << "the stored order of the rest stays";
}

// The index holds six records at most, far below the limit of a hundred, so whatever disappears
// here does so by age. Being the newest of its label does not save a record once the label is
// stale.
TEST_F(Canvas, LabelsGoStaleAfterThirtyDays) {
  auto victim = dir.path() / "victim.html";
  write_file(victim, "keep me");
  fs::create_directories(dir.path() / "elsewhere");
  write_file(dir.path() / "elsewhere" / "linked-victim.html", "keep me");
  fs::create_directories(folder);
  // A directory link inside the folder that leads out of it, used by the through-link record.
  fs::create_directory_symlink(dir.path() / "elsewhere", folder / "sub");

  auto hostile = record("hostile", "old", 31 * 24h);
  // The path begins with the canvas folder, but two steps up from korvane/canvases is the
  // temporary directory, so it names victim.html there. Comparing prefixes alone would take it for
  // a file inside.
  hostile.file = (folder / ".." / ".." / "victim.html").string();
  auto through_link = record("through-link", "old", 32 * 24h);
  // There is no .. in this path; that it leaves the folder shows only once the link is resolved.
  through_link.file = (folder / "sub" / "linked-victim.html").string();
  auto unparsed = record("unparsed", "odd", 400 * 24h);
  // Only updated_at is spoiled; created_at still says 400 days ago. The record's survival shows
  // that created_at is not used in its place.
  unparsed.updated_at = "last tuesday";
  std::vector<CanvasMeta> records = {record("d31", "old", 31 * 24h), hostile, through_link,
                                     record("d29", "recent", 29 * 24h), unparsed};
  ASSERT_TRUE(save_canvas_index(folder, records).has_value());
  ASSERT_TRUE(canvas_save(folder, page("now.html", "x"), std::nullopt, "other").has_value());

  std::set<std::string> ids;
  for (const auto& r : load_canvas_index(folder)) ids.insert(r.id);
  EXPECT_FALSE(ids.contains("d31"));
  EXPECT_FALSE(ids.contains("hostile"));
  EXPECT_FALSE(ids.contains("through-link"));
  EXPECT_TRUE(ids.contains("d29"));
  EXPECT_TRUE(ids.contains("unparsed")) << "a time that does not parse never makes a label stale";
  EXPECT_FALSE(fs::exists(folder / "d31.html"));
  EXPECT_EQ(read_file(victim), "keep me") << "a path with .. leads out and is not deleted";
  // The record has left the index, yet the file it named through the link is still there.
  EXPECT_EQ(read_file(dir.path() / "elsewhere" / "linked-victim.html"), "keep me");
}

TEST_F(Canvas, ListingHidesMissingCopiesAndDeletingStaysInside) {
  auto outside = dir.path() / "outside.html";
  write_file(outside, "mine");
  // "gone" has the latest time, so it would head the list if its copy had not been removed below.
  // The expected order is then b at one hour, a at two, foreign at three.
  auto a = record("a", "", 2h), b = record("b", "", 1h), gone = record("gone", "", 0h);
  auto foreign = record("foreign", "", 3h);
  foreign.file = outside.string();
  fs::remove(gone.file);
  ASSERT_TRUE(save_canvas_index(folder, {a, b, gone, foreign}).has_value());
  auto listed = canvas_list(folder);
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].id, "b");
  EXPECT_EQ(listed[2].id, "foreign");
  EXPECT_EQ(load_canvas_index(folder).size(), 4u) << "listing rewrites nothing";

  // Deleting a record whose file lies outside the folder drops the entry and leaves the file
  // alone; for "a", whose copy is inside, both go.
  ASSERT_TRUE(canvas_delete(folder, "foreign").has_value());
  EXPECT_EQ(read_file(outside), "mine");
  ASSERT_TRUE(canvas_delete(folder, "a").has_value());
  EXPECT_FALSE(fs::exists(a.file));
  // An unknown id counts as success, so deleting twice is not an error.
  ASSERT_TRUE(canvas_delete(folder, "no-such-id").has_value());
  // Of the four records, b and gone remain: the one with the missing copy is hidden from the
  // listing but never dropped by it.
  EXPECT_EQ(load_canvas_index(folder).size(), 2u);
}

TEST_F(Canvas, AnIndexThatDoesNotParseIsKeptAsideNotOverwritten) {
  fs::create_directories(folder);
  // The text stops in the middle of the first record, so the file as a whole is not JSON and no
  // entry can be recovered from it.
  std::string broken = R"([{"id":"a","title":"t","file":"/f","source_path":"/s","created_at":"x",)";
  write_file(folder / "index.json", broken);
  EXPECT_EQ(canvas_list(folder).size(), 0u);
  ASSERT_TRUE(canvas_delete(folder, "a").has_value());
  EXPECT_EQ(read_file(folder / "index.json"), broken)
      << "deleting from an unreadable index writes nothing";

  // A save has to write an index, so unlike the delete above it first moves the unreadable one to
  // index.json.bak and then starts a new list.
  ASSERT_TRUE(canvas_save(folder, page("p.html", "x"), std::nullopt, std::nullopt).has_value());
  EXPECT_EQ(read_file(folder / "index.json.bak"), broken);
  EXPECT_EQ(load_canvas_index(folder).size(), 1u);
  // A complete array followed by more text also counts as unreadable. The .bak name is already
  // taken, so this one goes to .bak.1 and the earlier copy is not overwritten.
  write_file(folder / "index.json", "[] trailing");
  ASSERT_TRUE(canvas_save(folder, page("q.html", "x"), std::nullopt, std::nullopt).has_value());
  EXPECT_EQ(read_file(folder / "index.json.bak.1"), "[] trailing");
}

// Entries that are not records, each beside good ones: the good ones are listed, and a
// save or a delete keeps every entry and sets nothing aside.
TEST_F(Canvas, AnEntryThatIsNotARecordIsSkippedAndKept) {
  auto good = record("good", "", 1h);
  // These fields are valid and shared by the object entries, so each of those fails for one reason
  // only.
  std::string fields = R"("file":"/f","source_path":"/s","created_at":"x","updated_at":"x")";
  // In order: no title, a null title, the id key given twice, and a value that is not an object.
  for (const std::string& bad : {R"({"id":"no-title",)" + fields + "}",
                                R"({"id":"null-title","title":null,)" + fields + "}",
                                R"({"id":"twice","id":"again","title":"t",)" + fields + "}",
                                std::string("42")}) {
    SCOPED_TRACE(bad);
    fs::remove_all(folder);
    // The record has to be made again in each round because remove_all has just deleted its copy,
    // and a record without a copy would be missing from the listing.
    good = record("good", "", 1h);
    ASSERT_TRUE(save_canvas_index(folder, {good}).has_value());
    auto text = read_file(folder / "index.json");
    // Splices the bad entry in before the array's closing bracket, which is the last ']' in the
    // file. The result is still valid JSON, so only the entry is at fault and not the index.
    write_file(folder / "index.json", text.substr(0, text.rfind(']')) + "," + bad + "]");

    auto listed = canvas_list(folder);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].id, "good");

    ASSERT_TRUE(canvas_save(folder, page("new.html", "<title>new</title>"), std::nullopt, std::nullopt).has_value());
    EXPECT_FALSE(fs::exists(folder / "index.json.bak"));
    EXPECT_EQ(canvas_list(folder).size(), 2u);
    ASSERT_TRUE(canvas_delete(folder, "good").has_value());
    // Parsed directly because the listing leaves out the skipped entry and could not show that it
    // was kept.
    auto kept = parse_json(read_file(folder / "index.json"));
    ASSERT_TRUE(kept.has_value());
    ASSERT_EQ(kept->array().size(), 2u) << "the new record and the skipped entry";
    EXPECT_EQ(canvas_list(folder).size(), 1u);
  }
}

// An index flooded with entries that are not records: a read logs one line, not one an
// entry, and the next write keeps every record but only the first hundred of the flood.
TEST_F(Canvas, AFloodOfEntriesThatAreNotRecordsIsCountedAndBounded) {
  ASSERT_TRUE(save_canvas_index(folder, {record("a", "", 2h), record("b", "", 1h)}).has_value());
  auto text = read_file(folder / "index.json");
  std::string flood;
  for (int i = 0; i < 5000; ++i) flood += ",{\"id\":\"junk-" + std::to_string(i) + "\"}";
  // The junk goes in after the two records, so it occupies entries 2 to 5001, counting from zero;
  // the log line checked below names entry 2 as the first.
  write_file(folder / "index.json", text.substr(0, text.rfind(']')) + flood + "]");
  {
    // Capture is limited to this block so that output from the save further down is not counted.
    testing::StderrCapture log;
    EXPECT_EQ(canvas_list(folder).size(), 2u);
    auto lines = log.text();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << lines.substr(0, 500);
    EXPECT_EQ(lines.rfind("[canvas] index.json: 5000 entries skipped, not records (first, entry 2: ", 0), 0u) << lines.substr(0, 500);
    EXPECT_TRUE(lines.ends_with("; the next write keeps the first 100 of them\n")) << lines.substr(0, 500);
  }

  ASSERT_TRUE(canvas_save(folder, page("c.html", "<title>c</title>"), std::nullopt, std::nullopt).has_value());
  auto kept = parse_json(read_file(folder / "index.json"));
  ASSERT_TRUE(kept.has_value());
  // The records a, b and c come first and the kept junk follows them, so index 3 holds junk-0 and
  // the last element is junk-99.
  ASSERT_EQ(kept->array().size(), 3u + 100u);
  EXPECT_EQ(kept->array()[3].find("id")->string(), "junk-0");
  EXPECT_EQ(kept->array().back().find("id")->string(), "junk-99");
  std::set<std::string> titles;
  for (const auto& listed : canvas_list(folder)) titles.insert(listed.title);
  EXPECT_EQ(titles, (std::set<std::string>{"a", "b", "c"}));
}

TEST_F(Canvas, TemplatesAreRewrittenOnlyWhenTheyDiffer) {
  auto slides = folder / "_template.html";
  auto one_page = folder / "_template_1page.html";
  // Asking for the path also creates the folder and writes both templates, which the two reads
  // below depend on.
  EXPECT_EQ(canvas_template_path(folder), slides.string());
  EXPECT_EQ(read_file(slides), canvas_slides_template());
  EXPECT_EQ(read_file(one_page), canvas_one_page_template());

  // The time is set back a day so that a rewrite would show up as a fresh modification time;
  // comparing the content alone could not tell the two apart.
  auto past = fs::file_time_type::clock::now() - 24h;
  fs::last_write_time(slides, past);
  write_file(one_page, "edited by hand");
  write_canvas_templates(folder);
  EXPECT_EQ(fs::last_write_time(slides), past) << "an unchanged template is not touched";
  EXPECT_EQ(read_file(one_page), canvas_one_page_template()) << "an edited template is restored";
}

// Special files and links planted in the folder are replaced, never waited on or
// written through; the files the links name are left as they were.
TEST_F(Canvas, TemplatesReplaceFifosAndLinksWithoutWaiting) {
  fs::create_directories(folder);
  auto victim = dir.path() / "victim.txt";
  write_file(victim, "mine");
  // An ordinary write would follow this link and overwrite victim.txt.
  fs::create_symlink(victim, folder / "_template.html");
  // Opening a FIFO normally blocks until the other end is opened too, and nobody opens it here.
  // The call therefore runs in a child with a ten-second limit, so that a wait shows up as a
  // failure and not as a hung test run.
  ASSERT_EQ(::mkfifo((folder / "_template_1page.html").c_str(), 0600), 0);

  auto answer = testing::run_in_child_within(10s, [&] { return canvas_template_path(folder); });
  EXPECT_EQ(answer, (folder / "_template.html").string());
  EXPECT_EQ(read_file(victim), "mine");
  EXPECT_FALSE(fs::is_symlink(folder / "_template.html"));
  EXPECT_EQ(read_file(folder / "_template.html"), canvas_slides_template());
  EXPECT_EQ(read_file(folder / "_template_1page.html"), canvas_one_page_template());
}

// Three existing records name a file outside the folder, a FIFO and a symbolic link. Saving their
// pages again must put a regular copy inside the folder each time.
TEST_F(Canvas, SavedCopiesLandInsideTheFolderOnly) {
  auto victim = dir.path() / "victim.txt";
  write_file(victim, "mine");
  auto outside = record("outside", "", 1h);
  outside.file = victim.string();
  // Pointing source_path at a real page makes canvas_save find this record and update it, so the
  // stored file path comes into play instead of a new one.
  outside.source_path = page("o.html", "<title>new</title>");
  auto fifo = record("fifo", "", 2h);
  fs::remove(fifo.file);
  ASSERT_EQ(::mkfifo(fifo.file.c_str(), 0600), 0);
  fifo.source_path = page("f.html", "<title>f</title>");
  auto linked = record("linked", "", 3h);
  fs::remove(linked.file);
  fs::create_symlink(victim, linked.file);
  linked.source_path = page("l.html", "<title>l</title>");
  ASSERT_TRUE(save_canvas_index(folder, {outside, fifo, linked}).has_value());

  auto saved = testing::run_in_child_within(10s, [&] {
    std::string files;
    for (const auto& r : {outside, fifo, linked}) {
      auto meta = canvas_save(folder, r.source_path, std::nullopt, std::nullopt);
      files += meta ? meta->file + "\n" : "error: " + meta.error() + "\n";
    }
    return files;
  });
  // The outside record is moved to its id's name inside the folder; the other two already name a
  // place inside, so they keep their paths and just the special file there is replaced.
  EXPECT_EQ(saved, (folder / "outside.html").string() + "\n" + fifo.file + "\n" + linked.file + "\n");
  EXPECT_EQ(read_file(victim), "mine");
  EXPECT_EQ(read_file(folder / "outside.html"), "<title>new</title>");
  EXPECT_EQ(read_file(fifo.file), "<title>f</title>");
  EXPECT_FALSE(fs::is_symlink(linked.file));
  // The child shares no memory with the parent, so its saves are checked through the index it left
  // on disk.
  auto index = load_canvas_index(folder);
  ASSERT_EQ(index.size(), 3u);
  EXPECT_EQ(index[0].file, (folder / "outside.html").string()) << "the record names its copy";
}

TEST_F(Canvas, PagesStreamThroughWithTheirTitleAndALimit) {
  // The title and a multi-byte character each straddle the copy's 64 KiB reads.
  std::string html(65536 - 10, 'a');
  // 65,526 bytes come before the tag, so the first 64 KiB end ten characters into it, after
  // "<TiTlE lan". A search that looked at each block alone would miss the title.
  html += "<TiTlE lang=x> \xE3\x81\x82 title </title>";
  // Pads to 131,071 bytes, so the first byte of the three-byte character ends the second block and
  // the other two begin the third. Checking each block alone would reject a valid page.
  html += std::string(65536 * 2 - html.size() - 1, 'b') + "\xE3\x81\x82";
  auto long_page = page("long.html", html);
  auto saved = canvas_save(folder, long_page, std::nullopt, std::nullopt);
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(saved->title, "\xE3\x81\x82 title");
  EXPECT_EQ(read_file(saved->file), html);

  // The same split, but the file ends after two of the three bytes. An unfinished character may be
  // carried from one block to the next, yet it is an error at the end of the file.
  auto cut = page("cut.html", std::string(65535, 'a') + "\xE3\x81");
  EXPECT_EQ(canvas_save(folder, cut, std::nullopt, std::nullopt).error(),
            "read " + cut + ": stream did not contain valid UTF-8");

  auto huge = dir.path() / "pages" / "huge.html";
  write_file(huge, "");
  // 64 << 20 is 67,108,864 bytes, and one more is just over the limit. Resizing an empty file gets
  // there without building the content in memory.
  fs::resize_file(huge, (size_t(64) << 20) + 1);
  auto fifo = dir.path() / "pages" / "fifo.html";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto answers = testing::run_in_child_within(20s, [&] {
    std::string out;
    for (const auto& p : {huge, fifo})
      out += canvas_save(folder, p.string(), std::nullopt, std::nullopt).error() + "\n";
    return out;
  });
  EXPECT_EQ(answers, "read " + huge.string() + ": the page is larger than 64 MiB\nread " +
                         fifo.string() + ": not a regular file\n");
  // The one record is from the first save; the cut, oversized and FIFO pages added none.
  EXPECT_EQ(load_canvas_index(folder).size(), 1u);
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"index.json", saved->id + ".html"}))
      << "a refused page leaves no temporary file";
}

// Templates must work as a single file: the listed strings, which would point to or load something
// else, may not appear at all, not even in a comment.
TEST(CanvasTemplates, CarryTheirTitlesStructureAndNoOutsideReferences) {
  std::string slides(canvas_slides_template()), one(canvas_one_page_template());
  for (const auto& page : {slides, one}) {
    EXPECT_NE(page.find("<html lang=\"ja\">"), std::string::npos);
    EXPECT_NE(page.find("width=device-width,initial-scale=1"), std::string::npos);
    EXPECT_NE(page.find("--flag-soft:#FBF3E4"), std::string::npos);
    for (const char* outside : {"http://", "https://", "src=", "@import", "url("})
      EXPECT_EQ(page.find(outside), std::string::npos) << outside;
  }
  EXPECT_NE(slides.find("<title>キャンバス テンプレート（スライド型）</title>"), std::string::npos);
  EXPECT_NE(one.find("<title>キャンバス テンプレート（1枚型）</title>"), std::string::npos);
  EXPECT_NE(slides.find("korvane キャンバス テンプレート（スライド型 / ライト固定 / 自己完結）"),
            std::string::npos);
  EXPECT_NE(one.find("korvane キャンバス テンプレート（1枚型 / 既定 / 自己完結）"),
            std::string::npos);
  size_t sections = 0;
  // Each search starts one character after the previous match, so the loop moves on and ends at
  // npos. The pattern has no closing quote, so it also counts slides with further classes, such as
  // "slide title-slide on".
  for (size_t at = 0; (at = slides.find("<section class=\"slide", at)) != std::string::npos; ++at)
    ++sections;
  EXPECT_EQ(sections, 8u);
  for (const char* id :
       {"id=\"rail\"", "id=\"deck\"", "id=\"tocName\"", "id=\"prev\"", "id=\"cur\"", "id=\"tot\"",
        "id=\"next\"", "class=\"slide title-slide on\""})
    EXPECT_NE(slides.find(id), std::string::npos) << id;
  // Scripts are ruled out for the one-page template alone; the slide template is not checked for
  // them.
  EXPECT_EQ(one.find("<script"), std::string::npos);
  EXPECT_NE(one.find("class=\"body split\""), std::string::npos);
  EXPECT_NE(one.find("class=\"bar acc\""), std::string::npos);
}

}  // namespace
}  // namespace korvane
