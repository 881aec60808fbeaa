#pragma once

// The git panel commands, for the command table.

namespace korvane {

class CommandTable;

void register_git_commands(CommandTable& table);

}  // namespace korvane
