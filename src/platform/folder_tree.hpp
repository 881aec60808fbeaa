#pragma once

// Creating and removing folder trees from a folder's descriptor without following a
// symbolic link anywhere below it.

#include <string>

#include "platform/fd.hpp"
#include "util/result.hpp"

namespace korvane {

// Creates each missing folder of `relative` (names joined with "/") below `root` and
// opens the last one. A link, or a step out of `root`, on the way is refused.
Result<Fd> make_folders_beneath(int root, const std::string& relative);

// Removes the entry `name` of `folder` with everything below it. A link is removed
// itself, never what it leads to. What was removed before a failure stays removed.
Status remove_tree_at(int folder, const std::string& name);

}  // namespace korvane
