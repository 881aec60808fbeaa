#include "platform/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "platform/fd.hpp"
#include "platform/process.hpp"
#include "platform/io.hpp"
#include "util/ids.hpp"

namespace korvane {

namespace {

std::filesystem::path resolve_links(const std::filesystem::path& target) {
  std::error_code ec;
  std::filesystem::path current = target;
  for (int hops = 0; hops < 40 && std::filesystem::is_symlink(current, ec); ++hops) {
    auto next = std::filesystem::read_symlink(current, ec);
    if (ec) break;
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
  return current;
}

}  // namespace

Status replace_file_atomically(
    const std::filesystem::path& target, std::string_view bytes,
    const std::function<std::filesystem::path(const std::filesystem::path&)>& temp_for) {
  std::filesystem::path real = resolve_links(target);
  std::filesystem::path temp = temp_for(real);

  mode_t mode = 0644;
  struct stat st {};
  if (::stat(real.c_str(), &st) == 0) mode = st.st_mode & 07777;

  Fd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!out) return fail(errno_text(errno));
  if (::fchmod(out.get(), mode) != 0) return fail(errno_text(errno));
  if (auto s = write_all(out.get(), bytes); !s) return s;
  if (::fsync(out.get()) != 0) return fail(errno_text(errno));
  out.reset();
  if (::rename(temp.c_str(), real.c_str()) != 0) return fail(errno_text(errno));

  std::filesystem::path folder = real.parent_path().empty() ? "." : real.parent_path();
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(dir.get());
  return {};
}

Status replace_private_file_at(int folder_fd, const std::string& name, std::string_view bytes) {
  if (name.empty() || name.find('/') != std::string::npos) return fail(name + ": not a file name");
  // A name nobody can guess, created afresh: nothing planted there is opened.
  std::string temp = "." + name + "." + random_token().substr(0, 12) + ".tmp";
  Fd out(::openat(folder_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!out) return fail(errno_text(errno));
  auto written = [&]() -> Status {
    if (::fchmod(out.get(), 0600) != 0) return fail(errno_text(errno));
    if (auto s = write_all(out.get(), bytes); !s) return s;
    if (::fsync(out.get()) != 0) return fail(errno_text(errno));
    if (::renameat(folder_fd, temp.c_str(), folder_fd, name.c_str()) != 0) return fail(errno_text(errno));
    return {};
  }();
  if (!written) {
    ::unlinkat(folder_fd, temp.c_str(), 0);
    return written;
  }
  ::fsync(folder_fd);
  return {};
}

Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path) {
  // Opened without blocking, so a FIFO in the file's place is refused below instead of
  // waiting for a writer that never comes.
  Fd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!in) {
    if (errno == ENOENT) return std::optional<std::string>();
    return fail(errno_text(errno));
  }
  struct stat st {};
  if (::fstat(in.get(), &st) == 0 && !S_ISREG(st.st_mode)) return fail("not a regular file");
  std::string text;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(in.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno_text(errno));
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return std::optional<std::string>(std::move(text));
}

}  // namespace korvane
