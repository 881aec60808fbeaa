/*
 * Binds MCP command names to the functions that carry them out. Commands added through add_pool
 * also hand over internal_error_prefix and, where the function takes parameters, one named and
 * typed arg for each of them.
 */
#include "toolhost/register.hpp"

#include <nlohmann/json.hpp>

#include "app/commands.hpp"
#include "toolhost/mcp_cli.hpp"
#include "util/json_write.hpp"

namespace korvane {

void register_toolhost_commands(CommandTable& table) {
  table.add_calling("mcp_server_name", [] { return std::string("korvane"); });
  table.add_calling("mcp_cli_path", [] { return mcp_cli_path(); });
  table.add_calling("mcp_already_configured", [] { return mcp_already_configured(); });
  // The args follow the parameter order of mcp_add_http, so reordering them changes what each
  // value means; clientId and callbackPort are optional.
  table.add_pool("mcp_add_http", internal_error_prefix, mcp_add_http, arg<std::string>("name"),
                 arg<std::string>("url"), arg<std::optional<std::string>>("clientId"),
                 arg<std::optional<uint16_t>>("callbackPort"));
  table.add_pool(
      "mcp_server_exists", internal_error_prefix,
      [](const std::string& name) { return mcp_server_exists(name); }, arg<std::string>("name"));
  table.add_pool(
      "mcp_server_connected", internal_error_prefix,
      [](const std::string& name) { return mcp_server_connected(name); }, arg<std::string>("name"));
  table.add_pool("mcp_connection_status", internal_error_prefix, [] { return mcp_connection_status(); });
}

}  // namespace korvane
