#pragma once

// korvane_mcp: the MCP server over standard input and output that agents start. It
// keeps no state; every tool call is forwarded to the tool host of the running
// korvane over loopback HTTP, found afresh through the socket-info file.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "socket_info/socket_info.hpp"
#include "util/result.hpp"

namespace korvane {

inline constexpr std::string_view gui_not_running_message =
    "korvane GUI is not running (no socket-info.json found)";

// The port and token of the socket-info file at `path`.
Result<SocketInfo> read_bridge_socket_info(const std::string& path);

// KORVANE_SESSION_ID as set, when it is valid UTF-8 and not blank.
std::optional<std::string> caller_session_id();

// The tool host request for one tool call, or the error that the call answers.
Result<nlohmann::json> forward_body(std::string_view tool, nlohmann::json arguments,
                                    const std::optional<std::string>& session_id);

// One request over a fresh loopback connection; the whole reply as received.
Result<std::string> http_exchange(const SocketInfo& info, const std::string& body);

// The tool result for a reply of the tool host: its JSON written again compactly.
Result<nlohmann::json> tool_result_from_reply(std::string_view reply);

Result<nlohmann::json> call_tool(std::string_view name, nlohmann::json arguments);

// The reply line (without its "\n") for one request line, or nothing when the request
// is not answered.
std::optional<std::string> mcp_reply_for_line(std::string_view line);

// Serves MCP over the two descriptors until the input ends; the exit status.
int serve_stdio(int in_fd, int out_fd);

}  // namespace korvane
