#pragma once

// Replacing files that other programs also read, in one step: write a temporary
// sibling, flush it to disk, rename it over the target and flush the folder. The
// target keeps its mode, and a symlinked target is written through, not replaced. A
// failed replacement removes its temporary file and leaves the target as it was.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/io.hpp"
#include "util/result.hpp"

namespace korvane {

// What a failure's text starts with, by the step that failed: writing the temporary
// sibling, or renaming it over the target.
struct ReplaceStepNames {
  std::string_view write_temp;
  std::string_view rename;
};

// `temp_for` names the temporary sibling of the (resolved) target; that one name is
// truncated and reused when a crash left it behind.
Status replace_file_atomically(
    const std::filesystem::path& target, std::string_view bytes,
    const std::function<std::filesystem::path(const std::filesystem::path&)>& temp_for,
    ReplaceStepNames names = {});

// The names a replacement may give its temporary sibling.
struct TempSiblingNames {
  // "." + the target's name + `suffix` + "." + a random part nobody can guess, created
  // exclusively: names never run out, whatever earlier crashes left behind.
  static TempSiblingNames unguessable(std::string suffix);

  // The file name for each attempt, counted from 0, given the resolved target; nothing
  // once the names run out.
  std::function<std::optional<std::string>(const std::filesystem::path& target, unsigned attempt)> name;
  // Each name is created exclusively and a taken one (another writer's, or one left by a
  // crash) moves on to the next attempt; otherwise the first name is truncated and reused.
  bool exclusive = true;
};

// Which step failed, so that each caller can word its own message.
enum class ReplaceStep { pick_name, create, write, sync, rename };
struct ReplaceFailure {
  ReplaceStep step;
  std::string text;  // the system's error text; empty for pick_name
};

// The whole replacement; nothing on success. A folder that does not exist fails at the
// create step. A target without a mode to keep gets a new file's (0666 less the umask).
std::optional<ReplaceFailure> replace_file(const std::filesystem::path& target, std::string_view bytes,
                                           const TempSiblingNames& names);

// The same inside the open folder `folder_fd`, with what `fill` writes to the temporary
// file, so that a copy can stream. `name` is an entry of that folder: a link or any
// other file there is replaced, never followed or written into. A regular file's mode
// is kept, else `new_mode` is given (0666 less the umask when absent).
std::optional<ReplaceFailure> replace_file_at(int folder_fd, const std::string& name,
                                              const std::function<Status(int fd)>& fill,
                                              const TempSiblingNames& names,
                                              std::optional<mode_t> new_mode = std::nullopt);

// Replaces `name` in the open folder `folder_fd` with `bytes`, mode 0600, through a
// new temporary sibling renamed over it. A link at `name` is replaced, never followed.
Status replace_private_file_at(int folder_fd, const std::string& name, std::string_view bytes);

// Writes a file that holds a secret: missing folders above `path` are created 0700, the
// folder holding it must pass `open_private_folder` (with `loose`), and the file is
// replaced there as by `replace_private_file_at` (mode 0600, a link at its name
// replaced, never followed).
Status replace_secret_file(const std::filesystem::path& path, std::string_view bytes,
                           OpenFolder loose = OpenFolder::tighten);

// Settings and records that other programs keep beside ours stay far below this.
inline constexpr size_t settings_file_limit = size_t(64) << 20;

// Reads a whole regular file of at most `limit` bytes; a missing file answers nothing,
// any other failure (a FIFO or a device included, which are refused without waiting,
// and a longer file) its text.
Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path,
                                                       size_t limit = settings_file_limit);

}  // namespace korvane
