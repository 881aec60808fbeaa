// The git panel against the real git in temporary repositories, with the user's and
// the system's git configuration shut out.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "support.hpp"
#include "git/git_panel.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Gives each test a new home folder with an empty repository on branch main. The environment
// belongs to the whole process, so these tests must not run side by side in one process.
class GitPanel : public ::testing::Test {
 protected:
  void SetUp() override {
    // Some tests point PATH at a folder of their own; TearDown puts this value back even after a
    // failed ASSERT, so the next SetUp finds git again.
    saved_path_ = std::getenv("PATH");
    ::setenv("HOME", home_.path().c_str(), 1);
    ::setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    // The repository is a subfolder of the home folder, which leaves room for other folders beside
    // it that git does not see as untracked files.
    repo_ = (home_.path() / "repo").string();
    fs::create_directory(repo_);
    // Naming the branch keeps the expected "main" independent of git's built-in default.
    git({"init", "-q", "-b", "main"});
    // With the global configuration shut out there is no identity to fall back on, and commits
    // need one.
    git({"config", "user.name", "Tester"});
    git({"config", "user.email", "tester@example.invalid"});
  }
  void TearDown() override { ::setenv("PATH", saved_path_.c_str(), 1); }

  // Runs the real git in the repository for the test's own set-up; answers its output.
  std::string git(std::vector<std::string> args) {
    ChildLaunch launch;
    // Looks git up on the current PATH and dereferences the result, so this helper must not be
    // called after a test has replaced PATH.
    launch.program = *find_on_path("git");
    launch.args = std::move(args);
    launch.cwd = repo_;
    launch.env = Environment::current();
    auto run = run_child(std::move(launch));
    // A failed run is recorded but does not stop the test: the output is still returned, or ""
    // when the child could not be run.
    EXPECT_TRUE(run && run->exit_code == 0) << (run ? run->err : run.error());
    return run ? run->out : "";
  }
  void put(const std::string& name, const std::string& text) {
    testing::write_file(fs::path(repo_) / name, text);
  }
  void commit_all(const std::string& message) {
    // -A stages new, changed and deleted files alike, so the commit holds the whole working tree.
    git({"add", "-A"});
    git({"commit", "-q", "-m", message});
  }
  // Needs at least one commit: on an unborn branch HEAD names nothing, git fails, and std::stoi
  // throws on the empty output.
  int commit_count() { return std::stoi(git({"rev-list", "--count", "HEAD"})); }

  TempDir home_;
  std::string repo_;
  std::string saved_path_;
};

// Success becomes "<ok>" because an error text can itself be empty, as for a commit with nothing
// staged.
std::string error_of(const Status& status) { return status ? "<ok>" : status.error(); }

// The two queries answer an empty folder with "nothing to show", while the four actions answer
// with an error.
TEST_F(GitPanel, EmptyFolderIsAnsweredBeforeAnyRun) {
  EXPECT_FALSE(git_info(""));
  auto status = git_status_files("");
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->empty());
  EXPECT_EQ(error_of(git_add("", {})), "invalid cwd");
  EXPECT_EQ(error_of(git_reset("", {"a"})), "invalid cwd");
  // The message given here is not empty: git_commit uses the same text for an empty folder as for
  // an empty message.
  EXPECT_EQ(error_of(git_commit("", "message")), "コミットメッセージが空です");
  EXPECT_EQ(error_of(git_checkout("", "main")), "invalid argument");
}

TEST_F(GitPanel, OutsideARepositoryAndAMissingFolder) {
  // git also searches the parent folders for a repository, so this folder must not lie inside
  // repo_.
  TempDir plain;
  EXPECT_FALSE(git_info(plain.path().string()));
  auto status = git_status_files(plain.path().string());
  // A folder outside a repository is an empty list, but a folder that does not exist is an error.
  // git_info makes no such difference and answers nothing for both.
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->empty());

  std::string missing = (plain.path() / "gone").string();
  EXPECT_FALSE(git_info(missing));
  auto failed = git_status_files(missing);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("git status 失敗: ")) << failed.error();
  EXPECT_TRUE(error_of(git_add(missing, {})).starts_with("git 実行に失敗: "));
  EXPECT_TRUE(error_of(git_checkout(missing, "main")).starts_with("git checkout 実行に失敗: "));
}

