// The memory hub over fixture trees in a temporary profile folder: notes and the scan,
// HUB.md, reads confined to .claude, tabs and the onboarding marker, the rules file and
// the rules block in CLAUDE.md.

#include "agent_records/memory_hub.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/commands.hpp"
#include "command_support.hpp"
#include "platform/paths.hpp"
#include "session_support.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

// A profile folder of its own for every test; `claude` is its .claude.
class MemoryHub : public ::testing::Test {
 protected:
  // Creates the profile but not `.claude`, so each test decides whether that folder exists, is a
  // link or is missing.
  void SetUp() override {
    profile = dir.path() / "home";
    claude = profile / ".claude";
    fs::create_directories(profile);
    home_.emplace(profile);
  }
  // Runs before the members are destroyed, so the home override ends while the temporary folder
  // still exists.
  void TearDown() override { home_.reset(); }

  // Writes the file with its folders; `mtime_s` sets its last-write time.
  static void put(const fs::path& path, const std::string& text, long mtime_s = 0) {
    fs::create_directories(path.parent_path());
    testing::write_file(path, text);
    // Zero keeps the time of writing; tests that depend on sort order or `last_ms` pass a fixed
    // time in seconds.
    if (mtime_s > 0) {
      timespec times[2] = {{mtime_s, 0}, {mtime_s, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
  }

  // `note("name: a")` gives "---\nname: a\n---\nbody\n", the smallest shape the scan accepts as a
  // named note.
  static std::string note(const std::string& front, const std::string& body = "body\n") {
    return "---\n" + front + "\n---\n" + body;
  }

  testing::TempDir dir;
  fs::path profile;
  std::optional<testing::ScopedHome> home_;
  fs::path claude;
};

// The search resumes after the inserted text, so a replacement that contains `from` isn't expanded
// again. `from` must not be empty.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The table fixes the parser's tolerance. A missing or empty name falls back to the file name with
// every ".md" ending removed, so "a.md.md" gives "a", and an empty `name:` lets a later one count.
// Keys must match whole, so "namespace" is no name. A leading "[infra]" in the description moves
// to the tag, but without its closing bracket the text stays as it is. Quotes are stripped before
// the tag is looked for.
TEST(MemoryNote, FrontMatterFieldsAndDefaults) {
  struct Case {
    std::string text, file, name, description, tag, type;
  } cases[] = {
      {"---\nname: A\n---\nbody", "a.md", "A", "", "", "note"},
      {"---\ntype: person\n---\nbody", "a.md", "a", "", "", "person"},
      {"---\n---\n", "a.md.md", "a", "", "", "note"},
      {"---\nname:\nname: B\n---\n", "a.md", "B", "", "", "note"},
      {"---\nname: \"'q'\"\n---\n", "a.md", "q", "", "", "note"},
      {"---\nnamespace: x\n---\n", "n.md", "n", "", "", "note"},
      {"---\r\n  name : C\r\ndescription:  d  \r\n---\r\n", "a.md", "C", "d", "", "note"},
      {"---\nname: A\n----x\nbody", "a.md", "A", "", "", "note"},  // "----x" closes it too
      {"---\ndescription: [infra] disk almost full\n---\n", "a.md", "a", "disk almost full",
       "infra", "note"},
      {"---\ndescription: [ops]\n---\n", "a.md", "a", "", "ops", "note"},
      {"---\ndescription: [ a ] b\n---\n", "a.md", "a", "b", "a", "note"},
      {"---\ndescription: [infra disk\n---\n", "a.md", "a", "[infra disk", "", "note"},
      {"---\ndescription: \"[x] quoted\"\n---\n", "a.md", "a", "quoted", "x", "note"},
  };
  for (const auto& c : cases) {
    auto entry = parse_note(c.text, c.file);
    ASSERT_TRUE(entry) << c.text;
    EXPECT_EQ(entry->name, c.name) << c.text;
    EXPECT_EQ(entry->description, c.description) << c.text;
    EXPECT_EQ(entry->tag, c.tag) << c.text;
    EXPECT_EQ(entry->type_, c.type) << c.text;
  }
  // None of these has front matter: it needs an opening `---` line and a later line starting with
  // `---`. The last text has both marks on one line, which doesn't count.
  for (std::string text : {"", "--", "name: A\n---\n", "---\nname: A\n", "--- name: A ---"})
    EXPECT_FALSE(parse_note(text, "a.md")) << text;
}

TEST(MemoryNote, LinksInOrderOfFirstAppearanceOnce) {
  // Puts empty front matter before the body, since `parse_note` returns nothing without it and the
  // dereference relies on a result.
  auto links = [](const std::string& body) { return parse_note("---\n---\n" + body, "a.md")->links; };
  // Targets are trimmed before they are compared, so "[[ x ]]" repeats "[[x]]"; an empty target
  // and an unclosed one add nothing.
  EXPECT_EQ(links("see [[x]] and [[ x ]] and [[]] and [[y"), std::vector<std::string>{"x"});
  EXPECT_EQ(links("[[b]] [[a]] [[b]] [[ c d ]]"), (std::vector<std::string>{"b", "a", "c d"}));
  // The link opens at the first "[[" and ends at the next "]]", so the third bracket becomes part
  // of the target.
  EXPECT_EQ(links("[[[x]]] [[記憶]]"), (std::vector<std::string>{"[x", "記憶"}));
  EXPECT_EQ(links("[["), std::vector<std::string>{});
}

// The tree behind both the scan and the HUB.md golden file.
void put_hub_tree(const fs::path& claude) {
  auto put = [](const fs::path& path, const std::string& text, long mtime_s) {
    fs::create_directories(path.parent_path());
    testing::write_file(path, text);
    timespec times[2] = {{mtime_s, 0}, {mtime_s, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
  };
  // The times are set by hand because entries and projects sort by them: alpha at 3000 s is newer
  // than beta at 2000 s.
  put(claude / "dev-memory" / "alpha.md",
      "---\nname: alpha\ndescription: [infra] disk almost full\ntype: project\n---\nsee [[beta]]\n",
      3000);
  // Has no name field, so the entry takes the name "beta" from its file name.
  put(claude / "memory-hub" / "global" / "beta.md", "---\ndescription: shared fact\n---\n", 2000);
  // This project has no transcript, so its label must come from the folder name: the part after
  // the last dash, "shop".
  put(claude / "projects" / "-Users-me-shop" / "memory" / "gamma.md",
      "---\nname: gamma\ndescription: [shop] checkout flow\n---\n", 5000);
  put(claude / "projects" / "-home-me-work" / "memory" / "delta.md",
      "---\nname: delta\ndescription: build steps\n---\n", 4000);
  // The first line isn't JSON and the second has a number as cwd; both must be passed over to
  // reach the path on the third.
  put(claude / "projects" / "-home-me-work" / "a.jsonl",
      "not json\n{\"cwd\":5}\n{\"type\":\"x\",\"cwd\":\"/home/me/work\"}\n", 1);
}

TEST_F(MemoryHub, ScanGroupsSortsAndSkipsWhatIsNoNote) {
  put_hub_tree(claude);
  // Not notes: MEMORY.md, no front matter, not UTF-8, a folder named like a note.
  put(claude / "dev-memory" / "MEMORY.md", note("name: index"), 9000);
  // The time 9000 is newer than that of any real note, so a file wrongly taken as a note would
  // also disturb the order and `last_ms`, not just the total.
  put(claude / "dev-memory" / "plain.md", "no front matter", 9000);
  put(claude / "dev-memory" / "latin1.md", note("name: caf\xe9"), 9000);
  put(claude / "dev-memory" / "notes.txt", note("name: txt"), 9000);
  fs::create_directories(claude / "dev-memory" / "folder.md");
  // Projects without notes are no groups.
  fs::create_directories(claude / "projects" / "-empty" / "memory");
  fs::create_directories(claude / "projects" / "-none");

  auto summary = memory_hub_scan();
  ASSERT_TRUE(summary) << summary.error();
  // The four are alpha, beta, gamma and delta; the two project folders without notes add neither
  // to this nor to the project count.
  EXPECT_EQ(summary->total, 4u);
  EXPECT_EQ(summary->project_count, 2u);
  const auto& global = summary->global;
  EXPECT_EQ(global.label, "共有 (global)");
  // Two folders feed the global group, `dev-memory` and `memory-hub/global`, but the group reports
  // only the first as its path.
  EXPECT_EQ(global.path, (claude / "dev-memory").string());
  ASSERT_EQ(global.entries.size(), 2u);
  EXPECT_EQ(global.entries[0].name, "alpha");
  EXPECT_EQ(global.entries[1].name, "beta");
  // The newest entry sets the group's time, converted from seconds to milliseconds: 3000 s gives
  // 3000000.
  EXPECT_EQ(global.last_ms, 3000000);
  ASSERT_EQ(summary->projects.size(), 2u);
  // Gamma's 5000 s puts its project before the one holding delta at 4000 s.
  EXPECT_EQ(summary->projects[0].key, "-Users-me-shop");
  EXPECT_EQ(summary->projects[0].label, "shop");
  EXPECT_EQ(summary->projects[0].path, "-Users-me-shop");
  EXPECT_EQ(summary->projects[1].label, "work");
  EXPECT_EQ(summary->projects[1].path, "/home/me/work");
  EXPECT_EQ(summary->projects[1].last_ms, 4000000);

  // `ordered_json` keeps the order in which fields were written, so the dump checks field order as
  // well as values.
  nlohmann::ordered_json alpha = encode_json(global.entries[0]);
  EXPECT_EQ(alpha.dump(),
            "{\"name\":\"alpha\",\"description\":\"disk almost full\",\"type_\":\"project\","
            "\"tag\":\"infra\",\"links\":[\"beta\"],\"path\":\"" +
                (claude / "dev-memory" / "alpha.md").string() + "\",\"updated_ms\":3000000}");
  auto keys = [](const nlohmann::ordered_json& record) {
    std::vector<std::string> names;
    for (const auto& [key, value] : record.items()) names.push_back(key);
    return names;
  };
  EXPECT_EQ(keys(encode_json(*summary)),
            (std::vector<std::string>{"global", "projects", "total", "project_count"}));
  EXPECT_EQ(keys(encode_json(global)),
            (std::vector<std::string>{"key", "label", "path", "entries", "last_ms"}));
}

// A string cwd from a transcript supplies the path, and the text after its last "/" the label. A
// Windows path has no "/", so it is its own label, and "/ends/" leaves an empty one. Where no
// usable cwd turns up, the path is the folder name and the label its last dash-separated part.
TEST_F(MemoryHub, ProjectLabelsFromTheTranscriptsWorkingFolder) {
  struct Case {
    std::string folder, transcript, label, path;
  } cases[] = {
      {"-Users-me-proj", "", "proj", "-Users-me-proj"},
      {"-a", "{\"cwd\":\"/home/me/proj\"}\n", "proj", "/home/me/proj"},
      {"-b", "{\"payload\":{\"cwd\":\"C:\\\\work\\\\proj\"}}\n", "C:\\work\\proj", "C:\\work\\proj"},
      {"-c", "{\"cwd\":null,\"payload\":{\"cwd\":\"/x\"}}\n", "c", "-c"},  // cwd present: no fallback
      {"-d", "{\"cwd\":\"/ends/\"}\n", "", "/ends/"},
      {"nodash", "[1]\n\n", "nodash", "nodash"},
  };
  for (const auto& c : cases) {
    fs::path folder = claude / "projects" / c.folder;
    put(folder / "memory" / "n.md", note("name: n"));
    // An empty transcript in the table means that no transcript file is written at all.
    if (!c.transcript.empty()) put(folder / "t.jsonl", c.transcript);
  }
  auto summary = memory_hub_scan();
  ASSERT_TRUE(summary);
  for (const auto& c : cases) {
    // Looked up by key, because these notes carry the time of writing and their order among the
    // projects isn't fixed.
    auto found = std::find_if(summary->projects.begin(), summary->projects.end(),
                              [&](const auto& p) { return p.key == c.folder; });
    ASSERT_NE(found, summary->projects.end()) << c.folder;
    EXPECT_EQ(found->label, c.label) << c.folder;
    EXPECT_EQ(found->path, c.path) << c.folder;
  }
}

TEST_F(MemoryHub, TranscriptSearchStopsAfterFortyLines) {
  std::string transcript;
  for (int i = 0; i < 40; ++i) transcript += "{\"type\":\"noise\"}\n";
  transcript += "{\"cwd\":\"/too/late\"}\n";
  put(claude / "projects" / "-x-y" / "memory" / "n.md", note("name: n"));
  put(claude / "projects" / "-x-y" / "t.jsonl", transcript);
  auto summary = memory_hub_scan();
  ASSERT_TRUE(summary);
  ASSERT_EQ(summary->projects.size(), 1u);
  EXPECT_EQ(summary->projects[0].label, "y");
}

// FIFOs, devices and links planted where the hub reads and writes: every command
// answers at once, nothing outside .claude is written, and the scan reads nothing
// unbounded.
TEST_F(MemoryHub, SpecialFilesAndLinksNeitherHangNorLeadOutside) {
  fs::path hub = claude / "memory-hub";
  fs::path victim = profile / "victim.txt";
  put(victim, "mine");
  fs::create_directories(hub / "tabs");
  // Opening a FIFO in the ordinary blocking way waits for the other end, so each of these would
  // stall a command that opened it without precautions. The one named `RULES.md.korvane-tmp` sits
  // where the rules write puts its temporary file.
  for (const auto& fifo : {hub / "HUB.md", hub / ".onboarded", hub / "tabs" / "fifo.html",
                           hub / "RULES.md.korvane-tmp", claude / "dev-memory" / "fifo.md",
                           claude / "projects" / "-p" / "fifo.jsonl"}) {
    fs::create_directories(fifo.parent_path());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << fifo;
  }
  // Writing through this link would change a file outside `.claude`, so the tab write has to
  // refuse it rather than follow it.
  fs::create_symlink(victim, hub / "tabs" / "link.html");
  // `/dev/zero` never ends and never yields a line break, so a reader waiting for a full line
  // would go on without limit.
  fs::create_symlink("/dev/zero", claude / "projects" / "-p" / "zero.jsonl");
  put(claude / "projects" / "-p" / "memory" / "n.md", note("name: n"));
  // A line past the limit is passed over, not held; the line after it still counts.
  put(claude / "projects" / "-p" / "long.jsonl",
      "{\"cwd\":\"/" + std::string(2 << 20, 'x') + "\"}\n{\"cwd\":\"/work/shop\"}\n");

  // The commands run in a child under a time limit, so that a hang shows up as a wrong answer
  // here. Their replies are joined into one text, because that is what the child hands back.
  auto answers = testing::run_in_child_within(std::chrono::seconds(20), [] {
    auto text = [](const auto& result) { return result ? std::string("ok") : result.error(); };
    std::string out;
    out += text(memory_hub_build()) + "\n";
    out += text(memory_mark_onboarded()) + "\n";
    out += text(memory_hub_tab_write("fifo", "x")) + "\n";
    out += text(memory_hub_tab_read("fifo")) + "\n";
    out += text(memory_hub_tab_write("link", "x")) + "\n";
    out += text(memory_rules_write("rules")) + "\n";
    auto summary = memory_hub_scan();
    // The expected "1 shop" shows two things: the FIFO named like a note wasn't counted, and the
    // label came from the second line of `long.jsonl`, after the first line of over 2 MiB was
    // passed over.
    out += summary ? std::to_string(summary->total) + " " + summary->projects.at(0).label : "scan failed";
    return out;
  });
  EXPECT_EQ(answers,
            "write: not a regular file\n"
            "write: not a regular file\n"
            "write: not a regular file\n"
            "read: not a regular file\n"
            "write: Too many levels of symbolic links\n"
            "write tmp: not a regular file\n"
            "1 shop");
  // Shows that the refused tab write left the link's target untouched, not merely that it returned
  // an error.
  EXPECT_EQ(read_file(victim), "mine");
}

TEST_F(MemoryHub, BuildWritesTheIndexPage) {
  // Nothing anywhere: the header, three zeros and the two headings.
  auto empty = memory_hub_build();
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(*empty, (claude / "memory-hub" / "HUB.md").string());
  // Building also creates the folder for shared notes, even when there is nothing to list.
  EXPECT_TRUE(fs::is_directory(claude / "memory-hub" / "global"));
  EXPECT_EQ(read_file(*empty),
            "# Memory Hub — 横断レジストリ\n\n"
            "> Claude Code の記憶を全プロジェクト横断で俯瞰する目次。korvane が自動生成。\n"
            "> 本文はここに書かない。各記憶の実体は path のファイル。\n\n"
            "記憶 0 件 / プロジェクト 0 個 / 共有 0 件\n\n"
            "## 共有 (global) — どのフォルダでも効く\n\n\n"
            "## プロジェクト別\n\n");

  // Builds a second time over the page just written, so this also shows that an existing HUB.md is
  // replaced whole.
  put_hub_tree(claude);
  auto built = memory_hub_build();
  ASSERT_TRUE(built);
  std::string golden = read_file(fs::path(KORVANE_SOURCE_DIR) / "tests/golden/memory_hub.md");
  // The golden page holds `{C}` where the `.claude` path belongs, because that path lies in a
  // temporary folder that differs from run to run.
  EXPECT_EQ(read_file(*built), replace_all(golden, "{C}", claude.string()));
}

TEST_F(MemoryHub, BuildFailsWithoutWritingWhenTheFolderCannotBeMade) {
  // A plain file at this path makes creating the folder fail, whatever rights the test runs with.
  put(claude / "memory-hub", "a file where the folder belongs");
  auto built = memory_hub_build();
  ASSERT_FALSE(built);
  // Only the prefix is compared; what follows it describes the system error and may differ between
  // platforms.
  EXPECT_EQ(built.error().rfind("mkdir: ", 0), 0u) << built.error();
}

TEST_F(MemoryHub, ReadServesNotesAndHubPagesInsideClaudeOnly) {
  put(claude / "dev-memory" / "a.md", note("name: a"));
  put(claude / "memory-hub" / "tabs" / "t1.html", "<p>tab</p>");
  put(claude / ".credentials.json", "{\"token\":\"secret\"}");
  put(claude / "settings.json", "{}");
  put(profile / "outside.md", "outside");
  // Three links that all look like notes by name. Only the file each leads to decides the answer:
  // outside `.claude` or to the credentials is refused, to another note is served.
  fs::create_symlink(profile / "outside.md", claude / "dev-memory" / "link-out.md");
  fs::create_symlink(claude / "dev-memory" / "a.md", claude / "dev-memory" / "link-in.md");
  fs::create_symlink(claude / ".credentials.json", claude / "dev-memory" / "creds.md");
  const std::string outside = "~/.claude の外は読めません";

  // The paths are judged once resolved, so ".." is fine when it leads back to a note and refused
  // when it leaves `.claude`. Being inside isn't enough either: settings.json, the credentials and
  // the folder itself get the same refusal as an outside file. A path that doesn't exist, the
  // empty one included, reports "not found" instead.
  struct Case {
    fs::path path;
    std::string answer;  // "ok <text>" or "error <text>"
  } cases[] = {
      {claude / "dev-memory" / "a.md", "ok " + note("name: a")},
      {claude / "dev-memory" / "link-in.md", "ok " + note("name: a")},
      {claude / "memory-hub" / "tabs" / "t1.html", "ok <p>tab</p>"},
      {claude / "dev-memory" / ".." / "dev-memory" / "a.md", "ok " + note("name: a")},
      {profile / "outside.md", "error " + outside},
      {claude / "dev-memory" / "link-out.md", "error " + outside},
      {claude / ".." / "outside.md", "error " + outside},
      {claude / ".credentials.json", "error " + outside},
      {claude / "dev-memory" / "creds.md", "error " + outside},
      {claude / "settings.json", "error " + outside},
      {claude, "error " + outside},
      {claude / "dev-memory" / "missing.md", "error not found: No such file or directory"},
      {"", "error not found: No such file or directory"},
  };
  for (const auto& c : cases) {
    auto read = memory_hub_read(c.path.string());
    EXPECT_EQ(read ? "ok " + *read : "error " + read.error(), c.answer) << c.path;
  }
  // The NUL is appended as a counted string, since a plain literal would end before it. Cut off at
  // the NUL, the path would name a readable note, so the refusal shows that it isn't shortened.
  auto nul = memory_hub_read((claude / "dev-memory" / "a.md").string() + std::string(1, '\0'));
  EXPECT_EQ(nul ? "ok" : nul.error(), "not found: path contains a NUL byte");

  // The byte 0xE9 alone isn't valid UTF-8; the read fails rather than returning altered text.
  put(claude / "dev-memory" / "latin1.md", "caf\xe9");
  auto latin1 = memory_hub_read((claude / "dev-memory" / "latin1.md").string());
  EXPECT_EQ(latin1 ? "ok" : latin1.error(), "read: stream did not contain valid UTF-8");
}

// Here the note's resolved path lies under `dotfiles/claude`, so the read can succeed only if the
// `.claude` root is resolved before the two are compared.
TEST_F(MemoryHub, ReadFollowsAClaudeFolderThatIsItselfALink) {
  fs::path real = dir.path() / "dotfiles" / "claude";
  put(real / "dev-memory" / "a.md", "text");
  fs::create_symlink(real, claude);
  auto read = memory_hub_read((claude / "dev-memory" / "a.md").string());
  EXPECT_EQ(read ? *read : read.error(), "text");
}

// Length is checked before characters: 64 dots and an "a" make 65 bytes and report the length,
// although the dots are refused too. Ids become file names, so dots, slashes, spaces and non-ASCII
// letters are all turned away.
TEST_F(MemoryHub, TabIdsAreCheckedBeforeAnyFolderIsMade) {
  fs::path tabs = claude / "memory-hub" / "tabs";
  const std::string bad_length = "タブidが不正です";
  const std::string bad_char = "タブidに使えない文字が含まれています";
  struct Case {
    std::string id, error;
  } cases[] = {
      {"", bad_length},
      {std::string(65, 'a'), bad_length},
      {std::string(64, '.') + "a", bad_length},
      {"a.b", bad_char},
      {"../x", bad_char},
      {"a b", bad_char},
      {"é", bad_char},
  };
  for (const auto& c : cases) {
    auto path = hub_tab_path(c.id);
    EXPECT_EQ(path ? "ok" : path.error(), c.error) << c.id;
  }
  // Checked before the first valid id is tried, so it shows that refused ids leave no folder
  // behind.
  EXPECT_FALSE(fs::exists(tabs));
  // 62 letters plus "-" and "_" make exactly 64, the longest id allowed, and cover both permitted
  // punctuation marks.
  auto longest = hub_tab_path(std::string(62, 'a') + "-_");
  ASSERT_TRUE(longest);
  EXPECT_EQ(*longest, tabs / (std::string(62, 'a') + "-_.html"));
}

TEST_F(MemoryHub, TabsReadWriteDelete) {
  fs::path tabs = claude / "memory-hub" / "tabs";
  // A tab that was never written reads as empty text rather than an error, and the read itself
  // creates the tabs folder.
  auto never = memory_hub_tab_read("t1");
  ASSERT_TRUE(never);
  EXPECT_EQ(*never, "");
  EXPECT_TRUE(fs::is_directory(tabs));

  auto written = memory_hub_tab_write("t1", "<h1>x</h1>");
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, (tabs / "t1.html").string());
  EXPECT_EQ(*memory_hub_tab_read("t1"), "<h1>x</h1>");
  (void)memory_hub_tab_write("t1", "y");
  EXPECT_EQ(*memory_hub_tab_read("t1"), "y");

  // Deleting succeeds whether or not the file is there, so a caller may repeat it; afterwards the
  // tab reads as if never written.
  EXPECT_TRUE(memory_hub_tab_delete("t1"));
  EXPECT_FALSE(fs::exists(tabs / "t1.html"));
  EXPECT_TRUE(memory_hub_tab_delete("t1"));
  EXPECT_EQ(*memory_hub_tab_read("t1"), "");
}

// Only the marker's existence counts, not its content or kind: removing it resets the state, and a
// folder of the same name is enough to set it.
TEST_F(MemoryHub, OnboardingMarker) {
  EXPECT_FALSE(memory_onboarded());
  ASSERT_TRUE(memory_mark_onboarded());
  EXPECT_TRUE(memory_onboarded());
  EXPECT_EQ(read_file(claude / "memory-hub" / ".onboarded"), "1");
  fs::remove(claude / "memory-hub" / ".onboarded");
  EXPECT_FALSE(memory_onboarded());
  fs::create_directories(claude / "memory-hub" / ".onboarded");
  EXPECT_TRUE(memory_onboarded());
}

TEST_F(MemoryHub, RulesFileStartsWithTheDefaultText) {
  fs::path rules = claude / "memory-hub" / "RULES.md";
  std::string golden = read_file(fs::path(KORVANE_SOURCE_DIR) / "tests/golden/memory_rules_default.md");
  // Pins the byte size as well, so that an edit made to the golden file and the built-in text
  // together still gets noticed.
  ASSERT_EQ(golden.size(), 1192u);
  EXPECT_EQ(default_memory_rules, golden);
  // The first read creates RULES.md from the default and returns it, so what the caller sees and
  // what is on disk agree from the start.
  auto first = memory_rules_read();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, golden);
  EXPECT_EQ(read_file(rules), golden);
  // The text goes through a temporary file, which must be gone once the rules are in place.
  EXPECT_FALSE(fs::exists(claude / "memory-hub" / "RULES.md.korvane-tmp"));

  ASSERT_TRUE(memory_rules_write("mine"));
  EXPECT_EQ(*memory_rules_read(), "mine");
  ASSERT_TRUE(memory_rules_write(""));
  EXPECT_EQ(*memory_rules_read(), "");  // an empty file is not restored
}

// The expected block with both markers but no line break after it; the cases below add the
// separators that applying puts around it.
const std::string block =
    "<!-- korvane:memory-rules:start -->\n"
    "## 記憶の自動運用 (korvane)\n"
    "どのディレクトリでも作業中、`~/.claude/memory-hub/RULES.md` の運用ルールに従い、"
    "**指示されなくても**該当する学びを記憶に保存する。「覚えない」に該当するものは保存しない。"
    "判断に迷うものだけ確認する。\n"
    "<!-- korvane:memory-rules:end -->";

// Enabling removes an existing block, trims the end of the file and appends a blank line and the
// block, so applying twice changes nothing. With a block between "top" and "tail", removal leaves
// "top\n\ntail\n", and the new block follows after a blank line. Disabling trims only when there
// was a block to remove; otherwise the text stays exact, trailing spaces included. An end marker
// before the start marker, or a start marker alone, is no block.
TEST_F(MemoryHub, RulesBlockApplyAndRemove) {
  fs::path file = claude / "CLAUDE.md";
  const std::string start = "<!-- korvane:memory-rules:start -->";
  const std::string end = "<!-- korvane:memory-rules:end -->";
  struct Case {
    std::optional<std::string> before;  // nothing: no CLAUDE.md
    bool enable;
    std::string after;
  } cases[] = {
      {std::nullopt, true, "\n\n" + block + "\n"},
      {std::nullopt, false, ""},
      {"abc\n", true, "abc\n\n" + block + "\n"},
      {"abc", true, "abc\n\n" + block + "\n"},
      {"abc\n\n" + block + "\n", false, "abc\n"},
      {"abc\n\n" + block + "\n", true, "abc\n\n" + block + "\n"},
      {"top\n" + block + "\ntail\n", true, "top\n\ntail\n\n" + block + "\n"},
      {"keep as is  \n\n", false, "keep as is  \n\n"},
      {"a " + end + " b " + start + " c", true, "a " + end + " b " + start + " c\n\n" + block + "\n"},
      {"a " + end + " b " + start + " c", false, "a " + end + " b " + start + " c"},
      {"only " + start + "\n", false, "only " + start + "\n"},
  };
  for (const auto& c : cases) {
    // Starts each case from an empty `.claude`, so neither a block nor a RULES.md from the case
    // before can affect it.
    fs::remove_all(claude);
    fs::create_directories(claude);
    if (c.before) put(file, *c.before);
    auto applied = memory_rules_apply(c.enable);
    ASSERT_TRUE(applied) << applied.error();
    EXPECT_EQ(*applied, c.enable);
    EXPECT_EQ(read_file(file), c.after) << c.before.value_or("(none)") << " " << c.enable;
    // The status looks for the start marker alone, so a file with an unpaired start marker reports
    // true even after disabling.
    EXPECT_EQ(*memory_rules_status(), c.after.find(start) != std::string::npos);
    // The block refers its reader to RULES.md, so enabling must also make sure that this file
    // exists.
    if (c.enable) {
      EXPECT_EQ(read_file(claude / "memory-hub" / "RULES.md"), default_memory_rules);
    }
  }
}

// A read error must stop the whole operation: treating unreadable text as empty would replace the
// user's instructions with just the block.
TEST_F(MemoryHub, RulesBlockNeverReplacesAnInstructionFileItCannotRead) {
  fs::path file = claude / "CLAUDE.md";
  put(file, "caf\xe9 notes\n");
  auto latin1 = memory_rules_apply(true);
  EXPECT_EQ(latin1 ? "ok" : latin1.error(), "read: stream did not contain valid UTF-8");
  EXPECT_EQ(read_file(file), "caf\xe9 notes\n");
  // The status answers false for the same unreadable file instead of passing on the error.
  EXPECT_FALSE(*memory_rules_status());

  fs::remove(file);
  fs::create_directories(file);
  // Disabling takes the same care as enabling: a folder at this path is reported and left in
  // place.
  auto folder = memory_rules_apply(false);
  EXPECT_EQ(folder ? "ok" : folder.error(), "read: Is a directory");
  EXPECT_TRUE(fs::is_directory(file));
  fs::remove(file);

  // Root can read a file whatever its permission bits say, so the refusal can be provoked only as
  // an ordinary user.
  if (::geteuid() != 0) {
    put(file, "private\n");
    fs::permissions(file, fs::perms::none);
    auto denied = memory_rules_apply(true);
    EXPECT_EQ(denied ? "ok" : denied.error(), "read: Permission denied");
    // Gives the owner access again, so that the test can read the file back and compare it.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(read_file(file), "private\n");
  }
}

TEST_F(MemoryHub, RulesBlockWritesThroughALinkedInstructionFile) {
  fs::path target = dir.path() / "dotfiles" / "CLAUDE.md";
  // The real file lies outside `.claude`, as when settings are kept in a separate folder and
  // linked in.
  put(target, "mine\n");
  ::chmod(target.c_str(), 0640);
  fs::create_directories(claude);
  fs::create_symlink(target, claude / "CLAUDE.md");
  ASSERT_TRUE(memory_rules_apply(true));
  // Renaming a temporary file over the link would replace the link and leave the real file stale;
  // the link must survive and its target get the text.
  EXPECT_TRUE(fs::is_symlink(claude / "CLAUDE.md"));
  EXPECT_EQ(read_file(target), "mine\n\n" + block + "\n");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The unusual mode 0640 shows that the target's permissions are kept rather than set anew by the
  // write.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // No temporary file may remain beside the link or beside its target.
  EXPECT_FALSE(fs::exists(claude / "CLAUDE.md.korvane-tmp"));
  EXPECT_FALSE(fs::exists(target.parent_path() / "CLAUDE.md.korvane-tmp"));
}

// The fixture hasn't made `.claude`, and removal doesn't create it, so writing the temporary file
// is the step that fails.
TEST_F(MemoryHub, RulesBlockRemovalNeedsTheFolder) {
  auto applied = memory_rules_apply(false);
  EXPECT_EQ(applied ? "ok" : applied.error(), "write tmp: No such file or directory");
}

TEST_F(MemoryHub, CommandsAnswerThroughTheDispatcher) {
  auto sink = std::make_shared<testing::RecordingSink>();
  auto runtime = std::make_shared<Runtime>(1, 4);
  auto app = std::make_shared<StateHandle>(sink, runtime);
  CommandDispatch dispatch(command_table());
  // Turns an answer into one line, "ok " or "error " and its text, so that each check covers both
  // outcome and payload.
  auto show = [&](const std::string& name, const std::string& args = "{}") {
    auto answer = testing::call_json(dispatch, app, name, args);
    return (answer.ok ? "ok " : "error ") + answer.text;
  };
  // The calls share one profile and build on each other: the marker is read before it is set, and
  // the tab is written before it is read and deleted. A command with nothing to return answers
  // null.
  EXPECT_EQ(show("memory_onboarded"), "ok false");
  EXPECT_EQ(show("memory_mark_onboarded"), "ok null");
  EXPECT_EQ(show("memory_hub_tab_write", R"({"id":"t","html":"<b>"})"),
            "ok \"" + (claude / "memory-hub" / "tabs" / "t.html").string() + "\"");
  EXPECT_EQ(show("memory_hub_tab_read", R"({"id":"t"})"), "ok \"<b>\"");
  EXPECT_EQ(show("memory_hub_tab_delete", R"({"id":"t"})"), "ok null");
  EXPECT_EQ(show("memory_hub_tab_read", R"({"id":"a/b"})"),
            "error タブidに使えない文字が含まれています");
  EXPECT_EQ(show("memory_rules_apply", R"({"enable":true})"), "ok true");
  EXPECT_EQ(show("memory_rules_status"), "ok true");
  EXPECT_EQ(show("memory_rules_write", R"({"content":"r"})"), "ok null");
  EXPECT_EQ(show("memory_rules_read"), "ok \"r\"");
  // By now RULES.md, CLAUDE.md and the onboarding marker exist, yet the scan still finds no
  // entries, since none of them is a note.
  EXPECT_EQ(show("memory_hub_scan"),
            "ok {\"global\":{\"key\":\"global\",\"label\":\"共有 (global)\",\"path\":\"" +
                (claude / "dev-memory").string() +
                "\",\"entries\":[],\"last_ms\":0},\"projects\":[],\"total\":0,\"project_count\":0}");
  EXPECT_EQ(show("memory_hub_build"), "ok \"" + (claude / "memory-hub" / "HUB.md").string() + "\"");
  EXPECT_EQ(show("memory_hub_read", R"({"path":"/etc/passwd"})"), "error ~/.claude の外は読めません");
  // A missing argument is reported with the names of both key and command, unlike the hub's own
  // errors, which come through as plain text.
  EXPECT_EQ(show("memory_hub_read", "{}"),
            "error invalid args `path` for command `memory_hub_read`: command memory_hub_read "
            "missing required key path");
}

}  // namespace
}  // namespace korvane
