#pragma once

// Opening a file by a path that must stay inside a folder. The kernel resolves the
// path from the folder's descriptor (openat2 with RESOLVE_BENEATH and
// RESOLVE_NO_SYMLINKS), so neither "..", an absolute path nor a link swapped in between
// a check and the open can lead out; there is no realpath-then-open race.

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "platform/fd.hpp"

namespace korvane {

// A descriptor, or the errno of the failure: EXDEV when the path leads out of the
// folder, ELOOP when it crosses a symbolic link, EISDIR for a folder and EINVAL for any
// other kind of file that is not regular, or for a NUL byte in the path.
struct BeneathOpen {
  Fd fd;
  int error = 0;

  explicit operator bool() const { return error == 0; }
  bool escapes() const;
};

// Opens the regular file `relative` below the folder open as `folder_fd`. `flags` are
// open(2)'s; O_CLOEXEC, O_NOCTTY and O_NONBLOCK are added (so a FIFO cannot block the
// open) and `mode` applies when O_CREAT creates the file.
BeneathOpen open_file_beneath(int folder_fd, std::string_view relative, int flags,
                              mode_t mode = 0644);

// The same below the folder at `folder`, which itself may be reached through links.
BeneathOpen open_file_beneath(const std::filesystem::path& folder, std::string_view relative,
                              int flags, mode_t mode = 0644);

}  // namespace korvane
