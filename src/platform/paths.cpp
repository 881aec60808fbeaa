/*
 * Finds folders from the environment, the password database and /proc, asking afresh on each call.
 * The two lookups of the user's folder differ: home_dir takes its variables as they are, while
 * profile_dir accepts absolute paths only.
 */
#include "platform/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "util/utf8.hpp"

namespace korvane {

std::filesystem::path system_temp_dir() {
  const char* tmp = std::getenv("TMPDIR");
  if (tmp != nullptr && *tmp != '\0') return std::filesystem::path(tmp);
  return std::filesystem::path("/tmp");
}

std::string temp_dir_text() {
  // A TMPDIR of "/" ends up as empty text, so appending "/name" to it still gives "/name".
  std::string dir = replace_invalid_utf8(system_temp_dir().string());
  while (!dir.empty() && dir.back() == '/') dir.pop_back();
  return dir;
}

std::optional<std::filesystem::path> profile_dir() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::filesystem::path(home);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  // A return of 0 with found still null means that the user has no entry. pw_dir points into
  // buffer, so it is copied into a path before buffer goes.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/')
    return std::filesystem::path(found->pw_dir);
  return std::nullopt;
}

std::optional<std::filesystem::path> executable_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe.parent_path();
}

std::filesystem::path home_dir() {
  if (const char* profile = std::getenv("USERPROFILE")) return std::filesystem::path(profile);
  const char* drive = std::getenv("HOMEDRIVE");
  const char* path = std::getenv("HOMEPATH");
  // Joined as text, because the path operator / would drop the drive before an absolute HOMEPATH.
  if (drive != nullptr && path != nullptr)
    return std::filesystem::path(std::string(drive) + std::string(path));
  if (const char* home = std::getenv("HOME")) return std::filesystem::path(home);
  return system_temp_dir();
}

std::filesystem::path config_json_path(std::string_view name) {
  return home_dir() / ".config" / "korvane" / (std::string(name) + ".json");
}

}  // namespace korvane
