#pragma once

// Starting programs on Linux: environments, search-path look-up, and a start that
// reports a failed exec to the caller instead of leaving a child that exits 127.

#include <sys/types.h>

#include <chrono>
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

struct ChildLaunch {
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
Result<pid_t> start_child(const ChildLaunch& launch);

// Waits for this child only (never for any child). An exit by signal n gives 128 + n.
Result<uint32_t> wait_child(pid_t pid);

// Sends SIGKILL to this child and waits for it; what wait_child reports.
Result<uint32_t> kill_child(pid_t pid);

// Waits for this child on a thread of its own, so it leaves no zombie when it ends.
// When no thread can be started, the child is killed and reaped at once instead.
void reap_in_background(pid_t pid);

// Marks a descriptor close-on-exec.
Status set_cloexec(int fd);

// Ends this program with `status`: buffered output is flushed, but no static
// destructor runs, because detached threads (session readers, forwarders, services)
// may still be using what they would destroy.
[[noreturn]] void end_program(int status);

// Replaces this program with a fresh start of its own file and arguments; ends it with
// status 1 when that fails.
[[noreturn]] void restart_program();

// Both ends of a new pipe, close-on-exec.
struct Pipe {
  Fd read_end;
  Fd write_end;
};
Result<Pipe> make_pipe();

// What a program wrote to its standard output and error, and how it ended.
struct ChildRun {
  uint32_t exit_code = 0;  // as wait_child reports it
  std::string out;
  std::string err;
  // The time limit passed: the program was killed; out and err hold what came before.
  bool timed_out = false;
};

// Runs the program to its end, collecting its standard output and error whole; the
// launch's terminal and output descriptors are replaced by the collecting pipes. With a
// limit, a program still running when it passes is killed and reaped.
Result<ChildRun> run_child(ChildLaunch launch, std::optional<std::chrono::milliseconds> limit = std::nullopt);

}  // namespace korvane
