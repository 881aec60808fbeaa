#pragma once

// Files with fixed names in shared folders (screenshots in the temporary folder):
// another user may have put a link there, and callers of the same function write the
// same name at the same time.

#include <string>
#include <string_view>

#include "util/result.hpp"

namespace korvane {

// Writes the bytes to a new sibling of `path` with a unique name (created exclusively,
// mode 0600, never through a link) and renames it over `path`, so a reader sees a
// whole file from one writer and a link at `path` is replaced rather than followed.
Status write_private_file(const std::string& path, std::string_view bytes);

}  // namespace korvane