TEST_F(GitPanel, WithoutGitOnPath) {
  TempDir empty;
  ::setenv("PATH", empty.path().c_str(), 1);
  EXPECT_FALSE(git_info(repo_));
  auto status = git_status_files(repo_);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "git が見つかりません");
  for (const auto& result : {git_add(repo_, {}), git_reset(repo_, {}), git_commit(repo_, "m"),
                             git_checkout(repo_, "main")})
    EXPECT_EQ(error_of(result), "git が見つかりません");
  // The branch name is checked before git is looked up, so the refusal is the same with no git on
  // PATH.
  EXPECT_EQ(error_of(git_checkout(repo_, "-f")), "invalid argument");
}

TEST_F(GitPanel, InfoOnUnbornBranchNamedBranchAndDetachedCommit) {
  auto unborn = git_info(repo_);
  ASSERT_TRUE(unborn);
  // Before the first commit HEAD resolves to no commit; the panel reports this as detached, with
  // the word "detached" in place of a branch name.
  EXPECT_EQ(record_text(*unborn),
            R"({"branch":"detached","dirty":false,"detached":true,"branches":[]})");

  put("a.txt", "one\n");
  commit_all("first");
  git({"branch", "feature"});
  auto on_main = git_info(repo_);
  ASSERT_TRUE(on_main);
  EXPECT_EQ(record_text(*on_main),
            R"({"branch":"main","dirty":false,"detached":false,"branches":["feature","main"]})");

  put("new.txt", "untracked\n");
  // An untracked file alone is enough to make the repository dirty.
  EXPECT_TRUE(git_info(repo_)->dirty);

  std::string hash = git({"rev-parse", "--short", "HEAD"});
  // Removes the newline that ends git's output, as it would otherwise become part of the argument
  // and of the expected name.
  hash.pop_back();
  ASSERT_TRUE(git_checkout(repo_, hash));
  auto detached = git_info(repo_);
  ASSERT_TRUE(detached);
  EXPECT_EQ(detached->branch, hash);
  EXPECT_TRUE(detached->detached);
}

TEST_F(GitPanel, StatusEntriesKeepGitsOrderRenamesAndQuotes) {
  put("old.txt", "rename me\n");
  put("both.txt", "one\n");
  put("tree.txt", "one\n");
  commit_all("first");
  git({"mv", "old.txt", "renamed.txt"});
  // Staged as "two" and then changed to "three", so both columns show M: x for the index and y for
  // the working tree.
  put("both.txt", "two\n");
  git({"add", "both.txt"});
  put("both.txt", "three\n");
  put("tree.txt", "two\n");
  put("été.txt", "new\n");

  auto entries = git_status_files(repo_);
  ASSERT_TRUE(entries);
  // ordered_json keeps the keys in the order in which they were encoded, so the dump can be
  // compared as text.
  nlohmann::ordered_json listed = nlohmann::ordered_json::array();
  for (const auto& entry : *entries) listed.push_back(encode_json(entry));
  // Tracked entries come first, by path, and untracked ones last. The rename shows its new path
  // alone. git writes "été.txt" in quotes with octal escapes, \303\251 for each é, and the panel
  // passes that on as it is; the doubled backslashes come from JSON.
  EXPECT_EQ(
      listed.dump(),
      R"([{"path":"both.txt","x":"M","y":"M","staged":true,"untracked":false},)"
      R"({"path":"renamed.txt","x":"R","y":" ","staged":true,"untracked":false},)"
      R"({"path":"tree.txt","x":" ","y":"M","staged":false,"untracked":false},)"
      R"({"path":"\"\\303\\251t\\303\\251.txt\"","x":"?","y":"?","staged":false,"untracked":true}])");
}

