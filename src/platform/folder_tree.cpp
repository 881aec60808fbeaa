/*
 * Walks folder trees through descriptors, one name at a time, so that renaming a parent meanwhile
 * cannot redirect the work. make_folders_beneath goes down by creating and opening each name in
 * turn; remove_tree_at reads a folder with list_folder, empties it by recursion and then removes
 * it.
 */
#include "platform/folder_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "platform/confined.hpp"
#include "platform/io.hpp"

namespace korvane {

Result<FolderListing> list_folder(Fd folder) {
  DIR* dir = ::fdopendir(folder.get());
  if (dir == nullptr) return fail(errno_text(errno));
  // fdopendir owns the descriptor only once it succeeds: released earlier it would leak on
  // failure, kept longer it would be closed twice.
  folder.release();
  FolderListing listing;
  for (;;) {
    // readdir answers null both at the end and on an error; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) listing.error = errno_text(errno);
      break;
    }
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) type = IFTODT(st.st_mode);
    }
    listing.entries.push_back({std::string(name), type});
  }
  ::closedir(dir);
  return listing;
}

Result<Fd> make_folders_beneath(int root, const std::string& relative) {
  auto current = open_beneath(root, "", O_RDONLY | O_DIRECTORY);
  if (!current) return current;
  size_t start = 0;
  while (start <= relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    std::string name = relative.substr(start, end - start);
    start = end + 1;
    // Skipping empty names makes a//b/ mean a and then b, and an empty path the root itself,
    // reopened.
    if (name.empty()) continue;
    // EEXIST does not tell the kind of entry: a link or plain file of that name passes here and is
    // refused by the open below.
    if (::mkdirat(current->get(), name.c_str(), 0777) != 0 && errno != EEXIST) return fail(errno_text(errno));
    auto next = open_beneath(current->get(), name, O_RDONLY | O_DIRECTORY);
    if (!next) return next;
    current = std::move(next);
  }
  return current;
}

Status remove_tree_at(int folder, const std::string& name) {
  struct stat st {};
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(errno_text(errno));
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(folder, name.c_str(), 0) != 0) return fail(errno_text(errno));
    return {};
  }
  Fd fd(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return fail(errno_text(errno));
  // list_folder consumes the descriptor it gets, so a duplicate is kept for reaching the children.
  Fd children(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
  if (!children) return fail(errno_text(errno));
  auto listing = list_folder(std::move(fd));
  if (!listing) return fail(listing.error());
  // An incomplete listing ends the call before anything in this folder is removed.
  if (!listing->error.empty()) return fail(listing->error);
  Status status;
  for (size_t i = 0; status && i < listing->entries.size(); ++i)
    status = remove_tree_at(children.get(), listing->entries[i].name);
  if (!status) return status;
  if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0) return fail(errno_text(errno));
  return {};
}

}  // namespace korvane
