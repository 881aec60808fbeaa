#include "platform/confined.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "platform/io.hpp"

namespace korvane {

Result<Fd> open_beneath(int folder, const std::string& relative, int flags, mode_t mode) {
  if (relative.find('\0') != std::string::npos) {
    Failure failure = fail("path holds a NUL byte");
    errno = EINVAL;
    return failure;
  }
  open_how how{};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  // The kernel refuses a mode unless the open may create.
  if (flags & (O_CREAT | O_TMPFILE)) how.mode = mode;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  const char* path = relative.empty() ? "." : relative.c_str();
  // EAGAIN: a rename elsewhere in the tree raced the lookup; the kernel asks for a retry.
  for (int attempt = 0;; ++attempt) {
    long fd = ::syscall(SYS_openat2, folder, path, &how, sizeof how);
    if (fd >= 0) return Fd(static_cast<int>(fd));
    int error = errno;
    if (error == EINTR || (error == EAGAIN && attempt < 64)) continue;
    Failure failure = fail(errno_text(error));
    errno = error;
    return failure;
  }
}

}  // namespace korvane
