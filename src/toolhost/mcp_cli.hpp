#pragma once

// Commands around the MCP servers of the user's `claude`: where the bridge program
// lies, whether `claude` is set up with it, and `claude mcp add/get/list` runs for the
// remote HTTP servers that plugins use.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/json_record.hpp"
#include "util/result.hpp"

namespace korvane {

struct McpServerStatus {
  std::string name;
  bool connected = false;

  static constexpr std::string_view json_name = "McpServerStatus";
  static constexpr auto json_fields() {
    return std::tuple{json_field("name", &McpServerStatus::name),
                      json_field("connected", &McpServerStatus::connected)};
  }
  friend bool operator==(const McpServerStatus&, const McpServerStatus&) = default;
};

inline constexpr std::chrono::milliseconds mcp_get_limit = std::chrono::seconds(10);
inline constexpr std::chrono::milliseconds mcp_list_limit = std::chrono::seconds(12);

Result<std::string> mcp_cli_path();
bool mcp_already_configured();

// The arguments of `claude mcp add`. The positional name and url follow "--", and an
// option value that begins with "-" is joined to its option, so neither can be read as
// an option of `claude`.
std::vector<std::string> mcp_add_args(const std::string& name, const std::string& url,
                                      const std::optional<std::string>& client_id,
                                      std::optional<uint16_t> callback_port);

Status mcp_add_http(const std::string& name, const std::string& url,
                    const std::optional<std::string>& client_id, std::optional<uint16_t> callback_port);
Result<bool> mcp_server_exists(const std::string& name, std::chrono::milliseconds limit = mcp_get_limit);
Result<bool> mcp_server_connected(const std::string& name, std::chrono::milliseconds limit = mcp_get_limit);
Result<std::vector<McpServerStatus>> mcp_connection_status(std::chrono::milliseconds limit = mcp_list_limit);

// Whether a "Status:" line or a `claude mcp list` line reports a live connection.
bool mcp_line_connected(const std::string& line);

}  // namespace korvane
