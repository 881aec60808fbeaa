#pragma once

// The browser commands, for the command table.

#include <chrono>
#include <cstdint>

#include "browser/cdp.hpp"
#include "browser/cdp_client.hpp"
#include "browser/webview.hpp"

namespace korvane {

class CommandTable;

// `devview_picked`, the DevTools commands against the endpoint on `port`, the Chrome
// commands and the bookmarks. Timings are the products' own unless a test shortens them.
struct ChromeTimings {
  std::chrono::milliseconds call_timeout = cdp_call_timeout;
  std::chrono::milliseconds relaunch_check_interval{200};
  int relaunch_checks = 30;
};
void register_browser_commands(CommandTable& table, uint16_t port = cdp_port,
                               std::chrono::milliseconds timeout = cdp_fetch_timeout,
                               const ChromeTimings& chrome = {});

// The dev preview's and the embedded browser's commands.
void register_webview_commands(CommandTable& table);

}  // namespace korvane
