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
                           return attempt == 0 ? std::optional(temp_for(real).filename().string())
                                               : std::nullopt;
                         },
                         false};
  if (auto failure = replace_file(target, bytes, names)) {
    std::string_view step = failure->step == ReplaceStep::rename ? step_names.rename : step_names.write_temp;
    return fail(std::string(step) + failure->text);
  }
  return {};
}

TempSiblingNames TempSiblingNames::unguessable(std::string suffix) {
  return {
      [suffix = std::move(suffix)](const std::filesystem::path& target, unsigned attempt) {
        // 16 characters of 62 are 95 bits: a clash is a sign of someone guessing.
        if (attempt >= 16) return std::optional<std::string>();
        return std::optional("." + target.filename().string() + suffix + "." + random_token().substr(0, 16));
      },
      true};
}

std::optional<ReplaceFailure> replace_file(const std::filesystem::path& target, std::string_view bytes,
                                           const TempSiblingNames& names) {
  std::filesystem::path real = resolve_links(target);
  std::filesystem::path folder = real.parent_path().empty() ? "." : real.parent_path();
  // Every later step works from the folder's descriptor, so a folder renamed meanwhile
  // cannot split the temporary file from its target.
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return ReplaceFailure{ReplaceStep::create, errno_text(errno)};
  return replace_file_at(
      dir.get(), real.filename().string(), [&](int fd) { return write_all(fd, bytes); }, names);
}

std::optional<ReplaceFailure> replace_file_at(int folder_fd, const std::string& name,
                                              const std::function<Status(int fd)>& fill,
                                              const TempSiblingNames& names, std::optional<mode_t> new_mode) {
  auto failed = [](ReplaceStep step, int error) { return ReplaceFailure{step, errno_text(error)}; };
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos)
    return failed(ReplaceStep::create, EINVAL);
  struct stat st {};
  std::optional<mode_t> keep_mode = new_mode;
  if (::fstatat(folder_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
    keep_mode = st.st_mode & 07777;

  Fd out;
  std::string temp;
  for (unsigned attempt = 0;; ++attempt) {
    auto candidate = names.name(std::filesystem::path(name), attempt);
    if (!candidate) return ReplaceFailure{ReplaceStep::pick_name, {}};
    // O_NONBLOCK: a FIFO left at a reused name must not hold the open.
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY |
                (names.exclusive ? O_EXCL : O_TRUNC);
    out.reset(::openat(folder_fd, candidate->c_str(), flags, keep_mode ? 0600 : 0666));
    if (out) {
      if (::fstat(out.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return ReplaceFailure{ReplaceStep::create, "not a regular file"};
      ::fcntl(out.get(), F_SETFL, ::fcntl(out.get(), F_GETFL) & ~O_NONBLOCK);
      temp = std::move(*candidate);
      break;
    }
    if (errno == EEXIST && names.exclusive) continue;
    if (errno == ENXIO) return ReplaceFailure{ReplaceStep::create, "not a regular file"};
    return failed(ReplaceStep::create, errno);
  }
  auto abandon = [&](ReplaceStep step, std::string text) {
    out.reset();
    ::unlinkat(folder_fd, temp.c_str(), 0);
    return ReplaceFailure{step, std::move(text)};
  };

  if (keep_mode && ::fchmod(out.get(), *keep_mode) != 0)
    return abandon(ReplaceStep::create, errno_text(errno));
  if (auto s = fill(out.get()); !s) return abandon(ReplaceStep::write, s.error());
  if (::fsync(out.get()) != 0) return abandon(ReplaceStep::sync, errno_text(errno));
  out.reset();
  if (::renameat(folder_fd, temp.c_str(), folder_fd, name.c_str()) != 0)
    return abandon(ReplaceStep::rename, errno_text(errno));
  // The rename is done; a folder that cannot be flushed does not undo it.
  ::fsync(folder_fd);
  return std::nullopt;
}

Status replace_private_file_at(int folder_fd, const std::string& name, std::string_view bytes) {
  if (name.empty() || name.find('/') != std::string::npos) return fail(name + ": not a file name");
  // A name nobody can guess, created afresh: nothing planted there is opened. The mode
  // is 0600 whatever a file at `name` had.
  auto names = TempSiblingNames::unguessable("");
  auto failure = replace_file_at(
      folder_fd, name,
      [&](int fd) -> Status {
        if (::fchmod(fd, 0600) != 0) return fail(errno_text(errno));
        return write_all(fd, bytes);
      },
      names, 0600);
  if (failure) return fail(failure->text);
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

Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path, size_t limit) {
  // Opened without blocking, so a FIFO in the file's place is refused below instead of
  // waiting for a writer that never comes.
  Fd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!in) {
    if (errno == ENOENT) return std::optional<std::string>();
    return fail(errno_text(errno));
  }
  struct stat st {};
  if (::fstat(in.get(), &st) == 0 && !S_ISREG(st.st_mode)) return fail("not a regular file");
  auto text = read_at_most(in.get(), limit + 1);
  if (!text) return fail(text.error());
  if (text->size() > limit) return fail("larger than " + std::to_string(limit) + " bytes");
  return std::optional<std::string>(std::move(*text));
}

}  // namespace korvane
