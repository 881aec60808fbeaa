#pragma once

// Lexical path handling, as the workspace commands take paths apart: repeated and
// trailing slashes are ignored, and so is a "." step unless it leads a relative path.
// Nothing here looks at the file system.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

struct PathComponents {
  bool absolute = false;
  std::vector<std::string_view> names;  // views into the path given
};
PathComponents path_components(std::string_view path);

// The parent folder and the last name. A root or an empty path has no parent; a path
// that ends in ".." (or is ".") has no name; a bare name has the empty parent.
struct ParentAndName {
  std::optional<std::string> parent;
  std::optional<std::string> name;
};
ParentAndName split_parent_and_name(std::string_view path);

// The components of `path` after those of `prefix`, joined with "/" (empty when the two
// are equal); nothing when `path` does not begin with `prefix` component by component.
std::optional<std::string> path_below(std::string_view path, std::string_view prefix);

// `folder` and `name` joined with one "/" between them.
std::string join_path(std::string_view folder, std::string_view name);

}  // namespace korvane
