#include "platform/pty.hpp"

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/process.hpp"

namespace korvane {

Result<PtyPair> open_pty(uint16_t rows, uint16_t cols) {
  int master = -1;
  int slave = -1;
  struct winsize size {};
  size.ws_row = rows;
  size.ws_col = cols;
  if (::openpty(&master, &slave, nullptr, nullptr, &size) < 0) return fail(errno_text(errno));
  PtyPair pair{Fd(master), Fd(slave)};
  // openpty takes no flags; a child started by another thread before this line could
  // still inherit them, which is why children also close everything above 2 on exec.
  if (auto s = set_cloexec(master); !s) return fail(s.error());
  if (auto s = set_cloexec(slave); !s) return fail(s.error());
  return pair;
}

Status resize_pty(int master, uint16_t rows, uint16_t cols) {
  struct winsize size {};
  size.ws_row = rows;
  size.ws_col = cols;
  if (::ioctl(master, TIOCSWINSZ, &size) < 0) return fail(errno_text(errno));
  return {};
}

Result<Fd> duplicate_fd(int fd) {
  int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return fail(errno_text(errno));
  return Fd(copy);
}

}  // namespace korvane
