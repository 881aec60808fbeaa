#include "git/git_panel.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/process.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace korvane {

namespace {

constexpr std::string_view git_missing = "git が見つかりません";

std::string cleaned(std::string_view bytes) {
  return std::string(trim_white_space(replace_invalid_utf8(bytes)));
}

// One git run to its end. A run that passes the time limit is killed and counts as a
// start failure, so each command reports it under its own start-failure wording.
Result<ChildRun> run_git_program(const std::string& git, const std::string& cwd,
                                 std::vector<std::string> args, std::chrono::milliseconds limit,
                                 Environment env = Environment::current()) {
  ChildLaunch launch;
  launch.program = git;
  launch.args = std::move(args);
  launch.cwd = cwd;
  launch.env = std::move(env);
  auto run = run_child(std::move(launch), limit);
  if (!run) return run;
  if (run->timed_out) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", std::chrono::duration<double>(limit).count());
    return fail(std::string(seconds) + " 秒以内に終わらなかったため止めました");
  }
  return run;
}

// The panel polls every few seconds, in folders the user may have unpacked from anywhere;
// a repository's own config can name programs that even a status would start. Its
// read-only runs therefore override every such setting (command-line config, passed
// through the environment so that any key, and git's children, get it too), take no
// optional locks and start no pager. They never enter a submodule either: its config
// lives under .git/modules, out of reach of these overrides, and git would start the
// programs it names while checking the submodule for changes.
struct ReadOnlyGit {
  Environment env;
  std::vector<std::string> with(std::vector<std::string> args) const {
    args.insert(args.begin(), {"--no-pager", "--no-optional-locks"});
    return args;
  }
};

ReadOnlyGit read_only_git(const std::string& git, const std::string& cwd, std::chrono::milliseconds limit) {
  std::vector<std::pair<std::string, std::string>> overrides = {{"core.fsmonitor", "false"},
                                                                {"core.pager", "cat"},
                                                                {"diff.external", ""},
                                                                {"submodule.recurse", "false"},
                                                                {"diff.ignoreSubmodules", "all"},
                                                                {"status.submoduleSummary", "false"}};
  // Filter and diff drivers have names of the repository's choosing: listed first (a
  // config read starts nothing), each then emptied, which git takes as no program.
  auto drivers = run_git_program(git, cwd,
                                 {"--no-pager", "config", "--null", "--name-only", "--get-regexp",
                                  "^(filter|diff)\\..+\\.(clean|smudge|process|textconv|command)$"},
                                 limit);
  if (drivers && drivers->exit_code == 0) {
    std::string_view names = drivers->out;
    while (!names.empty()) {
      size_t end = names.find('\0');
      std::string_view name = names.substr(0, end);
      if (!name.empty()) overrides.emplace_back(name, "");
      names.remove_prefix(end == std::string_view::npos ? names.size() : end + 1);
    }
  }
  ReadOnlyGit out{Environment::current()};
  size_t base = 0;
  if (auto count = out.env.get("GIT_CONFIG_COUNT")) base = std::strtoul(count->c_str(), nullptr, 10);
  for (size_t i = 0; i < overrides.size(); ++i) {
    out.env.set("GIT_CONFIG_KEY_" + std::to_string(base + i), overrides[i].first);
    out.env.set("GIT_CONFIG_VALUE_" + std::to_string(base + i), overrides[i].second);
  }
  out.env.set("GIT_CONFIG_COUNT", std::to_string(base + overrides.size()));
  return out;
}

// Git's standard output, trimmed, when the run starts and exits with 0.
std::optional<std::string> git_output(const std::string& git, const std::string& cwd,
                                      const ReadOnlyGit& read_only, std::vector<std::string> args,
                                      std::chrono::milliseconds limit) {
  auto run = run_git_program(git, cwd, read_only.with(std::move(args)), limit, read_only.env);
  if (!run || run->exit_code != 0) return std::nullopt;
  return cleaned(run->out);
}

// Runs git and answers success, or the text the user sees: the start failure under
// `start_prefix`, else git's own error output.
Status run_git_reporting(const std::string& cwd, std::vector<std::string> args, std::string_view start_prefix,
                         std::chrono::milliseconds limit) {
  auto git = find_on_path("git");
  if (!git) return fail(std::string(git_missing));
  auto run = run_git_program(*git, cwd, std::move(args), limit);
  if (!run) return fail(std::string(start_prefix) + run.error());
  if (run->exit_code != 0) return fail(cleaned(run->err));
  return {};
}

Status run_git(const std::string& cwd, std::vector<std::string> args, std::chrono::milliseconds limit) {
  return run_git_reporting(cwd, std::move(args), "git 実行に失敗: ", limit);
}