TEST_F(GitPanel, AddAndResetTakePathsAfterTheSeparator) {
  put("base.txt", "base\n");
  commit_all("first");
  put("-n", "a file named like an option\n");
  put("other.txt", "other\n");

  // Without the separator git add would read "-n" as a dry run, succeed and stage nothing, so
  // success alone proves little and the index is read back.
  ASSERT_TRUE(git_add(repo_, {"-n"}));
  EXPECT_EQ(git({"diff", "--cached", "--name-only"}), "-n\n");
  ASSERT_TRUE(git_reset(repo_, {"-n"}));
  EXPECT_EQ(git({"diff", "--cached", "--name-only"}), "");

  // An empty list stands for everything, for git_add and git_reset alike.
  ASSERT_TRUE(git_add(repo_, {}));
  EXPECT_EQ(git({"diff", "--cached", "--name-only"}), "-n\nother.txt\n");
  ASSERT_TRUE(git_reset(repo_, {}));
  EXPECT_EQ(git({"diff", "--cached", "--name-only"}), "");

  // This error text is git's own, passed on from its first character.
  EXPECT_TRUE(error_of(git_add(repo_, {"no-such-file"})).starts_with("fatal: pathspec"));
}

TEST_F(GitPanel, ResetUnstagesInARepositoryWithoutACommit) {
  put("a.txt", "a\n");
  put("b.txt", "b\n");
  ASSERT_TRUE(git_add(repo_, {}));
  // No commit exists to take the old state from, so unstaging has to drop the file from the index.
  ASSERT_TRUE(git_reset(repo_, {"a.txt"}));
  EXPECT_EQ(git({"diff", "--cached", "--name-only"}), "b.txt\n");
  // The streamed call runs only if the assertion fails; it repeats the reset to get the error
  // text.
  ASSERT_TRUE(git_reset(repo_, {})) << error_of(git_reset(repo_, {}));
  EXPECT_EQ(git({"diff", "--cached", "--name-only"}), "");
}

TEST_F(GitPanel, CommitTakesTheMessageAsOneArgument) {
  put("base.txt", "base\n");
  commit_all("first");

  // The blank check covers U+3000, the ideographic space, as well as the space and the tab.
  EXPECT_EQ(error_of(git_commit(repo_, " \t\u3000")), "コミットメッセージが空です");
  // Nothing staged: git says so on its standard output, so the error text is empty.
  EXPECT_EQ(error_of(git_commit(repo_, "nothing")), "");
  EXPECT_EQ(commit_count(), 1);

  put("base.txt", "changed\n");
  ASSERT_TRUE(git_add(repo_, {}));
  // The leading spaces must survive and "--amend" must stay text: an amend would rewrite the one
  // commit and leave the count at 1.
  ASSERT_TRUE(git_commit(repo_, "  --amend keeps its spaces"));
  EXPECT_EQ(commit_count(), 2) << "the message was read as an option";
  // The first newline ends the message and the second ends the log entry.
  EXPECT_EQ(git({"log", "-1", "--format=%B", "--no-show-signature"}),
            "  --amend keeps its spaces\n\n");
}

TEST_F(GitPanel, CheckoutNeverTakesABranchArgumentForAFile) {
  put("notes", "committed\n");
  commit_all("first");
  git({"branch", "feature"});
  put("notes", "the user's unsaved work\n");

  // There is no branch "notes", and a plain git checkout would take the word for the file and
  // overwrite the unsaved text with the committed one.
  auto refused = error_of(git_checkout(repo_, "notes"));
  EXPECT_NE(refused, "<ok>");
  EXPECT_FALSE(refused.empty());
  EXPECT_EQ(testing::read_file(fs::path(repo_) / "notes"), "the user's unsaved work\n");

  EXPECT_EQ(error_of(git_checkout(repo_, "--orphan")), "invalid argument");
  // feature points to the same commit as main, so the switch has no reason to touch the changed
  // file.
  ASSERT_TRUE(git_checkout(repo_, "feature"));
  EXPECT_EQ(git_info(repo_)->branch, "feature");
  EXPECT_EQ(testing::read_file(fs::path(repo_) / "notes"), "the user's unsaved work\n");
}

