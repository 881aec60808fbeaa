#pragma once

// Helpers shared by the tests: temporary folders, waiting on conditions with a
// deadline, and running a check in a child process with its own environment. Nothing
// here reaches past the platform layer; the session helpers are in session_support.hpp.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvane::testing {

// A fresh folder under the system's temporary folder, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Polls `condition` until it holds or `timeout` passes; answers whether it held.
bool wait_until(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Runs `body` in a forked child and answers what it wrote to its pipe, so a test can
// change the environment without touching the test process.
std::string run_in_child(const std::function<std::string()>& body);

// The same, with the child killed after `limit`: a body that hangs (on a FIFO, say)
// answers "" instead of stopping the test run.
std::string run_in_child_within(std::chrono::seconds limit,
                                const std::function<std::string()>& body);

// The descriptors of this process that are TCP sockets whose own port (or, with
// `peer`, whose peer's port) is `port`, and whether each is close-on-exec.
std::vector<std::pair<int, bool>> sockets_on_port(uint16_t port, bool peer = false);

// Points HOME, and with it the profile folder, at `folder` while it lives, and puts
// the old value back after. Made before the test starts threads of its own; HOME
// exists in every test's environment, so the change replaces one pointer.
class ScopedHome {
 public:
  explicit ScopedHome(const std::filesystem::path& folder);
  ~ScopedHome();
  ScopedHome(const ScopedHome&) = delete;
  ScopedHome& operator=(const ScopedHome&) = delete;

 private:
  std::optional<std::string> old_;
};

// Path of a stand-in program built from tests/fixtures.
std::string fixture(const std::string& name);

// Another local user for tests of files and folders that are not ours: nobody.
inline constexpr uid_t other_uid = 65534;
// Writes `bytes` to `path` as that user would, through setpriv. Needs root (and a path
// that user can reach); answers whether the write worked.
bool write_file_as_other_user(const std::filesystem::path& path, const std::string& bytes);

// Sends this process's standard error to a file while it lives, so a test can read the
// log lines written meanwhile.
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  // What has been written so far.
  std::string text() const;

 private:
  TempDir dir_;
  int file_ = -1;
  int saved_ = -1;
};

std::string read_file(const std::filesystem::path& path);

// A loopback port with nothing listening on it.
uint16_t closed_loopback_port();
// A socket listening on a loopback port of the system's choice, written to `port`.
int loopback_listener(uint16_t* port);

// Whether a test that needs the X display must fail without one rather than skip:
// scripts/test sets KORVANE_REQUIRE_DISPLAY, so a broken virtual display cannot pass.
bool display_required();
void write_file(const std::filesystem::path& path, const std::string& bytes);

}  // namespace korvane::testing

// Skips the test when no X display opened, or fails it where the display is required.
#define KORVANE_NEED_DISPLAY(opened)                                                      \
  do {                                                                                  \
    if (!(opened)) {                                                                    \
      if (::korvane::testing::display_required()) FAIL() << "no X display could be opened"; \
      GTEST_SKIP() << "no X display: the desktop tests run under xvfb-run (scripts/test)"; \
    }                                                                                   \
  } while (0)
