#include "platform/process.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "util/threads.hpp"

extern char** environ;

namespace korvane {

Status set_cloexec(int fd) {
  int flags = ::fcntl(fd, F_GETFD);
  if (flags < 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) < 0) return fail(errno_text(errno));
  return {};
}

Environment Environment::current() {
  Environment env;
  for (char** p = environ; p != nullptr && *p != nullptr; ++p) {
    std::string entry(*p);
    auto eq = entry.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    env.set(entry.substr(0, eq), entry.substr(eq + 1));
  }
  return env;
}

void Environment::set(std::string name, std::string value) {
  remove(name);
  entries_.emplace_back(std::move(name), std::move(value));
}

void Environment::remove(const std::string& name) {
  std::erase_if(entries_, [&](const auto& e) { return e.first == name; });
}

std::optional<std::string> Environment::get(const std::string& name) const {
  for (const auto& [n, v] : entries_)
    if (n == name) return v;
  return std::nullopt;
}

namespace {

bool is_executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string default_search_path() {
  size_t n = ::confstr(_CS_PATH, nullptr, 0);
  if (n == 0) return "/bin:/usr/bin";
  std::string path(n, '\0');
  ::confstr(_CS_PATH, path.data(), n);
  path.resize(n - 1);
  return path;
}

// What the child reports through the close-on-exec pipe when it cannot exec.
struct ChildFailure {
  int stage;  // 0 chdir, 1 exec, 2 terminal
  int error;
};

[[noreturn]] void child_fail(int pipe_fd, int stage, int error) {
  ChildFailure report{stage, error};
  ssize_t ignored = ::write(pipe_fd, &report, sizeof report);
  (void)ignored;
  ::_exit(127);
}

// Runs in the child of vfork, on the parent's memory while the parent waits: only
// async-signal-safe calls from here to exec, and no return. Signals come in blocked
// (SIGCHLD only when the parent has a handler for it), so no handler of the parent runs
// here before each is set back to its default.
[[noreturn]] void exec_child(const ChildLaunch& launch, const char* path, char* const* argv,
                             char* const* envp, int report_fd, int devnull, long max_fd) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    ::sigaction(sig, &dfl, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  if (launch.new_process_group && launch.terminal < 0 && ::setpgid(0, 0) < 0) child_fail(report_fd, 2, errno);
  if (launch.terminal >= 0) {
    if (::setsid() < 0) child_fail(report_fd, 2, errno);
    if (::ioctl(launch.terminal, TIOCSCTTY, 0) < 0) child_fail(report_fd, 2, errno);
    for (int target = 0; target < 3; ++target)
      if (::dup2(launch.terminal, target) < 0) child_fail(report_fd, 2, errno);
  } else {
    int sources[3] = {launch.stdin_fd, launch.stdout_fd, launch.stderr_fd};
    for (int target = 0; target < 3; ++target) {
      int source = sources[target] >= 0 ? sources[target] : devnull;
      if (source < 0) continue;
      if (::dup2(source, target) < 0) child_fail(report_fd, 2, errno);
    }
  }

  if (!launch.cwd.empty() && ::chdir(launch.cwd.c_str()) < 0) child_fail(report_fd, 0, errno);

  // Descriptors another thread opened without close-on-exec must not leak into the
  // child; the report pipe is close-on-exec already and stays usable until exec.
  if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) < 0) {
    for (long fd = 3; fd < max_fd; ++fd) {
      int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
      if (flags >= 0) ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
    }
  }

  ::execve(path, argv, envp);
  child_fail(report_fd, 1, errno);
}

// The errno that the child would meet entering `folder` (want_folder) or executing the
// program at `path`, for want of such an entry it may use; 0 when there is one. Exec's
// other failures (a file of no known format, say) are learnt from the child.
int entry_error(const std::string& path, bool want_folder) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno;
  if (want_folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) return want_folder ? ENOTDIR : EACCES;
  return ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0 ? 0 : errno;
}

}  // namespace

