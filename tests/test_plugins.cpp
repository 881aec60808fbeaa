/*
 * Runs the plugin commands on real files in a temporary profile and checks both the answer and
 * what is left on disk. The fixture sets up a plugins folder, a folder beside it and a victim file
 * there; tests plant links or FIFOs that lead to it or would block, then compare the victim's
 * text. Errors are compared whole where the text is the program's own, and by their start where a
 * detail follows. Work that could hang or that changes the environment runs in a child process,
 * which hands its answers back as one string.
 */
#include "plugins/plugins.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/paths.hpp"
#include "support.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// A profile folder of the test's own, with a file outside the plugins folder that no
// plugin command may touch.
class Plugins : public ::testing::Test {
 protected:
  // The folders are made here, so a test that needs the plugins folder to be missing removes it
  // itself.
  void SetUp() override {
    home_.emplace(profile.path());
    fs::create_directories(root);
    fs::create_directories(outside);
    write_file(victim, "precious");
  }
  // Ends the home override while the profile folder still exists, since members are destroyed
  // after TearDown.
  void TearDown() override { home_.reset(); }

  // The commands answer with full paths as strings, so expected texts are built from the same
  // root.
  std::string in_root(const std::string& rest) const { return (root / rest).string(); }

  // Declaration order matters: root and outside are initialised from profile, and victim from
  // outside. Moving one above its source would read a member that is not yet constructed.
  TempDir profile;
  fs::path root = profile.path() / "korvane" / "plugins";
  fs::path outside = profile.path() / "outside";
  std::optional<testing::ScopedHome> home_;
  fs::path victim = outside / "victim.txt";
};

TEST_F(Plugins, PluginIdsAreSinglePlainNames) {
  // Separators, a colon, dots that climb and the empty name are refused alike by three commands.
  // "a..b" shows that two dots are refused even inside a name. For the empty id the message simply
  // ends after the colon and space.
  for (const char* id : {"a..b", "a/b", "a\\b", "a:b", "", ".", ".."}) {
    EXPECT_EQ(plugin_workspace_path(id).error(), std::string("invalid plugin_id: ") + id) << id;
    EXPECT_EQ(plugin_uninstall(id).error(), std::string("invalid plugin_id: ") + id) << id;
    EXPECT_EQ(plugin_ensure_workspace(id, {}, {}).error(), std::string("invalid plugin_id: ") + id);
  }
  // A well-formed id without a folder gets a different error, one that names the path looked for.
  EXPECT_EQ(plugin_workspace_path("notes").error(), "workspace not installed: " + in_root("notes"));
  fs::create_directory(root / "notes");
  EXPECT_EQ(*plugin_workspace_path("notes"), in_root("notes")) << "no marker is needed";
}

TEST_F(Plugins, InstalledMeansAFolderWithAMarker) {
  fs::create_directories(root / "with-manifest");
  write_file(root / "with-manifest" / "manifest.json", "{}");
  fs::create_directories(root / "with-claude");
  write_file(root / "with-claude" / "CLAUDE.md", "");
  // A folder without a marker and a plain file must both stay out of the list, while an empty
  // CLAUDE.md is marker enough.
  fs::create_directories(root / "bare");
  write_file(root / "file-only", "");
  auto ids = plugin_list_installed();
  ASSERT_TRUE(ids.has_value()) << ids.error();
  // Sorted here, so the test does not depend on the order in which the folders are listed.
  std::sort(ids->begin(), ids->end());
  EXPECT_EQ(*ids, (std::vector<std::string>{"with-claude", "with-manifest"}));
  fs::remove_all(root);
  // A missing plugins folder is an empty list, not an error.
  EXPECT_EQ(plugin_list_installed()->size(), 0u);
}

