#pragma once

// The agent records' commands, for the command table.

namespace korvane {

class CommandTable;

void register_agent_records_commands(CommandTable& table);

}  // namespace korvane
