#pragma once

// The browser commands, for the command table.

#include <chrono>
#include <cstdint>

#include "browser/cdp.hpp"
#include "browser/webview.hpp"

namespace korvane {

class CommandTable;

// `devview_picked`, and `cdp_available` and `cdp_list_tabs` against the DevTools
// endpoint on `port`.
void register_browser_commands(CommandTable& table, uint16_t port = cdp_port,
                               std::chrono::milliseconds timeout = cdp_fetch_timeout);

// The dev preview's and the embedded browser's commands; `browser_snapshot` encodes
// with `encode_png`.
void register_webview_commands(CommandTable& table, PngEncoder encode_png);

}  // namespace korvane