TEST_F(Plugins, EnsureRewritesTemplatesAndKeepsData) {
  // The first map holds templates, written on each call; the second holds data files, written when
  // they do not exist yet. Folders named in a key are created on the way.
  auto path = plugin_ensure_workspace("memo", {{"CLAUDE.md", "v1"}, {"reports/.gitkeep", ""}},
                                      {{"state.json", "{}"}});
  ASSERT_TRUE(path.has_value()) << path.error();
  EXPECT_EQ(*path, in_root("memo"));
  EXPECT_TRUE(fs::is_directory(root / "memo" / "reports"));
  // Stands for data the plugin saved between two calls. The second call offers "{}" again and must
  // not win over the count of 3, whereas the template goes from v1 to v2.
  write_file(root / "memo" / "state.json", R"({"count":3})");
  ASSERT_TRUE(
      plugin_ensure_workspace("memo", {{"CLAUDE.md", "v2"}}, {{"state.json", "{}"}}).has_value());
  EXPECT_EQ(read_file(root / "memo" / "CLAUDE.md"), "v2");
  EXPECT_EQ(read_file(root / "memo" / "state.json"), R"({"count":3})");

  // The bad key sits in the data map, next to a valid template. That the folder does not appear
  // shows that the keys of both maps are checked before the first write.
  for (const char* key : {"../x", "/x", "\\x", "a:b", "a/../../x"}) {
    EXPECT_EQ(plugin_ensure_workspace("fresh", {{"ok.md", ""}}, {{key, ""}}).error(),
              std::string("invalid relative path: ") + key);
    EXPECT_FALSE(fs::exists(root / "fresh")) << "a refused key changes nothing: " << key;
  }
}

TEST_F(Plugins, PlantedLinksCannotCarryWritesOut) {
  fs::create_directories(root / "evil");
  fs::create_symlink(victim, root / "evil" / "CLAUDE.md");
  auto error = plugin_ensure_workspace("evil", {{"CLAUDE.md", "owned"}}, {}).error();
  // Only the start is fixed, because the system's reason follows. rfind with position 0 matches at
  // the beginning or not at all.
  EXPECT_EQ(error.rfind("write " + in_root("evil/CLAUDE.md") + ": ", 0), 0u) << error;

  // A data file that is a link counts as existing and is left alone.
  fs::create_symlink(victim, root / "evil" / "state.json");
  EXPECT_TRUE(plugin_ensure_workspace("evil", {}, {{"state.json", "owned"}}).has_value());

  // Here the link is a folder in the middle of the path. The refusal comes from the step that
  // makes folders, before the file itself is opened.
  fs::create_directory_symlink(outside, root / "evil" / "reports");
  error = plugin_ensure_workspace("evil", {{"reports/x.md", "owned"}}, {}).error();
  EXPECT_EQ(error.rfind("create_dir_all " + in_root("evil/reports") + ": ", 0), 0u) << error;
  EXPECT_FALSE(write_plugin_file_b64(in_root("evil/reports/x.png"), "b3duZWQ=").has_value());
  EXPECT_FALSE(write_plugin_file_b64(in_root("evil/CLAUDE.md"), "b3duZWQ=").has_value());

  // Now the workspace folder itself is the link, so each command must check that step as well,
  // including the source side of a rename.
  fs::create_directory_symlink(outside, root / "linked");
  EXPECT_FALSE(plugin_ensure_workspace("linked", {{"CLAUDE.md", "owned"}}, {}).has_value());
  EXPECT_FALSE(plugin_delete_file("linked", "victim.txt").has_value());
  EXPECT_FALSE(plugin_rename_file(in_root("linked/victim.txt"), in_root("taken.txt")).has_value());
  EXPECT_EQ(read_file(victim), "precious");
  EXPECT_EQ(fs::directory_iterator(outside)->path(), victim) << "nothing was created outside";
}

