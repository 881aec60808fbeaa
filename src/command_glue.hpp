#pragma once

// The glue of the session, headless-run and MCP registration commands, whose bodies
// live in their own modules.

#include "commands.hpp"

namespace korvane {

void register_session_commands(CommandTable& table);
void register_agentui_commands(CommandTable& table);
void register_mcp_commands(CommandTable& table);

}  // namespace korvane
