#include "session/pty.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <thread>

#include "support.hpp"

namespace korvane {
namespace {

using testing::wait_until;

struct Spawned {
  std::shared_ptr<SessionBus> bus;
  PtyHandle handle;
};

Spawned spawn_sh(const std::string& script, std::vector<std::pair<std::string, std::string>> env = {},
                 uint16_t cols = 80, uint16_t rows = 24) {
  auto bus = bus_new();
  PtyLaunch launch{"sh", {"-c", script}, "/", std::move(env), cols, rows};
  auto handle = spawn_pty_session(std::move(launch), bus);
  if (!handle) throw std::runtime_error(handle.error());
  return {bus, std::move(*handle)};
}

bool output_has(const Spawned& s, const std::string& text) {
  return wait_until([&] { return bus_subscribe(*s.bus).snapshot.find(text) != std::string::npos; });
}

// Waits for the one exit report without blocking forever.
std::optional<ExitReport> exit_report(PtyHandle& handle) {
  auto receiver = handle.take_exit();
  if (!receiver) return std::nullopt;
  std::optional<ExitReport> report;
  wait_until([&] {
    auto r = receiver->try_recv();
    if (r.kind == QueueReceived<ExitReport>::Kind::value) report = *r.value;
    return report.has_value();
  });
  return report;
}

TEST(Pty, ChildEnvironmentPutsCallerPairsLastAndLetsThemWin) {
  // env itself, not a shell: a shell rebuilds the environment in an order of its own.
  auto bus = bus_new();
  auto handle = spawn_pty_session({"env", {}, "/", {{"KORVANE_SOCKET_INFO", "/x/socket-info.json"},
                                                    {"KORVANE_SESSION_ID", "abc"}}, 80, 24},
                                  bus);
  ASSERT_TRUE(handle.has_value()) << handle.error();
  ASSERT_TRUE(exit_report(*handle).has_value());
  ASSERT_TRUE(wait_until([&] { return bus_subscribe(*bus).snapshot.find("KORVANE_SESSION_ID") != std::string::npos; }));
  std::string out = "\n" + bus_subscribe(*bus).snapshot;
  auto at = [&](const std::string& line) { return out.find("\n" + line); };
  ASSERT_NE(at("TERM=xterm-256color"), std::string::npos) << out;
  ASSERT_NE(at("COLORTERM=truecolor"), std::string::npos) << out;
  ASSERT_NE(at("PATH=" + std::string(std::getenv("PATH"))), std::string::npos) << out;
  EXPECT_LT(at("TERM="), at("COLORTERM="));
  EXPECT_LT(at("COLORTERM="), at("PATH="));
  EXPECT_LT(at("PATH="), at("KORVANE_SOCKET_INFO=/x/socket-info.json"));
  EXPECT_LT(at("KORVANE_SOCKET_INFO="), at("KORVANE_SESSION_ID=abc"));

  auto o = spawn_sh("echo \"T=$TERM P=$PATH\"", {{"TERM", "dumb"}, {"PATH", "/usr/bin:/bin"}});
  EXPECT_TRUE(output_has(o, "T=dumb P=/usr/bin:/bin"));
}

TEST(Pty, StartFailuresComeBackAtSpawn) {
  auto bus = bus_new();
  auto missing = spawn_pty_session({"korvane-no-such-program", {}, "/", {}, 80, 24}, bus);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().rfind("spawn: ", 0), 0u) << missing.error();

  auto bad_dir = spawn_pty_session({"sh", {"-c", "true"}, "/korvane/no/such/dir", {}, 80, 24}, bus);
  ASSERT_FALSE(bad_dir.has_value());
  EXPECT_EQ(bad_dir.error().rfind("spawn: ", 0), 0u) << bad_dir.error();

  testing::TempDir dir;
  testing::write_file(dir.path() / "not-executable", "#!/bin/sh\n");
  auto not_exec = spawn_pty_session({(dir.path() / "not-executable").string(), {}, "/", {}, 80, 24}, bus);
  ASSERT_FALSE(not_exec.has_value());
  EXPECT_EQ(not_exec.error().rfind("spawn: ", 0), 0u) << not_exec.error();
}

TEST(Pty, ChildSeesOnlyItsStandardDescriptorsAndDefaultSignals) {
  // A descriptor this process opened without close-on-exec must not leak.
  int leaky[2];
  ASSERT_EQ(::pipe(leaky), 0);
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGINT, &ignore, &old);

  auto s = spawn_sh("ls -1 /proc/$$/fd; grep SigIgn /proc/$$/status");
  ::sigaction(SIGINT, &old, nullptr);
  ::close(leaky[0]);
  ::close(leaky[1]);
  ASSERT_TRUE(output_has(s, "SigIgn"));
  std::string out = bus_subscribe(*s.bus).snapshot;
  EXPECT_EQ(out.rfind("0\r\n1\r\n2\r\nSigIgn", 0), 0u) << out;
  EXPECT_NE(out.find("SigIgn:\t0000000000000000"), std::string::npos) << out;
}

