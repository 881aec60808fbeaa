#pragma once

#include <string_view>

namespace korvane {

// One line per event on standard error: "<prefix> <text>", where the prefix is the
// bracketed component name ("[mcp-host]", "[agentui:<id>]"). No time stamp, no level.
void log_line(std::string_view prefix, std::string_view text);

}  // namespace korvane