TEST_F(GitPanel, ABranchNamedLikeATagIsListedAndSwitchedToByItsName) {
  put("a.txt", "one\n");
  commit_all("first");
  git({"branch", "release"});
  git({"tag", "release"});
  auto info = git_info(repo_);
  ASSERT_TRUE(info);
  // With a tag of the same name git's short form of the branch would be "heads/release"; the list
  // has to show the plain name.
  EXPECT_EQ(info->branches, (std::vector<std::string>{"main", "release"}));

  ASSERT_TRUE(git_checkout(repo_, "release"));
  auto switched = git_info(repo_);
  ASSERT_TRUE(switched);
  EXPECT_EQ(switched->branch, "release");
  EXPECT_FALSE(switched->detached);
  // symbolic-ref fails on a detached HEAD, so this proves that the branch was switched to and not
  // the tag's commit.
  EXPECT_EQ(git({"symbolic-ref", "HEAD"}), "refs/heads/release\n");
}

// A repository unpacked from an archive brings its own config: programs it names for
// the file-system monitor and for filter and diff drivers never run from the panel's
// polls. The same repository does run them under a plain git status, so the test
// would see them.
TEST_F(GitPanel, PollsStartNoProgramThatTheRepositoryNames) {
  TempDir bin;
  auto ran = bin.path() / "ran";
  auto recorder = bin.path() / "record";
  // Logs its own name and arguments, then copies input to output, so that as a filter it leaves
  // the content unchanged.
  testing::write_file(recorder, "#!/bin/sh\necho \"$0 $*\" >> '" + ran.string() + "'\ncat\n");
  ::chmod(recorder.c_str(), 0755);
  put("a.txt", "one\n");
  put(".gitattributes", "*.txt filter=rec diff=rec\n");
  commit_all("first");
  // The programs are named after the commit, so the set-up itself does not start the recorder
  // through the filter.
  git({"config", "core.fsmonitor", recorder.string()});
  git({"config", "filter.rec.clean", recorder.string() + " clean"});
  git({"config", "filter.rec.smudge", recorder.string() + " smudge"});
  git({"config", "diff.rec.textconv", recorder.string()});
  git({"config", "core.pager", recorder.string() + " pager"});
  // An old time stamp makes git hash the file again, through its clean filter.
  auto touch_back = [&](int seconds) {
    put("a.txt", "two\n");
    // The argument counts days, whatever its name says: touch_back(2) dates the file 48 hours
    // back. A different age for each call keeps the stamp from matching one that an earlier run
    // may have stored in the index.
    fs::last_write_time(fs::path(repo_) / "a.txt",
                        fs::file_time_type::clock::now() - std::chrono::hours(24 * seconds));
  };

  touch_back(1);
  auto info = git_info(repo_);
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->dirty);
  touch_back(2);
  auto entries = git_status_files(repo_);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].path, "a.txt");
  EXPECT_FALSE(fs::exists(ran)) << testing::read_file(ran);
  // The polls must also leave no index lock behind, as it would block the user's own git commands.
  EXPECT_FALSE(fs::exists(fs::path(repo_) / ".git" / "index.lock"));

  touch_back(3);
  // The control: if this run did not start the recorder, its absence above would prove nothing.
  git({"status", "--porcelain"});
  EXPECT_TRUE(fs::exists(ran)) << "the recorder would have shown a run";
}

