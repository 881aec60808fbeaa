// The tool host's path and environment helpers, apart from the server itself, so that
// korvane_mcp, which needs only these, does not link the server and its dispatch.

#include <cstdlib>

#include "mcp_host.hpp"
#include "platform/paths.hpp"
#include "util/utf8.hpp"

namespace korvane {

std::string socket_info_path() {
  const char* explicit_path = std::getenv("KORVANE_SOCKET_INFO");
  if (explicit_path != nullptr && *explicit_path != '\0') return explicit_path;
  return config_json_path("socket-info").string();
}

EnvPairs socket_info_env() {
  return {{"KORVANE_SOCKET_INFO", replace_invalid_utf8(socket_info_path())}};
}

EnvPairs session_id_env(std::string_view session_id) {
  return {{"KORVANE_SESSION_ID", std::string(session_id)}};
}

std::string tmp_dir() {
  std::string dir = replace_invalid_utf8(system_temp_dir().string());
  while (!dir.empty() && dir.back() == '/') dir.pop_back();
  return dir;
}

}  // namespace korvane
