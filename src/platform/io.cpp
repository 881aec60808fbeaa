/*
 * Moves bytes through POSIX descriptors and opens files and folders under limits, turning errno
 * into the text of a failed Status or Result. Calls that a signal interrupts are taken up again
 * instead of being reported. The two optional-returning readers share one bounded path that checks
 * the descriptor after opening it, and they give no reason when they refuse. No state is kept
 * between calls.
 */
#include "platform/io.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/fd.hpp"

namespace korvane {

// This strerror_r returns the address of the text, which need not be in buffer, so the returned
// pointer is what gets copied.
std::string errno_text(int error) {
  char buffer[256];
  return std::string(strerror_r(error, buffer, sizeof buffer));
}

// Works on blocking and non-blocking descriptors alike: a full one is waited for without a time
// limit. After a failure, part of the bytes may already have been written.
Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd room{fd, POLLOUT, 0};
      if (::poll(&room, 1, -1) < 0 && errno != EINTR) return fail(errno_text(errno));
      continue;
    }
    if (n < 0) return fail(errno_text(errno));
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Status send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // With MSG_NOSIGNAL a closed peer gives an EPIPE error here instead of a SIGPIPE that could
    // end the process.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno_text(errno));
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Answers the ready events, or 0 once the limit has passed. POLLERR and POLLHUP can come back
// without being asked for. The deadline is fixed once, so interruptions do not lengthen the wait.
Result<short> wait_for(int fd, short events, std::optional<std::chrono::milliseconds> limit) {
  using Clock = std::chrono::steady_clock;
  auto deadline = limit ? Clock::now() + *limit : Clock::time_point::max();
  for (;;) {
    int wait_ms = -1;
    if (limit) {
      // Rounded up, so 0.4 ms left waits 1 ms instead of timing out early. A passed deadline is
      // clamped to 0, since a negative timeout would make poll wait forever.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      wait_ms = static_cast<int>(std::clamp<int64_t>(left.count(), 0, INT_MAX));
    }
    pollfd ready{fd, events, 0};
    int polled = ::poll(&ready, 1, wait_ms);
    if (polled < 0 && errno == EINTR) continue;
    if (polled < 0) return fail(errno_text(errno));
    return polled == 0 ? short(0) : ready.revents;
  }
}

Status connect_socket(int fd, const sockaddr* address, socklen_t length) {
  if (::connect(fd, address, length) == 0) return {};
  if (errno != EINTR) return fail(errno_text(errno));
  // An interrupted connect goes on in the background, and calling it again would not restart it.
  // Writability marks its end, and SO_ERROR then tells whether it succeeded.
  if (auto ready = wait_for(fd, POLLOUT, std::nullopt); !ready) return fail(ready.error());
  int error = 0;
  socklen_t size = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return fail(errno_text(errno));
  if (error != 0) return fail(errno_text(error));
  return {};
}

Result<std::string> read_to_end(int fd, size_t limit) {
  std::string text;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno_text(errno));
    if (n == 0) return text;
    text.append(buffer, static_cast<size_t>(n));
    // Too much input is an error, not a shortened text.
    if (text.size() > limit) return fail("more than " + std::to_string(limit) + " bytes");
  }
}

namespace {

// A descriptor opened without blocking, so that a FIFO cannot hold the open; only a
// regular file is read, and never more than `limit` + 1 bytes of it.
std::optional<std::string> read_bounded(const Fd& fd, size_t limit, bool own_only) {
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (own_only && st.st_uid != ::geteuid()) return std::nullopt;
  // The extra byte reveals a file that is too long: with a limit of 10, an 11-byte file yields 11
  // bytes and is refused, while a 10-byte one passes.
  auto text = read_at_most(fd.get(), limit + 1);
  if (!text || text->size() > limit) return std::nullopt;
  return std::move(*text);
}

}  // namespace

// Stops quietly at max_bytes, leaving the rest unread in the descriptor; a shorter result means
// the end came first.
Result<std::string> read_at_most(int fd, size_t max_bytes) {
  std::string bytes;
  char buffer[65536];
  while (bytes.size() < max_bytes) {
    ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, max_bytes - bytes.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno_text(errno));
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  return bytes;
}

std::optional<std::string> read_limited(const std::string& path, size_t limit) {
  return read_bounded(Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)), limit, false);
}

std::optional<std::string> read_own_file_at(int folder_fd, const std::string& name, size_t limit) {
  // Keeps the lookup directly inside the folder. The name ".." passes here but is refused later,
  // as it is not a regular file.
  if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
  return read_bounded(Fd(::openat(folder_fd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW)),
                      limit, true);
}

Result<std::optional<Fd>> open_private_folder(const std::filesystem::path& folder, OpenFolder loose) {
  const std::string shown = folder.string();
  // The last component is not followed: a link there could lead into anyone's folder.
  Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    // Saved because the lstat below may overwrite errno.
    int error = errno;
    if (error == ENOENT) return std::optional<Fd>();
    struct stat st {};
    if ((error == ELOOP || error == ENOTDIR) && ::lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      return fail(shown + ": a symbolic link, not a folder of this user");
    }
    return fail(errno_text(error));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(errno_text(errno));
  if (st.st_uid != ::geteuid()) {
    return fail(shown + ": belongs to uid " + std::to_string(st.st_uid) + ", not to this user");
  }
  // A sticky folder such as /tmp is meant to be shared; it is never made private here.
  if (st.st_mode & S_ISVTX) return fail(shown + ": a shared folder, not a private one");
  // Any group or other bit counts: 0750 leaves 050 and is refused, 0700 leaves nothing.
  if (loose == OpenFolder::refuse && (st.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return fail(shown + ": open to other users (mode " + mode + "), left as it is");
  }
  if ((st.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0) return fail(errno_text(errno));
  return std::optional<Fd>(std::move(fd));
}

// For "a/b/c" this makes "a", then "a/b", but not "c". Existing folders keep their mode.
Status create_parent_folders(const std::filesystem::path& path) {
  std::filesystem::path prefix;
  for (const auto& part : path.parent_path()) {
    prefix /= part;
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return fail(errno_text(errno));
  }
  return {};
}

}  // namespace korvane
