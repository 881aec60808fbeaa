#pragma once

// The notification command, for the command table.

namespace korvane {

class CommandTable;

void register_notify_commands(CommandTable& table);

}  // namespace korvane