std::optional<std::string> find_program(const std::string& name, const std::string& search_path,
                                        const std::string& cwd) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) return name;
  size_t start = 0;
  for (;;) {
    size_t end = search_path.find(':', start);
    std::string dir = search_path.substr(start, end == std::string::npos ? end : end - start);
    if (dir.empty()) dir = ".";
    if (dir.front() != '/') dir = cwd + "/" + dir;
    std::string candidate = dir + "/" + name;
    if (is_executable_file(candidate)) return candidate;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<std::string> find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr || name.empty() || name.find('/') != std::string::npos) return std::nullopt;
  return find_program(name, path, ".");
}

Result<pid_t> start_child(const ChildLaunch& launch) {
  std::string search = launch.env.get("PATH").value_or(default_search_path());
  std::string base = launch.cwd.empty() ? "." : launch.cwd;
  auto path = find_program(launch.program, search, base);
  if (!path) return fail("program \"" + launch.program + "\" not found on the search path");
  // A folder or program that is not there starts no child. A child that fails at once
  // may end while this thread still blocks every signal (below), and its SIGCHLD is then
  // queued and wakes another thread, whose timed socket read fails with EINTR.
  if (int error = launch.cwd.empty() ? 0 : entry_error(launch.cwd, true); error != 0)
    return fail("cannot enter folder \"" + launch.cwd + "\": " + errno_text(error));
  bool relative = path->front() != '/' && !launch.cwd.empty();
  if (int error = entry_error(relative ? launch.cwd + "/" + *path : *path, false); error != 0)
    return fail("cannot execute \"" + *path + "\": " + errno_text(error));

  // Everything the child needs is built before vfork: it may not allocate after.
  std::vector<std::string> argv_storage;
  argv_storage.push_back(launch.program);
  argv_storage.insert(argv_storage.end(), launch.args.begin(), launch.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_storage) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_storage;
  for (const auto& [n, v] : launch.env.entries()) env_storage.push_back(n + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_storage) envp.push_back(e.data());
  envp.push_back(nullptr);
  long max_fd = ::sysconf(_SC_OPEN_MAX);
  if (max_fd < 0 || max_fd > 65536) max_fd = 65536;

  Fd devnull;
  if (launch.terminal < 0) devnull.reset(::open("/dev/null", O_RDWR | O_CLOEXEC));

  int report[2];
  if (::pipe2(report, O_CLOEXEC) < 0) return fail(errno_text(errno));
  Fd report_read(report[0]);
  Fd report_write(report[1]);

  // vfork, not fork: copying this large process's page tables for every child, and
  // the child throwing the copy away at exec, took most of what starting a short-lived
  // program (git, on every change of the main session) cost.
  sigset_t all, before;
  sigfillset(&all);
  // SIGCHLD stays open while no handler would run for it (none that could run in the
  // child on this memory). A child that fails or ends before this thread unblocks again
  // would otherwise leave its SIGCHLD queued instead of ignored, and the kernel hands it
  // to another thread, whose timed socket read or wait then fails with EINTR.
  struct sigaction child_action {};
  if (::sigaction(SIGCHLD, nullptr, &child_action) == 0 && (child_action.sa_flags & SA_SIGINFO) == 0 &&
      (child_action.sa_handler == SIG_DFL || child_action.sa_handler == SIG_IGN))
    sigdelset(&all, SIGCHLD);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  pid_t pid = ::vfork();
  if (pid == 0)
    exec_child(launch, path->c_str(), argv.data(), envp.data(), report_write.get(), devnull.get(), max_fd);
  int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (pid < 0) return fail(errno_text(fork_error));

  report_write.reset();
  ChildFailure failure{};
  size_t got = 0;
  while (got < sizeof failure) {
    ssize_t n = ::read(report_read.get(), reinterpret_cast<char*>(&failure) + got, sizeof failure - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got == 0) return pid;  // exec closed the pipe: the program runs

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (got < sizeof failure) return fail("child ended before exec");
  switch (failure.stage) {
    case 0: return fail("cannot enter folder \"" + launch.cwd + "\": " + errno_text(failure.error));
    case 1: return fail("cannot execute \"" + *path + "\": " + errno_text(failure.error));
    default: return fail("cannot set up the terminal: " + errno_text(failure.error));
  }
}

Result<uint32_t> wait_child(pid_t pid) {
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid, &status, 0);
    if (r == pid) break;
    if (r < 0 && errno == EINTR) continue;
    return fail(errno_text(errno));
  }
  if (WIFEXITED(status)) return static_cast<uint32_t>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return static_cast<uint32_t>(128 + WTERMSIG(status));
  return fail("unexpected wait status");
}

