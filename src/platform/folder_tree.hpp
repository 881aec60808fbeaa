#pragma once

// Listing folders, and creating and removing folder trees from a folder's descriptor
// without following a symbolic link anywhere below it.

#include <string>
#include <vector>

#include "platform/fd.hpp"
#include "util/result.hpp"

namespace korvane {

struct FolderEntry {
  std::string name;  // as the file system holds it, not necessarily UTF-8
  // The type as the listing reports it (DT_DIR, DT_REG, DT_LNK, ...), links not
  // followed; DT_UNKNOWN when it cannot be learned.
  unsigned char type;
};
struct FolderListing {
  std::vector<FolderEntry> entries;  // without "." and ".."
  std::string error;                 // why the listing stopped early; empty at its end
};

// Lists the open folder, taking its descriptor over; fails only when it cannot be listed
// at all.
Result<FolderListing> list_folder(Fd folder);

// Creates each missing folder of `relative` (names joined with "/") below `root` and
// opens the last one. A link, or a step out of `root`, on the way is refused.
Result<Fd> make_folders_beneath(int root, const std::string& relative);

// Removes the entry `name` of `folder` with everything below it. A link is removed
// itself, never what it leads to. What was removed before a failure stays removed.
Status remove_tree_at(int folder, const std::string& name);

}  // namespace korvane
