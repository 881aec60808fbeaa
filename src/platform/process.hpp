#pragma once

// Starting programs on Linux: environments, search-path look-up, and a start that
// reports a failed exec to the caller instead of leaving a child that exits 127.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/fd.hpp"
#include "platform/io.hpp"
#include "util/result.hpp"

namespace korvane {

// An ordered set of environment variables. Setting a name replaces its earlier
// value and moves it to the end, so later settings win and stand after earlier ones.
class Environment {
 public:
  static Environment current();

  void set(std::string name, std::string value);
  void remove(const std::string& name);
  std::optional<std::string> get(const std::string& name) const;
  const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

// Looks a program name up the way a shell does: a name with a slash is used as it
// is; otherwise the folders of `search_path` in order, taking the first regular file
// with an execute bit. Relative folders are taken from `cwd`.
std::optional<std::string> find_program(const std::string& name, const std::string& search_path,
                                        const std::string& cwd = ".");

// A program name looked up on this process's PATH; the full path or nothing.
std::optional<std::string> find_on_path(const std::string& name);

struct ChildSpec {
  std::string program;
  std::vector<std::string> args;
  std::string cwd;
  Environment env;
  // When set, the child starts a new session with this terminal as its controlling
  // terminal and standard input, output and error.
  int terminal = -1;
  // Otherwise these become its standard streams (-1 keeps /dev/null).
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
  // The child leads a process group of its own, so that it can be ended together with
  // whatever it starts (kill with the negated pid).
  bool new_process_group = false;
};

// Starts the child. Signal dispositions and mask are reset, every descriptor above 2
// is closed on exec, and a failed chdir or exec comes back here as the error text.
Result<pid_t> start_child(const ChildSpec& launch);

// Waits for this child only (never for any child). An exit by signal n gives 128 + n.
Result<uint32_t> wait_child(pid_t pid);

// Marks a descriptor close-on-exec.
Status set_cloexec(int fd);

}  // namespace korvane
