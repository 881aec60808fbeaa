/*
 * Binds six command names to the git functions. Each entry pairs a lambda with the names of its
 * arguments, listed in the order of the lambda's parameters.
 */
#include "git/register.hpp"

#include "app/command_args.hpp"
#include "app/commands.hpp"
#include "git/git_panel.hpp"

namespace korvane {

// The lambdas leave out the `limit` parameter, so each run gets its default, `git_time_limit`; a
// bare function pointer would not carry that default.
void register_git_commands(CommandTable& table) {
  table.add_pool(
      "git_info", internal_error_prefix, [](const std::string& cwd) { return git_info(cwd); },
      arg<std::string>("cwd"));
  table.add_pool(
      "git_status_files", internal_error_prefix, [](const std::string& cwd) { return git_status_files(cwd); },
      arg<std::string>("cwd"));
  // An empty `paths` array is a valid call and acts on everything, here and in git_reset.
  table.add_pool(
      "git_add", internal_error_prefix,
      [](const std::string& cwd, const std::vector<std::string>& paths) { return git_add(cwd, paths); },
      arg<std::string>("cwd"), arg<std::vector<std::string>>("paths"));
  table.add_pool(
      "git_reset", internal_error_prefix,
      [](const std::string& cwd, const std::vector<std::string>& paths) { return git_reset(cwd, paths); },
      arg<std::string>("cwd"), arg<std::vector<std::string>>("paths"));
  table.add_pool(
      "git_commit", internal_error_prefix,
      [](const std::string& cwd, const std::string& message) { return git_commit(cwd, message); },
      arg<std::string>("cwd"), arg<std::string>("message"));
  table.add_pool(
      "git_checkout", internal_error_prefix,
      [](const std::string& cwd, const std::string& branch) { return git_checkout(cwd, branch); },
      arg<std::string>("cwd"), arg<std::string>("branch"));
}
}  // namespace korvane
