/*
 * Opens the target's folder and has the file replaced by name inside that open folder, so both
 * steps of the replacement share one folder.
 */
#include "platform/private_file.hpp"

#include <fcntl.h>

#include <cerrno>
#include <filesystem>

#include "platform/atomic_file.hpp"
#include "platform/fd.hpp"
#include "platform/io.hpp"

namespace korvane {

Status write_private_file(const std::string& path, std::string_view bytes) {
  if (path.find('\0') != std::string::npos) return fail("path holds a NUL byte");
  std::filesystem::path target(path);
  // A bare name such as shot.png has an empty parent, which open would refuse.
  std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return fail(errno_text(errno));
  return replace_private_file_at(dir.get(), target.filename().string(), bytes);
}

}  // namespace korvane
