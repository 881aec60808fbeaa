#include "platform/confined.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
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

bool BeneathOpen::escapes() const { return error == EXDEV || error == ELOOP; }

BeneathOpen open_file_beneath(int folder_fd, std::string_view relative, int flags, mode_t mode) {
  BeneathOpen result;
  auto opened = open_beneath(folder_fd, std::string(relative), flags | O_NOCTTY | O_NONBLOCK,
                             mode);
  if (!opened) {
    result.error = errno;
    return result;
  }
  result.fd = std::move(*opened);
  struct stat st {};
  if (::fstat(result.fd.get(), &st) != 0) {
    result.error = errno;
  } else if (!S_ISREG(st.st_mode)) {
    result.error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  } else {
    // Reads and writes of the open file block as usual.
    int status = ::fcntl(result.fd.get(), F_GETFL);
    if (status >= 0) ::fcntl(result.fd.get(), F_SETFL, status & ~O_NONBLOCK);
    return result;
  }
  result.fd.reset();
  return result;
}

BeneathOpen open_file_beneath(const std::filesystem::path& folder, std::string_view relative,
                              int flags, mode_t mode) {
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) {
    BeneathOpen result;
    result.error = errno;
    return result;
  }
  return open_file_beneath(dir.get(), relative, flags, mode);
}

}  // namespace korvane
