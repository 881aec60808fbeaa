#pragma once

// File steps that the memory hub's modules share, each failing with the system's text
// for the caller to put its own step name before.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/confined.hpp"
#include "util/result.hpp"

namespace korvane {

// <profile>/.claude, or nothing without a profile folder.
std::optional<std::filesystem::path> claude_folder();

// The path as the interface shows it, invalid UTF-8 replaced.
std::string display_path(const std::filesystem::path& path);

// Notes, tab pages, the rules and the instruction file stay far below this.
inline constexpr size_t memory_file_limit = size_t(16) << 20;

// The whole file as UTF-8 text: a missing file answers nothing; a file that cannot be
// read, is no regular file, is larger than `memory_file_limit`, is a link (unless
// `at_name` follows links) or is not valid UTF-8 answers why. A FIFO is refused
// without waiting for a writer.
Result<std::optional<std::string>> read_text_if_exists(const std::filesystem::path& path,
                                                       AtName at_name = AtName::refuse_link);

// Appends what the descriptor gives up to its end; on a failed read the text read
// until then stays in `out`.
Status read_to_end(int fd, std::string& out);

// Writes `relative` below the folder `root` in place, created or truncated, from the
// folder's descriptor: no link on the way or at the name is crossed, and only a
// regular file is written (a FIFO is refused without waiting for a reader).
Status write_beneath(const std::filesystem::path& root, const std::string& relative, std::string_view bytes);

// Creates the folder and its missing parents; fails with "mkdir: " and the reason.
Status make_folders(const std::filesystem::path& folder);

// Whether anything (a file, a folder, a link's target) exists at the path.
bool exists_at(const std::filesystem::path& path);

}  // namespace korvane
