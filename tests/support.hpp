#pragma once

// Helpers shared by the tests: temporary folders, waiting on conditions with a
// deadline, and running a check in a child process with its own environment.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "session/state_handle.hpp"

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

// Keeps every emitted event, in order.
class RecordingSink : public EventSink {
 public:
  Status emit(std::string_view event, std::string payload_json) override;
  std::vector<std::pair<std::string, std::string>> events() const;
  // Payloads of the events with this name.
  std::vector<std::string> payloads(std::string_view event) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
};

// Stand-in agents on real pseudo terminals, registered in an app, each exit recorded as
// the session monitor records it. On destruction every registered session is sent one
// interrupt and its exit awaited.
class StandInSessions {
 public:
  StandInSessions(AppHandle app, std::filesystem::path log_dir)
      : app_(std::move(app)), log_dir_(std::move(log_dir)) {}
  ~StandInSessions();

  // The program logs to <log_dir>/<label>.log; `env` comes on top.
  std::shared_ptr<Session> spawn(const std::string& program, const std::string& label,
                                 std::vector<std::pair<std::string, std::string>> env = {});

 private:
  AppHandle app_;
  std::filesystem::path log_dir_;
  std::vector<std::thread> exit_watchers_;
};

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
void write_file(const std::filesystem::path& path, const std::string& bytes);

}  // namespace korvane::testing
