#pragma once

// The git panel of a session's folder: its branch, its changed files, and staging,
// unstaging, committing and switching branches. Each call runs `git` from PATH with an
// argument vector in that folder, standard input /dev/null, output captured whole.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "util/json_record.hpp"
#include "util/result.hpp"

namespace korvane {

struct GitInfo {
  std::string branch;
  bool dirty = false;
  bool detached = false;
  std::vector<std::string> branches;

  static constexpr std::string_view json_name = "GitInfo";
  static constexpr auto json_fields() {
    return std::tuple{json_field("branch", &GitInfo::branch), json_field("dirty", &GitInfo::dirty),
                      json_field("detached", &GitInfo::detached), json_field("branches", &GitInfo::branches)};
  }
};

struct GitFileStatus {
  std::string path;
  std::string x;
  std::string y;
  bool staged = false;
  bool untracked = false;

  static constexpr std::string_view json_name = "GitFileStatus";
  static constexpr auto json_fields() {
    return std::tuple{json_field("path", &GitFileStatus::path), json_field("x", &GitFileStatus::x),
                      json_field("y", &GitFileStatus::y), json_field("staged", &GitFileStatus::staged),
                      json_field("untracked", &GitFileStatus::untracked)};
  }
};

// How long one git run may take before it is killed: a locked index or a hook that
// waits for a terminal must not hold a pool thread for ever.
inline constexpr std::chrono::milliseconds git_time_limit{120'000};

// Null when the folder is empty, git is missing or the folder is not in a work tree.
std::optional<GitInfo> git_info(const std::string& cwd, std::chrono::milliseconds limit = git_time_limit);

// The short status, one entry per line, in git's order; empty outside a repository.
Result<std::vector<GitFileStatus>> git_status_files(const std::string& cwd,
                                                    std::chrono::milliseconds limit = git_time_limit);

// Stage or unstage the paths, or everything when there are none.
Status git_add(const std::string& cwd, const std::vector<std::string>& paths,
               std::chrono::milliseconds limit = git_time_limit);
Status git_reset(const std::string& cwd, const std::vector<std::string>& paths,
                 std::chrono::milliseconds limit = git_time_limit);

Status git_commit(const std::string& cwd, const std::string& message,
                  std::chrono::milliseconds limit = git_time_limit);

Status git_checkout(const std::string& cwd, const std::string& branch,
                    std::chrono::milliseconds limit = git_time_limit);

}  // namespace korvane
