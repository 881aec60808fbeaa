#pragma once

// What the tool host shares with the sessions it serves and with korvane_mcp: where
// the socket-info file is and what it holds, and the environment that leads a child's
// korvane_mcp to this instance.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.hpp"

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

// Where bridge programs find the running tool host.
struct SocketInfo {
  uint16_t port = 0;
  std::string token;
  uint32_t pid = 0;

  friend bool operator==(const SocketInfo&, const SocketInfo&) = default;
};

// The indented file form, members in record order, no line feed at the end.
std::string socket_info_text(const SocketInfo& info);
// Members in any order, others ignored; anything unreadable or ill-typed is absent.
std::optional<SocketInfo> parse_socket_info(std::string_view text);

// The file's folder holds the token, so it must be a private folder of this user (a
// looser mode is tightened); a folder of another user or a link is refused, and so is
// a file there that is a link, not a regular file, not ours or longer than a few KiB.
// The program and korvane_mcp read the file only through these.

// The file at `path`; absent also when its folder is refused.
std::optional<SocketInfo> read_socket_info(const std::string& path);
// The same for a bridge program, which needs only the port and the token (the pid is
// not read and stays 0); a refused folder answers why.
Result<std::optional<SocketInfo>> read_socket_info_endpoint(const std::string& path);
// Creates missing folders (0700) and replaces the file, 0600, through a temporary
// sibling in the checked folder.
Status write_socket_info(const std::string& path, const SocketInfo& info);

}  // namespace korvane
