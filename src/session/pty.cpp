#include "session/pty.hpp"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "platform/io.hpp"
#include "platform/process.hpp"
#include "platform/pty.hpp"
#include "util/threads.hpp"

namespace korvane {

namespace {

constexpr size_t read_size = 8192;
// Output that keeps coming, more than `flood_run` bytes with no pause of `bus_quiet_hold`
// between reads, is a program writing in bulk: more usually follows within
// microseconds, so its chunks are published with more to follow, and the bus wakes the
// subscribers once the output pauses, if no later chunk does. The first bytes after a
// pause, a keystroke's echo or a screen's redraw, are never held back.
constexpr size_t flood_run = 16384;

// Bytes the terminal holds for the reader now; 0 when it cannot tell.
size_t bytes_waiting(int fd) {
  int waiting = 0;
  if (::ioctl(fd, FIONREAD, &waiting) < 0 || waiting < 0) return 0;
  return static_cast<size_t>(waiting);
}

}  // namespace

std::optional<ExitReceiver> PtyHandle::take_exit() const {
  std::lock_guard lock(exit->lock);
  return std::exchange(exit->receiver, std::nullopt);
}

// A program that writes line by line gives a read of one line or a few; publishing
// each read would wake every subscriber thousands of times per megabyte. So after a
// read the loop takes what else the terminal already holds, up to one buffer, and
// publishes that as one chunk: a keystroke's echo is never held back, and a flood
// arrives in full chunks. It asks how much is held rather than reading until a read
// finds nothing: on a terminal such a read waits for the kernel to hand over pending
// input first, which costs a flood about a third of its speed. The first read of a
// chunk blocks, as a plain read loop does; a descriptor in non-blocking mode is
// waited on in poll(). A chunk with more held behind it, or one of a flood, is
// published with more to follow, so a flood wakes the subscribers once per several
// chunks: each wake-up costs the reader a system call and the subscribers a trip
// through the scheduler, which at full speed took a third of a bare read's time.
void pty_read_loop(Fd reader, std::shared_ptr<SessionBus> bus) {
  std::string buffer(read_size, '\0');
  size_t run = 0;  // bytes read since the terminal last paused
  auto last_read = std::chrono::steady_clock::time_point();
  for (;;) {
    bus_wait_for_room(*bus);
    size_t filled = 0;
    bool open = true;
    while (filled < buffer.size()) {
      if (filled > 0 && bytes_waiting(reader.get()) == 0) break;
      ssize_t n = ::read(reader.get(), buffer.data() + filled, buffer.size() - filled);
      if (n > 0) {
        filled += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (filled > 0) break;
        pollfd ready{reader.get(), POLLIN, 0};
        (void)::poll(&ready, 1, -1);
        continue;
      }
      // EIO once every holder of the child side has closed it; 0 at end of stream.
      open = false;
      break;
    }
    auto now = std::chrono::steady_clock::now();
    run = now - last_read > bus_quiet_hold ? filled : run + filled;
    last_read = now;
    bool more_follows =
        open && (run > flood_run || (filled == buffer.size() && bytes_waiting(reader.get()) > 0));
    if (filled > 0)
      bus_publish(*bus, std::make_shared<const std::string>(buffer.data(), filled), more_follows);
    if (!open) return bus_wake(*bus);
  }
}

void pty_wait_exit(pid_t child, QueueSender<ExitReport> exit) {
  auto code = wait_child(child);
  exit.blocking_send(code ? ExitReport(*code) : std::nullopt);
}

Result<PtyHandle> spawn_pty_session(PtyLaunch launch, std::shared_ptr<SessionBus> bus) {
  auto pty = open_pty(launch.rows, launch.cols);
  if (!pty) return fail("openpty: " + pty.error());

  ChildLaunch child;
  child.program = std::move(launch.program);
  child.args = std::move(launch.args);
  child.cwd = std::move(launch.cwd);
  child.env = Environment::current();
  child.env.set("TERM", "xterm-256color");
  child.env.set("COLORTERM", "truecolor");
  if (const char* path = std::getenv("PATH")) child.env.set("PATH", path);
  for (auto& [name, value] : launch.env) child.env.set(std::move(name), std::move(value));
  child.terminal = pty->slave.get();

  auto pid = start_child(child);
  if (!pid) return fail("spawn: " + pid.error());
  pty->slave.reset();

  auto reader = duplicate_fd(pty->master.get());
  if (!reader) {
    // The program runs on; reap it so it does not linger as a zombie.
    reap_in_background(*pid);
    return fail("clone_reader: " + reader.error());
  }
  auto writer_fd = duplicate_fd(pty->master.get());
  if (!writer_fd) {
    reap_in_background(*pid);
    return fail("take_writer: " + writer_fd.error());
  }

  // A session without its reader or its exit report is no session: the program is
  // ended and the start fails. A reader already started sees the terminal close.
  auto [exit_sender, exit_receiver] = make_one_slot<ExitReport>();
  if (auto started = start_detached(pty_read_loop, std::move(*reader), std::move(bus)); !started) {
    (void)kill_child(*pid);
    return fail("reader thread: " + started.error());
  }
  if (auto started = start_detached(pty_wait_exit, *pid, std::move(exit_sender)); !started) {
    (void)kill_child(*pid);
    return fail("exit thread: " + started.error());
  }

  PtyHandle handle;
  handle.master = std::make_shared<PtyMaster>();
  handle.master->fd = std::move(pty->master);
  handle.writer = std::make_shared<PtyWriter>();
  handle.writer->fd = std::move(*writer_fd);
  handle.exit = std::make_shared<ExitSlot>();
  handle.exit->receiver.emplace(std::move(exit_receiver));
  return handle;
}

Status pty_write(const PtyHandle& handle, std::string_view data) {
  std::lock_guard lock(handle.writer->lock);
  if (auto s = write_all(handle.writer->fd.get(), data); !s) return fail("write: " + s.error());
  // A terminal descriptor has no user-space buffer: the flush cannot fail.
  return {};
}

Status pty_resize(const PtyHandle& handle, uint16_t cols, uint16_t rows) {
  std::lock_guard lock(handle.master->lock);
  if (auto s = resize_pty(handle.master->fd.get(), rows, cols); !s) return fail("resize: " + s.error());
  return {};
}

}  // namespace korvane
