#pragma once

// The plugin workspace and audio commands, for the command table.

namespace korvane {

class CommandTable;

void register_plugin_commands(CommandTable& table);

}  // namespace korvane
