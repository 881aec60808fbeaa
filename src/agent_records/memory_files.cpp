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

std::string display_path(const std::filesystem::path& path) {
  return replace_invalid_utf8(path.native());
}

Result<std::optional<std::string>> read_text_if_exists(const std::filesystem::path& path) {
  auto bytes = read_file_if_exists(path);
  if (!bytes) return fail(bytes.error());
  if (*bytes && !is_valid_utf8(**bytes)) return fail("stream did not contain valid UTF-8");
  return bytes;
}

Status read_to_end(int fd, std::string& out) {
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno_text(errno));
    if (n == 0) return {};
    out.append(buffer, static_cast<size_t>(n));
  }
}

Status write_in_place(const std::filesystem::path& path, std::string_view bytes) {
  Fd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!out) return fail(errno_text(errno));
  return write_all(out.get(), bytes);
}

Status make_folders(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail("mkdir: " + ec.message());
  return {};
}

bool exists_at(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace korvane
