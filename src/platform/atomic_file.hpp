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

// What a failure's text starts with, by the step that failed: writing the temporary
// sibling, or renaming it over the target.
struct ReplaceStepNames {
  std::string_view write_temp;
  std::string_view rename;
};

// `temp_for` names the temporary sibling of the (resolved) target.
Status replace_file_atomically(
    const std::filesystem::path& target, std::string_view bytes,
    const std::function<std::filesystem::path(const std::filesystem::path&)>& temp_for,
    ReplaceStepNames names = {});

// Reads a whole file; a missing file answers nothing, any other failure its text.
Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path);

}  // namespace korvane