std::vector<std::string> with_paths(std::vector<std::string> args, const std::vector<std::string>& paths) {
  if (paths.empty()) return args;
  args.push_back("--");
  args.insert(args.end(), paths.begin(), paths.end());
  return args;
}

}  // namespace

std::optional<GitInfo> git_info(const std::string& cwd, std::chrono::milliseconds limit) {
  if (cwd.empty()) return std::nullopt;
  auto git = find_on_path("git");
  if (!git) return std::nullopt;
  auto read_only = read_only_git(*git, cwd, limit);
  auto output = [&](std::vector<std::string> args) {
    return git_output(*git, cwd, read_only, std::move(args), limit);
  };
  if (output({"rev-parse", "--is-inside-work-tree"}) != "true") return std::nullopt;

  GitInfo info;
  // Full ref names, shortened here: git's own short form turns a branch that shares its
  // name with a tag into "heads/NAME", which checks out as a detached HEAD.
  constexpr std::string_view heads = "refs/heads/";
  auto name = output({"rev-parse", "--symbolic-full-name", "HEAD"});
  if (name && name->starts_with(heads) && name->size() > heads.size()) {
    info.branch = name->substr(heads.size());
  } else {
    info.detached = true;
    auto hash = output({"rev-parse", "--short", "HEAD"});
    info.branch = hash && !hash->empty() ? *hash : "detached";
  }
  auto status = output({"status", "--porcelain", "--ignore-submodules=all"});
  info.dirty = status && !status->empty();
  if (auto list = output({"branch", "--format=%(refname:lstrip=2)"})) {
    size_t start = 0;
    while (start <= list->size()) {
      size_t end = list->find('\n', start);
      if (end == std::string::npos) end = list->size();
      std::string_view line(list->data() + start, end - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      line = trim_white_space(line);
      if (!line.empty()) info.branches.emplace_back(line);
      start = end + 1;
    }
  }
  return info;
}

Result<std::vector<GitFileStatus>> git_status_files(const std::string& cwd, std::chrono::milliseconds limit) {
  std::vector<GitFileStatus> entries;
  if (cwd.empty()) return entries;
  auto git = find_on_path("git");
  if (!git) return fail(std::string(git_missing));
  auto read_only = read_only_git(*git, cwd, limit);
  auto run = run_git_program(*git, cwd, read_only.with({"status", "--porcelain", "--ignore-submodules=all"}),
                             limit, read_only.env);
  if (!run) return fail("git status 失敗: " + run.error());
  if (run->exit_code != 0) return entries;

  std::string text = replace_invalid_utf8(run->out);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    start = end + 1;
    if (line.size() <= 3) continue;
    GitFileStatus entry;
    entry.x = std::string(1, line[0]);
    entry.y = std::string(1, line[1]);
    std::string_view path = line.substr(3);
    // A rename or copy names the old path, " -> " and the new one; the panel shows the
    // new. Quoted paths stay exactly as git printed them.
    if (auto arrow = path.find(" -> "); arrow != std::string_view::npos) path = path.substr(arrow + 4);
    entry.path = std::string(path);
    entry.staged = entry.x != "?" && entry.x != " ";
    entry.untracked = entry.x == "?" && entry.y == "?";
    entries.push_back(std::move(entry));
  }
  return entries;
}

Status git_add(const std::string& cwd, const std::vector<std::string>& paths,
               std::chrono::milliseconds limit) {
  if (cwd.empty()) return fail("invalid cwd");
  return run_git(cwd, paths.empty() ? std::vector<std::string>{"add", "-A"} : with_paths({"add"}, paths),
                 limit);
}

Status git_reset(const std::string& cwd, const std::vector<std::string>& paths,
                 std::chrono::milliseconds limit) {
  if (cwd.empty()) return fail("invalid cwd");
  // Unstaging everything names no commit: HEAD is the default, and a repository without
  // a commit yet has no HEAD to name. With paths, git takes HEAD there as well.
  if (paths.empty()) return run_git(cwd, {"reset", "-q"}, limit);
  return run_git(cwd, with_paths({"reset", "-q", "HEAD"}, paths), limit);
}

Status git_commit(const std::string& cwd, const std::string& message, std::chrono::milliseconds limit) {
  if (cwd.empty() || trim_white_space(message).empty()) return fail("コミットメッセージが空です");
  return run_git(cwd, {"commit", "-m", message}, limit);
}

Status git_checkout(const std::string& cwd, const std::string& branch, std::chrono::milliseconds limit) {
  if (cwd.empty() || branch.empty() || branch.front() == '-') return fail("invalid argument");
  // The "--" after the branch makes git take it as a branch or commit only: a name that
  // is also a file's can never check that file out over the user's changes.
  return run_git_reporting(cwd, {"checkout", branch, "--"}, "git checkout 実行に失敗: ", limit);
}

}  // namespace korvane
