#include "platform/paths.hpp"

#include <cstdlib>
#include <string>

namespace korvane {

std::filesystem::path system_temp_dir() {
  const char* tmp = std::getenv("TMPDIR");
  if (tmp != nullptr && *tmp != '\0') return std::filesystem::path(tmp);
  return std::filesystem::path("/tmp");
}

std::filesystem::path home_dir() {
  if (const char* profile = std::getenv("USERPROFILE")) return std::filesystem::path(profile);
  const char* drive = std::getenv("HOMEDRIVE");
  const char* path = std::getenv("HOMEPATH");
  if (drive != nullptr && path != nullptr)
    return std::filesystem::path(std::string(drive) + std::string(path));
  if (const char* home = std::getenv("HOME")) return std::filesystem::path(home);
  return system_temp_dir();
}

std::filesystem::path config_json_path(std::string_view name) {
  return home_dir() / ".config" / "korvane" / (std::string(name) + ".json");
}

}  // namespace korvane
