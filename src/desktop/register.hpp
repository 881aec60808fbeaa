#pragma once

// The vision commands, for the command table.

namespace korvane {

class CommandTable;

void register_desktop_commands(CommandTable& table);

}  // namespace korvane