void end_program(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

void restart_program() {
  std::vector<std::string> args;
  if (FILE* f = std::fopen("/proc/self/cmdline", "rb")) {
    std::string arg;
    for (int c; (c = std::fgetc(f)) != EOF;) {
      if (c == 0)
        args.push_back(std::move(arg)), arg.clear();
      else
        arg += static_cast<char>(c);
    }
    std::fclose(f);
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::fflush(nullptr);
  // The program's path, not /proc/self/exe: after an update has replaced the file, the
  // link still leads to the old one, and the restart must run the new.
  char exe[4096];
  ssize_t length = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (length > 0) {
    std::string path(exe, size_t(length));
    constexpr std::string_view deleted = " (deleted)";
    if (path.ends_with(deleted)) path.resize(path.size() - deleted.size());
    ::execv(path.c_str(), argv.data());
  }
  ::execv("/proc/self/exe", argv.data());
  std::_Exit(1);
}

Result<uint32_t> kill_child(pid_t pid) {
  (void)::kill(pid, SIGKILL);
  return wait_child(pid);
}

void reap_in_background(pid_t pid) {
  if (!start_detached([pid] { (void)wait_child(pid); })) (void)kill_child(pid);
}

Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) < 0) return fail(errno_text(errno));
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

Result<ChildRun> run_child(ChildLaunch launch, std::optional<std::chrono::milliseconds> limit) {
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> deadline;
  if (limit) deadline = Clock::now() + *limit;
  auto out = make_pipe();
  if (!out) return fail(out.error());
  auto err = make_pipe();
  if (!err) return fail(err.error());

  launch.terminal = -1;
  launch.stdout_fd = out->write_end.get();
  launch.stderr_fd = err->write_end.get();
  auto pid = start_child(launch);
  if (!pid) return fail(pid.error());
  out->write_end.reset();
  err->write_end.reset();

  ChildRun run;
  pollfd fds[2] = {{out->read_end.get(), POLLIN, 0}, {err->read_end.get(), POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open_streams = 2;
  char chunk[8192];
  while (open_streams > 0) {
    int wait_ms = -1;
    if (deadline) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
      if (left.count() <= 0) {
        run.timed_out = true;
        break;
      }
      wait_ms = static_cast<int>(std::min<int64_t>(left.count(), INT_MAX));
    }
    if (::poll(fds, 2, wait_ms) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        fds[i].fd = -1;
        --open_streams;
        continue;
      }
      sinks[i]->append(chunk, static_cast<size_t>(n));
    }
  }
  // Closed before the wait, so a program still writing gets a broken pipe, not a hang.
  out->read_end.reset();
  err->read_end.reset();
  // A program may close its output and go on running: the limit holds for its exit too.
  while (deadline && !run.timed_out) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(*pid), &info, WEXITED | WNOHANG | WNOWAIT) < 0 && errno == EINTR)
      continue;
    if (info.si_pid == *pid) break;
    if (Clock::now() >= *deadline)
      run.timed_out = true;
    else
      ::usleep(10'000);
  }
  auto code = run.timed_out ? kill_child(*pid) : wait_child(*pid);
  if (!code) return fail(code.error());
  run.exit_code = *code;
  return run;
}

}  // namespace korvane
