#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace korvane {

// The user's home folder: USERPROFILE when set (even empty), else HOMEDRIVE followed
// directly by HOMEPATH when both are set, else HOME, else the system's temporary
// folder. Values are used unchanged; nothing is cached, so later changes are seen.
std::filesystem::path home_dir();

// <home>/.config/korvane/<name>.json; creates nothing.
std::filesystem::path config_json_path(std::string_view name);

// The user's profile folder: HOME when set and absolute, else the home folder of the
// password database; nothing when neither gives one.
std::optional<std::filesystem::path> profile_dir();

// The folder of the running executable.
std::optional<std::filesystem::path> executable_dir();

// The system's temporary folder: TMPDIR when set and not empty, else /tmp.
std::filesystem::path system_temp_dir();

// The same as text, ill-formed UTF-8 replaced and every trailing "/" removed: the
// folder that the screen functions put their fixed files in.
std::string temp_dir_text();

}  // namespace korvane
