#pragma once

// Replacing files that other programs also read, in one step: write a temporary
// sibling, flush it to disk, rename it over the target and flush the folder. The
// target keeps its mode, and a symlinked target is written through, not replaced.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace korvane {

// `temp_for` names the temporary sibling of the (resolved) target.
Status replace_file_atomically(
    const std::filesystem::path& target, std::string_view bytes,
    const std::function<std::filesystem::path(const std::filesystem::path&)>& temp_for);

// Replaces `name` in the open folder `folder_fd` with `bytes`, mode 0600, through a
// new temporary sibling renamed over it. A link at `name` is replaced, never followed.
Status replace_private_file_at(int folder_fd, const std::string& name, std::string_view bytes);

// Reads a whole regular file; a missing file answers nothing, any other failure (a
// FIFO or a device included, which are refused without waiting) its text.
Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path);

}  // namespace korvane
