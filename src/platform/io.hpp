#pragma once

// Whole writes and bounded reads over descriptors, and the text of an errno value.

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/fd.hpp"
#include "util/result.hpp"

namespace korvane {

// The text of an errno value.
std::string errno_text(int error);

// Writes every byte, going on after interruptions and partial writes; on a descriptor
// in non-blocking mode it waits for room as a blocking one would.
Status write_all(int fd, std::string_view bytes);

// The same for a socket, without SIGPIPE when the peer has gone.
Status send_all(int fd, std::string_view bytes);

// Waits until `fd` has one of `events` or `limit` has passed (none: for ever), going on
// after interruptions with the time left. Answers the events that came (0 on time-out),
// or the error.
Result<short> wait_for(int fd, short events, std::optional<std::chrono::milliseconds> limit);

// Connects a blocking socket. An interrupted connect goes on in the kernel, so it is
// waited for, not started again (which would fail as already in progress).
Status connect_socket(int fd, const sockaddr* address, socklen_t length);

// Reads until the end of the stream, such as a peer's close; an error for a failed read
// or for more than `limit` bytes.
Result<std::string> read_to_end(int fd, size_t limit = SIZE_MAX);

// The contents of a regular file of at most `limit` bytes; nothing for a missing,
// unreadable, longer or non-regular file. Reads at most `limit` + 1 bytes, so a FIFO
// or a device neither blocks nor floods the read.
std::optional<std::string> read_limited(const std::string& path, size_t limit);

// Reads from `fd` until its end or until `max_bytes` have come, whichever is first; a
// caller that allows `limit` bytes asks for `limit` + 1 to learn that there were more.
Result<std::string> read_at_most(int fd, size_t max_bytes);

// The contents of the regular file `name` in the open folder `folder_fd` when it is no
// link, belongs to this user and holds at most `limit` bytes; nothing otherwise. Read
// the same way as `read_limited`.
std::optional<std::string> read_own_file_at(int folder_fd, const std::string& name, size_t limit);

// What becomes of a folder for a secret that others may enter: our own folders are made
// private; a folder the user named is theirs, and is refused rather than changed.
enum class OpenFolder { tighten, refuse };

// Opens a folder that is to hold a secret. It must be a folder of this user, neither a
// symbolic link nor a shared (sticky) folder; a mode other than 0700 is set to 0700, or
// with `refuse` a mode that lets others in is refused. Nothing when the folder does not
// exist; why it was refused otherwise.
Result<std::optional<Fd>> open_private_folder(const std::filesystem::path& folder,
                                              OpenFolder loose = OpenFolder::tighten);

// Creates each missing folder above `path` with mode 0700; existing ones keep theirs.
Status create_parent_folders(const std::filesystem::path& path);

}  // namespace korvane
