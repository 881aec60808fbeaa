/*
 * Turns a path into an open regular file or its bounded contents, with failures reported as an
 * errno. Paths below a folder go through open_beneath, others through a plain open; both then meet
 * in regular_only, which checks the opened descriptor itself, so no rename can swap the file
 * between check and use. The reading calls pass that result on to read_bounded. The file openers
 * read errno after open_beneath fails, so nothing that may change it can come in between.
 */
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
  // The system call stops at the first NUL, so a path of a, NUL, b would open a instead.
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
    // EINTR is retried without limit, EAGAIN only while the attempt count is below 64, so a tree
    // under constant renaming ends in an error and not in an endless loop.
    if (error == EINTR || (error == EAGAIN && attempt < 64)) continue;
    Failure failure = fail(errno_text(error));
    // Building the failure's text may change errno, so it is put back for callers such as
    // open_file_beneath.
    errno = error;
    return failure;
  }
}

bool BeneathOpen::escapes() const { return error == EXDEV || error == ELOOP; }

namespace {

// Keeps `fd` when it is a regular file, with O_NONBLOCK taken off again.
BeneathOpen regular_only(Fd fd) {
  BeneathOpen result;
  result.fd = std::move(fd);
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
  // A result with an error never carries a descriptor.
  result.fd.reset();
  return result;
}

BoundedRead read_bounded(BeneathOpen opened, size_t limit) {
  BoundedRead out;
  if (!opened) {
    out.error = opened.error;
    out.text = opened.error == EINVAL ? "not a regular file" : errno_text(opened.error);
    return out;
  }
  // One byte past the limit tells a full file from a longer one: with a limit of 10, a 10-byte
  // file is returned, while a longer one yields 11 bytes and fails with EFBIG.
  auto bytes = read_at_most(opened.fd.get(), limit + 1);
  if (!bytes) {
    out.error = EIO;
    out.text = bytes.error();
  } else if (bytes->size() > limit) {
    out.error = EFBIG;
    out.text = "larger than " + std::to_string(limit) + " bytes";
  } else {
    out.bytes = std::move(*bytes);
  }
  return out;
}

}  // namespace

BeneathOpen open_file_beneath(int folder_fd, std::string_view relative, int flags, mode_t mode) {
  auto opened = open_beneath(folder_fd, std::string(relative), flags | O_NOCTTY | O_NONBLOCK, mode);
  if (!opened) {
    BeneathOpen result;
    // A FIFO without a reader refuses a non-blocking write open with ENXIO.
    result.error = errno == ENXIO ? EINVAL : errno;
    return result;
  }
  return regular_only(std::move(*opened));
}

BeneathOpen open_regular_file(const std::filesystem::path& path, int flags, AtName at_name, mode_t mode) {
  BeneathOpen result;
  if (path.native().find('\0') != std::string::npos) {
    result.error = EINVAL;
    return result;
  }
  int extra = O_NOCTTY | O_NONBLOCK | O_CLOEXEC | (at_name == AtName::refuse_link ? O_NOFOLLOW : 0);
  for (;;) {
    int fd = ::open(path.c_str(), flags | extra, mode);
    if (fd >= 0) return regular_only(Fd(fd));
    if (errno == EINTR) continue;
    result.error = errno == ENXIO ? EINVAL : errno;
    return result;
  }
}

BoundedRead read_regular_file(const std::filesystem::path& path, size_t limit, AtName at_name) {
  return read_bounded(open_regular_file(path, O_RDONLY, at_name), limit);
}

BoundedRead read_file_beneath(int folder_fd, std::string_view relative, size_t limit) {
  return read_bounded(open_file_beneath(folder_fd, relative, O_RDONLY), limit);
}

BeneathOpen open_file_beneath(const std::filesystem::path& folder, std::string_view relative, int flags,
                              mode_t mode) {
  // This open follows links; confinement starts at the descriptor it yields, which is needed only
  // until the file is open.
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) {
    BeneathOpen result;
    result.error = errno;
    return result;
  }
  return open_file_beneath(dir.get(), relative, flags, mode);
}

}  // namespace korvane