TEST_F(Plugins, APlantedFifoIsRefusedWithoutWaiting) {
  fs::create_directories(root / "p");
  ASSERT_EQ(::mkfifo((root / "p" / "CLAUDE.md").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((root / "p" / "state.json").c_str(), 0600), 0);
  // Opening a FIFO for writing can block until a reader comes, and none does. The child and its
  // ten seconds turn such a wait into a failed test instead of a hung run.
  auto answers = testing::run_in_child_within(std::chrono::seconds(10), [&] {
    auto text = [](const auto& s) { return s ? std::string("ok") : s.error(); };
    return text(plugin_ensure_workspace("p", {{"CLAUDE.md", "x"}}, {})) + "\n" +
           text(plugin_ensure_workspace("p", {}, {{"state.json", "x"}})) + "\n" +
           text(write_plugin_file_b64(in_root("p/CLAUDE.md"), "aGk="));
  });
  const std::string refused = "write " + in_root("p/CLAUDE.md") + ": not a regular file";
  // The template and the base64 write are refused, but the data file answers "ok": a FIFO already
  // at that name counts as existing and is left alone.
  EXPECT_EQ(answers, refused + "\nok\n" + refused);
}

// What an export carries is read from the workspace's own descriptor: a link to a
// secret outside and a FIFO are named, not read, and the FIFO is never waited on. What
// the text format cannot carry (a folder such as the viewer's pictures, a picture at the
// top level) is named too, and never fails the export.
TEST_F(Plugins, ExportCarriesTheWorkspacesOwnTextFilesAndNamesTheRest) {
  auto ws = root / "mine";
  fs::create_directories(ws / "media" / "t1");
  write_file(ws / "CLAUDE.md", "# mine");
  write_file(ws / "notes.md", "line\n\"quoted\"\t\u00e9");
  write_file(ws / "media" / "t1" / "001_a.png", "\x89PNG\r\n\x1a\n");
  // The length is given because the bytes include zeros, at which a plain C string would end: 8
  // bytes of signature, 4 of length and 4 of name make 16.
  write_file(ws / "shot.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
  // A lone 0xE9 is é in Latin-1 but an incomplete sequence in UTF-8, so the file counts as binary.
  write_file(ws / "latin1.txt", "caf\xe9");
  write_file(ws / "zeros.bin", "");
  // Growing the empty file fills it with zero bytes. Those are valid UTF-8, so decoding alone
  // would not mark the file as binary.
  fs::resize_file(ws / "zeros.bin", 20'000);
  write_file(ws / ".env", "hidden");
  write_file(ws / "memory.md", "remember");
  write_file(victim, "the secret");
  fs::create_symlink(victim, ws / "linked.md");
  fs::create_symlink(outside, ws / "linked-folder");
  ASSERT_EQ(::mkfifo((ws / "pipe").c_str(), 0600), 0);

  // The second argument lists names to leave out. Neither memory.md nor the hidden .env appears
  // among the files or among the skipped, so leaving them out is silent.
  auto read = plugin_export_files("mine", {"memory.md"});
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->files, (std::map<std::string, std::string>{{"CLAUDE.md", "# mine"},
                                                             {"notes.md", "line\n\"quoted\"\t\u00e9"}}));
  // Copied into pairs so that names, reasons and their order by name are compared in one step.
  std::vector<std::pair<std::string, std::string>> skipped;
  for (const auto& s : read->skipped) skipped.emplace_back(s.name, s.reason);
  EXPECT_EQ(skipped, (std::vector<std::pair<std::string, std::string>>{{"latin1.txt", "binary"},
                                                                        {"linked-folder", "link"},
                                                                        {"linked.md", "link"},
                                                                        {"media", "folder"},
                                                                        {"pipe", "not-regular"},
                                                                        {"shot.png", "binary"},
                                                                        {"zeros.bin", "binary"}}));
  EXPECT_EQ(read->skipped_more, 0u);

  EXPECT_EQ(plugin_export_files("../outside", {}).error(), "invalid plugin_id: ../outside");
  fs::create_symlink(outside, root / "linked-workspace");
  // A workspace that is itself a link is refused as a whole, not exported with notes.
  EXPECT_FALSE(plugin_export_files("linked-workspace", {}));
}

// The whole export fits in the one text file an import reads: files are taken smallest
// first, as the page will write them (escapes counted), and what does not fit is named,
// whether it is too large for any export or only for what is left of this one.
TEST_F(Plugins, ExportKeepsWithinOneTextFileAndNamesWhatDidNotFit) {
  auto ws = root / "mine";
  fs::create_directories(ws);
  write_file(ws / "meta.json", "{\"label\":\"big\"}");
  // Three such files would fill the limit with their text alone, before names, quotes and
  // meta.json are counted. So two fit, and the third is left out for lack of room.
  const size_t third = plugin_export_text_limit / 3;
  for (const char* name : {"a.md", "b.md", "c.md"}) write_file(ws / name, std::string(third, 'x'));
  // Its text equals the limit, so with anything around it the file fits no export: "too-large",
  // not "export-full".
  write_file(ws / "whole.md", std::string(plugin_export_text_limit, 'x'));
  // Small on disk, six times larger once escaped.
  write_file(ws / "controls.txt", std::string(plugin_export_text_limit / 5, '\x01'));

  auto read = plugin_export_files("mine", {});
  ASSERT_TRUE(read) << read.error();
  std::vector<std::string> carried;
  for (const auto& [name, _] : read->files) carried.push_back(name);
  // The map orders by name, not by the order of taking: meta.json is smallest and goes first, yet
  // stands last here. Among equal sizes the earlier names win, which leaves c.md out.
  EXPECT_EQ(carried, (std::vector<std::string>{"a.md", "b.md", "meta.json"}));
  std::vector<std::pair<std::string, std::string>> skipped;
  for (const auto& s : read->skipped) skipped.emplace_back(s.name, s.reason);
  EXPECT_EQ(skipped, (std::vector<std::pair<std::string, std::string>>{
                         {"c.md", "export-full"}, {"controls.txt", "too-large"}, {"whole.md", "too-large"}}));
}

// Counts are bounded as well as bytes: a workspace of many small files carries a
// thousand, and an answer names a hundred of what it left out and counts the rest.
TEST_F(Plugins, ExportBoundsTheFilesItCarriesAndTheNamesItLists) {
  auto ws = root / "mine";
  fs::create_directories(ws);
  // Starting at 10000 keeps the digits equal in number, so order by name is order by count. The
  // files are empty, hence equal in size, and the last five are the ones over the limit.
  for (size_t i = 0; i < plugin_export_max_files + 5; ++i) write_file(ws / ("f" + std::to_string(10000 + i)), "");
  for (size_t i = 0; i < 120; ++i) fs::create_directory(ws / ("d" + std::to_string(i)));

  auto read = plugin_export_files("mine", {});
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->files.size(), plugin_export_max_files);
  EXPECT_EQ(read->files.count("f10000"), 1u);
  ASSERT_EQ(read->skipped.size(), plugin_export_max_named);
  EXPECT_EQ(read->skipped.front().name, "d0");
  EXPECT_EQ(read->skipped.front().reason, "folder");
  // 120 folders and 5 files are left out; with a hundred of them named, 25 remain as a bare count.
  EXPECT_EQ(read->skipped_more, 120 + 5 - plugin_export_max_named);
}

TEST_F(Plugins, UninstallRemovesTheTreeOrOnlyTheLink) {
  // Removing what was never there succeeds, so the call can be repeated.
  EXPECT_TRUE(plugin_uninstall("never-installed").has_value());
  ASSERT_TRUE(plugin_ensure_workspace("memo", {{"a/b/c.md", "x"}}, {}).has_value());
  // A link deep in the tree must be removed as a link; following it would reach the victim.
  fs::create_symlink(victim, root / "memo" / "a" / "link");
  ASSERT_TRUE(plugin_uninstall("memo").has_value());
  EXPECT_FALSE(fs::exists(root / "memo"));

  fs::create_directory_symlink(outside, root / "linked");
  ASSERT_TRUE(plugin_uninstall("linked").has_value());
  // is_symlink looks at the link itself, so it would notice a link left behind even if its target
  // were gone.
  EXPECT_FALSE(fs::is_symlink(root / "linked"));
  EXPECT_EQ(read_file(victim), "precious");
}

TEST_F(Plugins, WriteBase64TakesADataUrlOrBareBase64) {
  ASSERT_TRUE(
      write_plugin_file_b64(in_root("p/media/a.bin"), "data:application/octet-stream;base64,AP8Q")
          .has_value());
  // The explicit length keeps the leading zero byte, at which a C string would already end.
  EXPECT_EQ(read_file(root / "p" / "media" / "a.bin"), std::string("\x00\xFF\x10", 3));
  // White space around the text is dropped, and the folder p/media above was created by the write
  // itself. A space inside the text, as in the case below, is an error.
  ASSERT_TRUE(write_plugin_file_b64(in_root("p/b.txt"), " aGk= \n").has_value());
  EXPECT_EQ(read_file(root / "p" / "b.txt"), "hi");
  EXPECT_EQ(write_plugin_file_b64(in_root("p/c"), "data:text/plain").error(), "invalid data URL");
  EXPECT_EQ(write_plugin_file_b64(in_root("p/c"), "aG k=").error().rfind("base64 decode: ", 0), 0u);
  // Two bytes need 16 of the 18 bits in three characters, and the two spare bits must be zero. k
  // is 36 (100100) and passes above; l is 37 (100101) and leaves a bit set.
  EXPECT_EQ(write_plugin_file_b64(in_root("p/c"), "aGl=").error().rfind("base64 decode: ", 0), 0u);
  // "plugins-x" begins with the same characters as the plugins folder, so comparing strings
  // without regard to the separator would let it in. A name such as "..x" that merely starts with
  // two dots is refused too.
  for (const std::string& path : {victim.string(), in_root("p/../../outside/x"), in_root("..x"),
                                  (profile.path() / "korvane" / "plugins-x" / "a").string()})
    EXPECT_EQ(write_plugin_file_b64(path, "aGk=").error(), "path escapes plugins dir") << path;
  EXPECT_FALSE(fs::exists(root / "p" / "c"));
}

TEST_F(Plugins, ReadDirFilesListsVisiblePlainFilesInByteOrder) {
  fs::create_directories(root / "p" / "sub");
  for (const char* name : {"a.png", "B.png", ".hidden", "c d.txt"})
    write_file(root / "p" / name, "");
  fs::create_symlink(victim, root / "p" / "link.txt");
  // The trailing slash must not show up doubled in the answers.
  auto files = read_dir_files(in_root("p/"));
  ASSERT_TRUE(files.has_value()) << files.error();
  // Byte order puts capitals before small letters, so B.png precedes a.png. The hidden file, the
  // folder and the link are left out.
  EXPECT_EQ(*files, (std::vector<std::string>{in_root("p/B.png"), in_root("p/a.png"),
                                              in_root("p/c d.txt")}));
  EXPECT_EQ(read_dir_files(in_root("p/missing"))->size(), 0u);
  EXPECT_EQ(read_dir_files(outside.string()).error(), "path escapes plugins dir");
  fs::create_directory_symlink(outside, root / "p" / "out");
  // A missing folder above gave an empty list, but a link in place of the folder is an error.
  EXPECT_EQ(read_dir_files(in_root("p/out")).error().rfind("read_dir: ", 0), 0u);
}

TEST_F(Plugins, DeleteAndRenameStayInsideAndNeverReplace) {
  ASSERT_TRUE(
      plugin_ensure_workspace("p", {{"media/a/b.png", "x"}, {"keep.txt", "k"}}, {}).has_value());
  ASSERT_TRUE(plugin_delete_file("p", "media/a/b.png").has_value());
  EXPECT_FALSE(fs::exists(root / "p" / "media" / "a" / "b.png"));
  // As with uninstalling, a file that is already gone counts as deleted.
  EXPECT_TRUE(plugin_delete_file("p", "media/a/none.png").has_value());
  EXPECT_EQ(plugin_delete_file("p", "a\\b.png").error(), "invalid file: a\\b.png");
  EXPECT_EQ(plugin_delete_file("p", "../x").error(), "invalid file: ../x");
  // A folder is not removed by this command; the error names the path and the system's reason
  // follows.
  EXPECT_EQ(
      plugin_delete_file("p", "media").error().rfind("remove_file " + in_root("p/media") + ": ", 0),
      0u);

  write_file(root / "p" / "new.txt", "n");
  // The text says that a file of the same name already exists. Both files must keep their
  // contents, as the next two checks show.
  EXPECT_EQ(plugin_rename_file(in_root("p/new.txt"), in_root("p/keep.txt")).error(),
            "同名のファイルが既にあります");
  EXPECT_EQ(read_file(root / "p" / "keep.txt"), "k");
  EXPECT_EQ(read_file(root / "p" / "new.txt"), "n");
  // The target lies directly in the plugins folder: a rename may leave its workspace, but not the
  // plugins folder.
  ASSERT_TRUE(plugin_rename_file(in_root("p/new.txt"), in_root("q.txt")).has_value());
  EXPECT_EQ(read_file(root / "q.txt"), "n");
  EXPECT_EQ(plugin_rename_file(in_root("q.txt"), outside.string() + "/q.txt").error(),
            "path escapes plugins dir");
}

TEST_F(Plugins, MasterWorkspaceIsCreatedBesideThePlugins) {
  auto path = master_workspace_path();
  ASSERT_TRUE(path.has_value()) << path.error();
  // canonical fails on a path that does not exist, so the comparison also shows that the call
  // created the folder.
  EXPECT_EQ(*path, fs::canonical(profile.path() / "korvane" / "master").string());
}

// The phone's paths are confined under <home>/korvane/plugins; HOME is set in a child.
TEST(ResolvePluginPath, CanonicalParentInsideThePluginsFolder) {
  TempDir home;
  auto out = testing::run_in_child([&] {
    ::setenv("HOME", home.path().c_str(), 1);
    ::unsetenv("USERPROFILE");
    ::unsetenv("HOMEDRIVE");
    auto show = [](const Result<std::string>& r) { return r ? "ok " + *r : "error " + r.error(); };
    // Asked before the plugins folder exists, so this must stay ahead of create_directories to
    // give the "plugins root" error as the first line.
    std::string lines = show(resolve_plugin_path("/x")) + "\n";
    auto root = home.path() / "korvane" / "plugins";
    fs::create_directories(root / "p");
    fs::create_directories(home.path() / "outside");
    fs::create_directory_symlink(home.path() / "outside", root / "p" / "out");
    // These links differ in where they lead: leak.txt outside, ok-link.txt to a file in the same
    // folder, and dangling.txt to a target that does not exist.
    fs::create_symlink(home.path() / "outside" / "f", root / "p" / "leak.txt");
    fs::create_symlink(root / "p" / "in.txt", root / "p" / "ok-link.txt");
    write_file(root / "p" / "in.txt", "");
    fs::create_symlink(home.path() / "outside" / "gone", root / "p" / "dangling.txt");
    for (std::string path :
         {root.string() + "/a.txt", root.string() + "/p/./b.txt", root.string() + "/p/out/c.txt",
          root.string() + "/missing/d.txt", root.string() + "/p/leak.txt",
          root.string() + "/p/ok-link.txt", root.string() + "/p/dangling.txt",
          root.string() + "/p/..", root.string() + "/p/../../x"})
      lines += show(resolve_plugin_path(path)) + "\n";
    return lines;
  });
  // The temporary folder may itself be reached through a link, and the answers are canonical, so
  // the expected prefix must be as well.
  auto root = fs::canonical(home.path()).string() + "/korvane/plugins";
  std::vector<std::string> lines;
  // Each answer ends with a line break, so one early answer and nine paths give ten lines. The
  // count is asserted before the lines are indexed.
  for (size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(out.substr(start, end - start));
  ASSERT_EQ(lines.size(), 10u) << out;
  EXPECT_EQ(lines[0].rfind("error plugins root: ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], "ok " + root + "/a.txt");
  EXPECT_EQ(lines[2], "ok " + root + "/p/b.txt");
  EXPECT_EQ(lines[3], "error path outside plugins root");
  EXPECT_EQ(lines[4].rfind("error canonicalize: ", 0), 0u) << lines[4];
  EXPECT_EQ(lines[5], "error path outside plugins root") << "a link named by the phone leads out";
  // The answer keeps the link's own name and not in.txt: the target is judged, but only the parent
  // is resolved in the result.
  EXPECT_EQ(lines[6], "ok " + root + "/p/ok-link.txt") << "a link that stays inside is fine";
  EXPECT_EQ(lines[7], "error path outside plugins root") << "a dangling link cannot be judged";
  EXPECT_EQ(lines[8], "error invalid path");
  // The parent of p/../../x resolves to the korvane folder, one level above the plugins folder.
  EXPECT_EQ(lines[9], "error path outside plugins root");
}

}  // namespace
}  // namespace korvane
