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

Result<Fd> make_folders_beneath(int root, const std::string& relative) {
  auto current = open_beneath(root, "", O_RDONLY | O_DIRECTORY);
  if (!current) return current;
  size_t start = 0;
  while (start <= relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    std::string name = relative.substr(start, end - start);
    start = end + 1;
    if (name.empty()) continue;
    if (::mkdirat(current->get(), name.c_str(), 0777) != 0 && errno != EEXIST)
      return fail(errno_text(errno));
    auto next = open_beneath(current->get(), name, O_RDONLY | O_DIRECTORY);
    if (!next) return next;
    current = std::move(next);
  }
  return current;
}

Status remove_tree_at(int folder, const std::string& name) {
  struct stat st {};
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return fail(errno_text(errno));
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(folder, name.c_str(), 0) != 0) return fail(errno_text(errno));
    return {};
  }
  Fd fd(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return fail(errno_text(errno));
  DIR* dir = ::fdopendir(fd.get());
  if (dir == nullptr) return fail(errno_text(errno));
  int dir_fd = fd.release();
  std::vector<std::string> names;
  errno = 0;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view child = entry->d_name;
    if (child != "." && child != "..") names.emplace_back(child);
  }
  int listing_error = errno;
  Status status;
  if (listing_error != 0) status = fail(errno_text(listing_error));
  for (size_t i = 0; status && i < names.size(); ++i) status = remove_tree_at(dir_fd, names[i]);
  ::closedir(dir);
  if (!status) return status;
  if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0) return fail(errno_text(errno));
  return {};
}

}  // namespace korvane
