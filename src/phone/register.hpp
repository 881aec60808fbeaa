#pragma once

// The phone bridge's commands, for the command table.

namespace korvane {

class CommandTable;

void register_phone_commands(CommandTable& table);

}  // namespace korvane