// The start blocks every signal while it makes the child: neither the program nor the
// caller keeps that mask. The shell reads its own mask with builtins only, since while
// it waits for a child of its own it blocks signals itself.
TEST(Pty, NeitherChildNorCallerKeepsSignalsBlocked) {
  sigset_t mask_before, mask_after;
  ::pthread_sigmask(SIG_SETMASK, nullptr, &mask_before);
  auto s = spawn_sh("while read -r l; do case $l in SigBlk*) echo \"[$l]\";; esac; done < /proc/$$/status");
  ::pthread_sigmask(SIG_SETMASK, nullptr, &mask_after);
  ASSERT_TRUE(output_has(s, "]"));
  std::string out = bus_subscribe(*s.bus).snapshot;
  EXPECT_NE(out.find("[SigBlk:\t0000000000000000]"), std::string::npos) << out;
  for (int sig = 1; sig < NSIG; ++sig)
    EXPECT_EQ(sigismember(&mask_after, sig), sigismember(&mask_before, sig)) << sig;
}

TEST(Pty, ExitCodes) {
  struct Case {
    std::string script;
    uint32_t code;
  } cases[] = {
      {"exit 0", 0},
      {"exit 3", 3},
      {"exit 255", 255},
      {"kill -TERM $$", 128 + SIGTERM},
      {"kill -KILL $$", 128 + SIGKILL},
  };
  for (const auto& c : cases) {
    auto s = spawn_sh(c.script);
    auto report = exit_report(s.handle);
    ASSERT_TRUE(report.has_value()) << c.script;
    EXPECT_EQ(*report, ExitReport(c.code)) << c.script;
  }
}

TEST(Pty, ExitReportWaitsInItsSlotUntilTaken) {
  auto s = spawn_sh("exit 7");
  // Let the program end and its report be sent before anyone takes the receiver.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto report = exit_report(s.handle);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(*report, ExitReport(7u));
  EXPECT_FALSE(s.handle.take_exit().has_value());  // taken once only
}

TEST(Pty, WriteResizeAndEmptyWrite) {
  auto s = spawn_sh("stty size; read line; echo \"got $line\"; stty size", {}, 100, 30);
  ASSERT_TRUE(output_has(s, "30 100"));
  ASSERT_TRUE(pty_write(s.handle, "").has_value());
  ASSERT_TRUE(pty_resize(s.handle, 120, 40).has_value());
  ASSERT_TRUE(pty_write(s.handle, "hello\r").has_value());
  EXPECT_TRUE(output_has(s, "got hello"));
  EXPECT_TRUE(output_has(s, "40 120"));
}

TEST(Pty, WritesFromManyThreadsNeverInterleave) {
  auto s = spawn_sh(
      "stty raw -echo; echo READY; head -c 40000 | od -An -c -w1 | tr -d ' \\n' ; echo; echo DONE");
  ASSERT_TRUE(output_has(s, "READY"));
  std::vector<std::thread> writers;
  for (char c : std::string("abcd"))
    writers.emplace_back([&, c] {
      for (int i = 0; i < 10; ++i) ASSERT_TRUE(pty_write(s.handle, std::string(1000, c)).has_value());
    });
  for (auto& w : writers) w.join();
  ASSERT_TRUE(output_has(s, "DONE"));
  std::string out = bus_subscribe(*s.bus).snapshot;
  // Every 1000-byte write arrives as one run of one letter.
  size_t runs = 0;
  for (size_t i = 0; i < out.size(); ++i)
    if (std::string("abcd").find(out[i]) != std::string::npos && (i == 0 || out[i] != out[i - 1]))
      ++runs;
  EXPECT_LE(runs, 40u);
}

TEST(PtyReadLoop, PublishesWholeReadsAndEndsAtEndOfStream) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string data(8192 * 3, 'x');
  ASSERT_EQ(::write(fds[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
  ::close(fds[1]);
  auto bus = bus_new();
  auto sub = bus_subscribe(*bus);
  pty_read_loop(Fd(fds[0]), bus);  // returns at end of stream
  std::vector<size_t> sizes;
  for (auto r = sub.receiver.try_recv(); r.kind == BroadcastReceived<OutputChunk>::Kind::value;
       r = sub.receiver.try_recv())
    sizes.push_back((*r.value)->size());
  EXPECT_EQ(sizes, (std::vector<size_t>{8192, 8192, 8192}));
  EXPECT_EQ(bus->total(), data.size());
}

// A flood is announced once per several chunks; a reader that then waits for more
// must have woken its subscribers for everything it published.
TEST(PtyReadLoop, SubscribersAreWokenForEveryChunkBeforeTheReaderWaits) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string data(8192 * 7, 'x');  // fewer chunks than a run of quiet ones, and within a pipe's buffer
  ASSERT_EQ(::write(fds[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
  auto bus = bus_new();
  auto sub = std::make_shared<BusSubscription>(bus_subscribe(*bus));
  std::thread reader([fd = fds[0], bus] { pty_read_loop(Fd(fd), bus); });

  // Takes chunks only when woken; on a thread of its own, so a missed wake-up fails
  // the test instead of hanging it.
  auto all = std::make_shared<std::promise<void>>();
  auto got_all = all->get_future();
  std::thread([sub, all, want = data.size()] {
    for (size_t got = 0; got < want;) got += (*sub->receiver.recv().value)->size();
    all->set_value();
  }).detach();
  EXPECT_EQ(got_all.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  ::close(fds[1]);
  reader.join();
}

}  // namespace
}  // namespace korvane
