#include "platform/confined.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace korvane {

bool BeneathOpen::escapes() const { return error == EXDEV || error == ELOOP; }

BeneathOpen open_file_beneath(int folder_fd, std::string_view relative, int flags, mode_t mode) {
  BeneathOpen result;
  if (relative.find('\0') != std::string_view::npos) {
    result.error = EINVAL;
    return result;
  }
  std::string path(relative);
  open_how how{};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  how.mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  long fd;
  do fd = ::syscall(SYS_openat2, folder_fd, path.c_str(), &how, sizeof how);
  while (fd < 0 && (errno == EINTR || errno == EAGAIN));
  if (fd < 0) {
    result.error = errno;
    return result;
  }
  result.fd.reset(static_cast<int>(fd));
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
