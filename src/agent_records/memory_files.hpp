#pragma once

// File steps that the memory hub's modules share, each failing with the system's text
// for the caller to put its own step name before.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace korvane {

// <profile>/.claude, or nothing without a profile folder.
std::optional<std::filesystem::path> claude_folder();

// The path as the interface shows it, invalid UTF-8 replaced.
std::string display_path(const std::filesystem::path& path);

// The whole file as UTF-8 text: a missing file answers nothing; a file that cannot be
// read, is no regular file or is not valid UTF-8 answers why.
Result<std::optional<std::string>> read_text_if_exists(const std::filesystem::path& path);

// Appends what the descriptor gives up to its end; on a failed read the text read
// until then stays in `out`.
Status read_to_end(int fd, std::string& out);

// Writes the file in place, created or truncated.
Status write_in_place(const std::filesystem::path& path, std::string_view bytes);

// Creates the folder and its missing parents; fails with "mkdir: " and the reason.
Status make_folders(const std::filesystem::path& folder);

// Whether anything (a file, a folder, a link's target) exists at the path.
bool exists_at(const std::filesystem::path& path);

}  // namespace korvane
