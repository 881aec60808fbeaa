#pragma once

// The canvas commands, for the command table.

namespace korvane {

class CommandTable;

void register_canvas_commands(CommandTable& table);

}  // namespace korvane