// A submodule's own config, under .git/modules, is out of reach of the overrides: the
// polls never look into the submodule, so the filter process and file-system monitor
// it names never start. A plain git status in the same repository does start them.
TEST_F(GitPanel, PollsDoNotEnterSubmodules) {
  TempDir bin;
  auto ran = bin.path() / "ran";
  auto recorder = bin.path() / "record";
  // Exits with 1 after logging. It does not speak the protocol of a filter process, and the log
  // line is all that the test needs.
  testing::write_file(recorder, "#!/bin/sh\necho \"$0 $*\" >> '" + ran.string() + "'\nexit 1\n");
  ::chmod(recorder.c_str(), 0755);
  auto sub_origin = home_.path() / "sub-origin";
  fs::create_directory(sub_origin);
  auto in_origin = [&](std::vector<std::string> args) {
    // git() runs in repo_, so -C moves the command to the other repository; it has to stand before
    // the subcommand.
    args.insert(args.begin(), {"-C", sub_origin.string()});
    git(std::move(args));
  };
  in_origin({"init", "-q", "-b", "main"});
  testing::write_file(sub_origin / "a.txt", "one\n");
  testing::write_file(sub_origin / ".gitattributes", "*.txt filter=rec\n");
  in_origin({"add", "-A"});
  // The identity set in SetUp belongs to repo_ and does not apply here, so it is given on the
  // command line.
  in_origin({"-c", "user.name=T", "-c", "user.email=t@example.invalid", "commit", "-q", "-m", "first"});
  put("top.txt", "top\n");
  // git refuses by default to clone a submodule from a local path, so the file transport is
  // allowed for this one command.
  git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", sub_origin.string(), "sub"});
  commit_all("with submodule");
  auto sub_config = fs::path(repo_) / ".git" / "modules" / "sub" / "config";
  ASSERT_TRUE(fs::exists(sub_config));
  // Written to the submodule's config after its checkout, so adding and committing it has not
  // started the recorder.
  git({"config", "-f", sub_config.string(), "filter.rec.process", recorder.string() + " process"});
  git({"config", "-f", sub_config.string(), "core.fsmonitor", recorder.string() + " fsmonitor"});
  auto touch_back = [&](int days) {
    testing::write_file(fs::path(repo_) / "sub" / "a.txt", "two\n");
    fs::last_write_time(fs::path(repo_) / "sub" / "a.txt",
                        fs::file_time_type::clock::now() - std::chrono::hours(24 * days));
  };

  touch_back(1);
  ASSERT_TRUE(git_info(repo_));
  touch_back(2);
  ASSERT_TRUE(git_status_files(repo_));
  EXPECT_FALSE(fs::exists(ran)) << testing::read_file(ran);

  touch_back(3);
  // Launched directly because git() expects exit code 0, and the failing recorder may make this
  // run fail; here it is enough that it ran.
  ChildLaunch plain;
  plain.program = *find_on_path("git");
  plain.args = {"status", "--porcelain"};
  plain.cwd = repo_;
  plain.env = Environment::current();
  ASSERT_TRUE(run_child(std::move(plain)));
  EXPECT_TRUE(fs::exists(ran)) << "the recorder would have shown a run";
}

TEST_F(GitPanel, ARunThatPassesItsTimeLimitIsStopped) {
  TempDir bin;
  auto script = bin.path() / "git";
  // exec turns the shell into the sleep, so no child is left behind when the process is stopped.
  // The full path is needed because PATH holds nothing but this script.
  testing::write_file(script, "#!/bin/sh\nexec /bin/sleep 30\n");
  ::chmod(script.c_str(), 0755);
  ::setenv("PATH", bin.path().c_str(), 1);
  auto started = std::chrono::steady_clock::now();
  // The message gives the limit in seconds, so 200 ms appears as 0.2.
  EXPECT_EQ(error_of(git_add(repo_, {}, std::chrono::milliseconds(200))),
            "git 実行に失敗: 0.2 秒以内に終わらなかったため止めました");
  EXPECT_FALSE(git_info(repo_, std::chrono::milliseconds(200)));
  // The two calls would take about 60 seconds if the sleeps ran out, so staying under 10 shows
  // that both were cut short.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

}  // namespace
}  // namespace korvane
