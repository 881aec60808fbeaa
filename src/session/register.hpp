#pragma once

// The session, headless-run and watch-list commands, for the command table.

namespace korvane {

class CommandTable;

void register_session_commands(CommandTable& table);

}  // namespace korvane
