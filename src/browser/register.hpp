#pragma once

// The browser commands, for the command table.

#include <chrono>
#include <cstdint>

#include "browser/cdp.hpp"

namespace korvane {

class CommandTable;

// `devview_picked`, and `cdp_available` and `cdp_list_tabs` against the DevTools
// endpoint on `port`.
void register_browser_commands(CommandTable& table, uint16_t port = cdp_port,
                               std::chrono::milliseconds timeout = cdp_fetch_timeout);

}  // namespace korvane
