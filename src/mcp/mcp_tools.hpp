#pragma once

// The fixed table of the 24 tools that korvane_mcp offers to agents. It depends on
// nothing at run time: not on the environment, the socket-info file or the main program.

#include <string>

#include <nlohmann/json.hpp>

namespace korvane {

// The 24 tool objects ("description", "inputSchema", "name") in the order offered.
nlohmann::json tool_table();

}  // namespace korvane
