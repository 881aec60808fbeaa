#pragma once

// A program on a new pseudo terminal: its writer, its resize, the reader thread that
// publishes every output chunk to the session's bus, and the exit thread that sends
// the one exit report.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/fd.hpp"
#include "session/bus.hpp"
#include "util/channel.hpp"
#include "util/result.hpp"

namespace korvane {

struct PtyLaunch {
  std::string program;
  std::vector<std::string> args;
  std::string cwd;
  std::vector<std::pair<std::string, std::string>> env;
  uint16_t cols = 80;
  uint16_t rows = 24;
};

// The exit code, or nothing when waiting for the program failed.
using ExitReport = std::optional<uint32_t>;
using ExitReceiver = QueueReceiver<ExitReport>;

struct PtyMaster {
  std::mutex lock;  // serialises resizes
  Fd fd;
};

struct PtyWriter {
  std::mutex lock;  // held across write and flush, so writes never interleave
  Fd fd;
};

struct ExitSlot {
  std::mutex lock;
  std::optional<ExitReceiver> receiver;
};

struct PtyHandle {
  std::shared_ptr<PtyMaster> master;
  std::shared_ptr<PtyWriter> writer;
  std::shared_ptr<ExitSlot> exit;

  // The monitor takes the exit receiver out once.
  std::optional<ExitReceiver> take_exit() const;
};

Result<PtyHandle> spawn_pty_session(PtyLaunch launch, std::shared_ptr<SessionBus> bus);
Status pty_write(const PtyHandle& handle, std::string_view data);
Status pty_resize(const PtyHandle& handle, uint16_t cols, uint16_t rows);

// Thread bodies, exposed for tests that feed them a descriptor of their own.
void pty_read_loop(Fd reader, std::shared_ptr<SessionBus> bus);
void pty_wait_exit(pid_t child, QueueSender<ExitReport> exit);

}  // namespace korvane
