#pragma once

// The MCP registration commands, for the command table.

namespace korvane {

class CommandTable;

void register_toolhost_commands(CommandTable& table);

}  // namespace korvane
