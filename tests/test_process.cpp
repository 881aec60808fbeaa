#include "platform/process.hpp"

#include <signal.h>

#include <cerrno>

#include <gtest/gtest.h>

namespace korvane {
namespace {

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
  EXPECT_EQ(killed->exit_code, 128u + SIGTERM);
}

TEST(RunChild, APassedLimitKillsAndReapsTheProgram) {
  auto run = run_child(shell("echo $$; exec sleep 30"), std::chrono::milliseconds(200));
  ASSERT_TRUE(run.has_value()) << run.error();
  EXPECT_TRUE(run->timed_out);
  EXPECT_EQ(run->exit_code, 128u + SIGKILL);
  pid_t pid = std::stoi(run->out);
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
  launch.program = "/nonexistent/program";
  EXPECT_EQ(run_child(launch).error().rfind("cannot execute \"/nonexistent/program\": ", 0), 0u);
}

}  // namespace
}  // namespace korvane
