/*
 * Gives file reads, writes and folder creation one way to report failure, as a result holding the
 * reason in text. Opening by path is left to the platform helpers, and nothing is kept between
 * calls.
 */
#include "agent_records/memory_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/atomic_file.hpp"
#include "platform/fd.hpp"
#include "platform/io.hpp"
#include "platform/paths.hpp"
#include "util/utf8.hpp"

namespace korvane {

std::optional<std::filesystem::path> claude_folder() {
  auto profile = profile_dir();
  if (!profile) return std::nullopt;
  return *profile / ".claude";
}

std::string display_path(const std::filesystem::path& path) { return replace_invalid_utf8(path.native()); }

Result<std::optional<std::string>> read_text_if_exists(const std::filesystem::path& path, AtName at_name) {
  auto read = read_regular_file(path, memory_file_limit, at_name);
  // Tested before the general failure, so a missing file is a success without a value, while an
  // empty file gives an empty string.
  if (read.error == ENOENT) return std::optional<std::string>();
  if (!read) return fail(read.text);
  if (!is_valid_utf8(read.bytes)) return fail("stream did not contain valid UTF-8");
  return std::optional<std::string>(std::move(read.bytes));
}

Status read_to_end(int fd, std::string& out) {
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A signal interrupted the read before any data came, so trying again loses nothing.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno_text(errno));
    if (n == 0) return {};
    out.append(buffer, static_cast<size_t>(n));
  }
}

Status write_beneath(const std::filesystem::path& root, const std::string& relative, std::string_view bytes) {
  // Truncation comes before the new bytes, so a failed write does not bring the old content back.
  auto opened = open_file_beneath(root, relative, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!opened) return fail(opened.error == EINVAL ? "not a regular file" : errno_text(opened.error));
  return write_all(opened.fd.get(), bytes);
}

Status make_folders(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail("mkdir: " + ec.message());
  return {};
}

bool exists_at(const std::filesystem::path& path) {
  struct stat st {};
  // stat follows links, so a link whose target is missing counts as absent, as does a path that
  // cannot be searched.
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace korvane
