#include "platform/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "platform/fd.hpp"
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
    const std::function<std::filesystem::path(const std::filesystem::path&)>& temp_for,
    ReplaceStepNames step_names) {
  TempSiblingNames names{[&](const std::filesystem::path& real, unsigned attempt) {
                           return attempt == 0
                                      ? std::optional(temp_for(real).filename().string())
                                      : std::nullopt;
                         },
                         false};
  if (auto failure = replace_file(target, bytes, names)) {
    std::string_view step =
        failure->step == ReplaceStep::rename ? step_names.rename : step_names.write_temp;
    return fail(std::string(step) + failure->text);
  }
  return {};
}

std::optional<ReplaceFailure> replace_file(const std::filesystem::path& target,
                                           std::string_view bytes,
                                           const TempSiblingNames& names) {
  std::filesystem::path real = resolve_links(target);
  std::string name = real.filename().string();
  std::filesystem::path folder = real.parent_path().empty() ? "." : real.parent_path();
  auto failed = [](ReplaceStep step, int error) {
    return ReplaceFailure{step, errno_text(error)};
  };

  // Every later step works from the folder's descriptor, so a folder renamed meanwhile
  // cannot split the temporary file from its target.
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return failed(ReplaceStep::create, errno);
  struct stat st {};
  std::optional<mode_t> keep_mode;
  if (::fstatat(dir.get(), name.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode))
    keep_mode = st.st_mode & 07777;

  Fd out;
  std::string temp;
  for (unsigned attempt = 0;; ++attempt) {
    auto candidate = names.name(real, attempt);
    if (!candidate) return ReplaceFailure{ReplaceStep::pick_name, {}};
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (names.exclusive ? O_EXCL : O_TRUNC);
    out.reset(::openat(dir.get(), candidate->c_str(), flags, keep_mode ? 0600 : 0666));
    if (out) {
      temp = std::move(*candidate);
      break;
    }
    if (errno == EEXIST && names.exclusive) continue;
    return failed(ReplaceStep::create, errno);
  }
  auto abandon = [&](ReplaceStep step, int error) {
    out.reset();
    ::unlinkat(dir.get(), temp.c_str(), 0);
    return failed(step, error);
  };

  if (keep_mode && ::fchmod(out.get(), *keep_mode) != 0) return abandon(ReplaceStep::create, errno);
  if (auto s = write_all(out.get(), bytes); !s) {
    out.reset();
    ::unlinkat(dir.get(), temp.c_str(), 0);
    return ReplaceFailure{ReplaceStep::write, s.error()};
  }
  if (::fsync(out.get()) != 0) return abandon(ReplaceStep::sync, errno);
  out.reset();
  if (::renameat(dir.get(), temp.c_str(), dir.get(), name.c_str()) != 0)
    return abandon(ReplaceStep::rename, errno);
  // The rename is done; a folder that cannot be flushed does not undo it.
  ::fsync(dir.get());
  return std::nullopt;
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

Status replace_secret_file(const std::filesystem::path& path, std::string_view bytes, OpenFolder loose) {
  if (auto created = create_parent_folders(path); !created) return created;
  auto folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  auto opened = open_private_folder(folder, loose);
  if (!opened) return fail(opened.error());
  if (!*opened) return fail(errno_text(ENOENT));
  // Readers see the old file or the new one, never a half-written one; a link planted
  // at the file's name is replaced, and what it points to is left alone.
  return replace_private_file_at((*opened)->get(), path.filename().string(), bytes);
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
  auto text = read_to_end(in.get());
  if (!text) return fail(text.error());
  return std::optional<std::string>(std::move(*text));
}

}  // namespace korvane
