#pragma once

// Opening paths that must stay inside a folder. The kernel resolves the path from the
// folder's descriptor (openat2 with RESOLVE_BENEATH and RESOLVE_NO_SYMLINKS) and refuses
// any step that leaves it ("..", an absolute path) or crosses a symbolic link, so a
// link planted inside cannot lead a read or write elsewhere and no check-then-open race
// exists.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/fd.hpp"
#include "util/result.hpp"

namespace korvane {

// Any kind of file below `folder`; close-on-exec is added. An empty `relative` opens
// the folder itself. Fails with the system's error text (a link met on the way gives
// ELOOP's, a step out EXDEV's), with errno left at the failure's value; a NUL byte in
// `relative` is refused (EINVAL).
Result<Fd> open_beneath(int folder, const std::string& relative, int flags, mode_t mode = 0);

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
// open(2)'s; O_NOCTTY and O_NONBLOCK are added for the open (so a FIFO cannot block it)
// and `mode` applies when O_CREAT creates the file.
BeneathOpen open_file_beneath(int folder_fd, std::string_view relative, int flags, mode_t mode = 0644);

// The same below the folder at `folder`, which itself may be reached through links.
BeneathOpen open_file_beneath(const std::filesystem::path& folder, std::string_view relative, int flags,
                              mode_t mode = 0644);

// Whether a link at a file's own name is followed; links in the folders above it always are.
enum class AtName { follow_link, refuse_link };

// Opens the regular file at `path` the same way: without waiting on a FIFO (O_NONBLOCK
// for the open only), close-on-exec, and refused (ELOOP) when its name is a link unless
// `at_name` follows it. For files of our own folders, the agents' and the browser's.
BeneathOpen open_regular_file(const std::filesystem::path& path, int flags,
                              AtName at_name = AtName::refuse_link, mode_t mode = 0644);

// The whole regular file at `path`, opened as above, when it holds at most `limit`
// bytes; at most `limit` + 1 bytes are read. `error` is ENOENT for a missing file and
// EFBIG for a longer one.
struct BoundedRead {
  std::string bytes;
  int error = 0;
  std::string text;  // what failed, for the user; empty on success

  explicit operator bool() const { return error == 0; }
};
BoundedRead read_regular_file(const std::filesystem::path& path, size_t limit,
                              AtName at_name = AtName::refuse_link);
BoundedRead read_file_beneath(int folder_fd, std::string_view relative, size_t limit);

}  // namespace korvane
