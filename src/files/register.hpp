#pragma once

// The file commands, for the command table.

namespace korvane {

class CommandTable;

void register_file_commands(CommandTable& table);

}  // namespace korvane
