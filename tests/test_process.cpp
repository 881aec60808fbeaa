/*
 * Starts real programs and checks what comes back: their output, exit codes, time limits and the
 * texts of failed starts. The run_child tests use small shell scripts; the start_child test adds a
 * second thread blocked in a socket read, to show that children coming and going do not disturb
 * it. That reader must be asleep before the first start, and its result is read after it has been
 * joined.
 */
#include "platform/process.hpp"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "support.hpp"

namespace korvane {
namespace {

// The bare name "sh" is looked up on the search path, so the current environment has to be passed
// along.
ChildLaunch shell(const std::string& script) {
  ChildLaunch launch;
  launch.program = "sh";
  launch.args = {"-c", script};
  launch.env = Environment::current();
  return launch;
}

TEST(RunChild, CollectsBothOutputsWholeAndTheExitCode) {
  // More than a pipe holds on each stream, so neither may be read only after the other.
  auto run = run_child(shell("printf 'out\\n'; printf 'err\\n' >&2; head -c 200000 /dev/zero; "
                             "head -c 300000 /dev/zero >&2; exit 3"));
  ASSERT_TRUE(run.has_value()) << run.error();
  EXPECT_EQ(run->exit_code, 3u);
  EXPECT_FALSE(run->timed_out);
  EXPECT_EQ(run->out.size(), 4u + 200000u);
  EXPECT_EQ(run->out.substr(0, 4), "out\n");
  EXPECT_EQ(run->err.size(), 4u + 300000u);
  EXPECT_EQ(run->err.substr(0, 4), "err\n");

  auto killed = run_child(shell("kill -TERM $$"));
  ASSERT_TRUE(killed.has_value()) << killed.error();
  // Death by a signal is reported the shell's way, as 128 plus its number: 143 for SIGTERM.
  EXPECT_EQ(killed->exit_code, 128u + SIGTERM);
}

TEST(RunChild, APassedLimitKillsAndReapsTheProgram) {
  // exec keeps the process id, so the number printed by the shell is that of the sleeping program.
  auto run = run_child(shell("echo $$; exec sleep 30"), std::chrono::milliseconds(200));
  ASSERT_TRUE(run.has_value()) << run.error();
  EXPECT_TRUE(run->timed_out);
  EXPECT_EQ(run->exit_code, 128u + SIGKILL);
  pid_t pid = std::stoi(run->out);
  // Signal 0 only asks whether the process exists. A killed but unreaped child would still be
  // found, so ESRCH shows that it was reaped.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);

  auto quick = run_child(shell("echo done"), std::chrono::seconds(30));
  ASSERT_TRUE(quick.has_value()) << quick.error();
  EXPECT_FALSE(quick->timed_out);
  EXPECT_EQ(quick->out, "done\n");
}

TEST(RunChild, AMissingProgramIsAnError) {
  ChildLaunch launch;
  launch.program = "korvane-no-such-program";
  launch.env.set("PATH", "/nonexistent");
  EXPECT_EQ(run_child(launch).error(),
            "program \"korvane-no-such-program\" not found on the search path");
  // A name with a slash is not searched for, so the failure comes from executing it and has
  // another text.
  launch.program = "/nonexistent/program";
  EXPECT_EQ(run_child(launch).error().rfind("cannot execute \"/nonexistent/program\": ", 0), 0u);
}

// Another thread's socket read with a time limit, as the phone bridge's clients make it:
// blocked in the kernel until `release`, it answers the byte it got, or -errno.
class TimedRead {
 public:
  TimedRead() {
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends_), 0);
    // On Linux a recv with a receive timeout is not restarted after a signal handler, even with
    // SA_RESTART; it fails with EINTR. That makes this read a sensitive witness.
    timeval limit{60, 0};
    ::setsockopt(ends_[0], SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    thread_ = std::thread([this] {
      tid_ = ::gettid();
      char byte = 0;
      ssize_t n = ::recv(ends_[0], &byte, 1, 0);
      result_ = n == 1 ? byte : -errno;
    });
    // Asleep in the read, where a signal meant for nobody would interrupt it.
    EXPECT_TRUE(testing::wait_until([&] {
      std::ifstream stat("/proc/self/task/" + std::to_string(tid_.load()) + "/stat");
      std::string line;
      std::getline(stat, line);
      // The second field is the thread's name in parentheses and may itself contain ")", so the
      // last one is sought; the state letter follows after a space. Until tid_ is set the file
      // does not open, the line stays empty and the wait goes on.
      size_t close = line.rfind(')');
      return close != std::string::npos && line.substr(close + 2, 1) == "S";
    }));
  }
  ~TimedRead() {
    // Still joinable when release was not reached, as after a failed ASSERT. The shutdown ends the
    // read, and the join is needed because destroying a running std::thread terminates the
    // program.
    if (thread_.joinable()) {
      ::shutdown(ends_[1], SHUT_RDWR);
      thread_.join();
    }
    ::close(ends_[0]);
    ::close(ends_[1]);
  }
  int release() {
    EXPECT_EQ(::send(ends_[1], "x", 1, MSG_NOSIGNAL), 1);
    // The join also orders the reader's write to the plain int result_ before the read below.
    thread_.join();
    return result_;
  }

 private:
  int ends_[2] = {-1, -1};
  std::atomic<pid_t> tid_{0};
  int result_ = 0;
  std::thread thread_;
};

// Starts that fail, and programs that end at once, leave another thread's blocking call
// alone: a child's end is no interruption of anyone. Failures keep the texts the child
// would have sent.
TEST(StartChild, AChildThatFailsOrEndsAtOnceInterruptsNoOtherThread) {
  testing::TempDir dir;
  auto plain = dir.path() / "plain";
  auto garbled = dir.path() / "garbled";
  std::ofstream(plain) << "not a program";
  // The literal is split because E is a hex digit and would otherwise be taken into the \x escape.
  std::ofstream(garbled) << "\x7f" "ELF but no more";
  std::filesystem::permissions(garbled, std::filesystem::perms::owner_all);
  struct Case {
    std::string program, cwd, error;
  } cases[] = {
      {"/nonexistent/tailscale", "", "cannot execute \"/nonexistent/tailscale\": No such file or directory"},
      {dir.path().string(), "", "cannot execute \"" + dir.path().string() + "\": Permission denied"},
      {plain.string(), "", "cannot execute \"" + plain.string() + "\": Permission denied"},
      {garbled.string(), "", "cannot execute \"" + garbled.string() + "\": Exec format error"},
      {"true", "/nonexistent", "cannot enter folder \"/nonexistent\": No such file or directory"},
      {"./plain", dir.path().string(), "cannot execute \"./plain\": Permission denied"},
      {"true", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program + " in " + c.cwd);
    TimedRead read;
    // Repeated because a stray signal may be delivered to a different thread each time.
    for (int i = 0; i < 20; ++i) {
      ChildLaunch launch;
      launch.program = c.program;
      launch.cwd = c.cwd;
      launch.env = Environment::current();
      auto started = start_child(launch);
      if (c.error.empty()) {
        ASSERT_TRUE(started) << started.error();
        auto code = wait_child(*started);
        ASSERT_TRUE(code) << code.error();
        EXPECT_EQ(*code, 0u);
      } else {
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error(), c.error);
      }
    }
    // An interrupted read would have returned -EINTR here instead of the byte.
    EXPECT_EQ(read.release(), 'x');
  }
}

}  // namespace
}  // namespace korvane
