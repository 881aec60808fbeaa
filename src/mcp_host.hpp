#pragma once

// Records and helpers of the agent tool host that other modules and korvane_mcp share.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvane {

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

// KORVANE_SOCKET_INFO when set and not empty, else <home>/.config/korvane/socket-info.json.
std::string socket_info_path();

// The one pair that leads a child's korvane_mcp to this instance's socket-info file.
EnvPairs socket_info_env();

// The one pair that tells a child's korvane_mcp which session it runs in.
EnvPairs session_id_env(std::string_view session_id);

// The system's temporary folder with every trailing "/" removed.
std::string tmp_dir();

}  // namespace korvane
