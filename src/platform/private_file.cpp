#include "platform/private_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/fd.hpp"
#include "platform/io.hpp"
#include "util/ids.hpp"

namespace korvane {

Status write_private_file(const std::string& path, std::string_view bytes) {
  if (path.find('\0') != std::string::npos) return fail("path holds a NUL byte");
  std::string temp = path + ".korvane.tmp." + random_token().substr(0, 12);
  Fd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) return fail(errno_text(errno));
  Status written = write_all(out.get(), bytes);
  if (written && ::close(out.release()) != 0) written = fail(errno_text(errno));
  if (written && ::rename(temp.c_str(), path.c_str()) != 0) written = fail(errno_text(errno));
  if (!written) ::unlink(temp.c_str());
  return written;
}

}  // namespace korvane
