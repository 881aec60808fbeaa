#pragma once

// The workspace commands, for the command table.

namespace korvane {

class CommandTable;

void register_workspace_commands(CommandTable& table);

}  // namespace korvane
