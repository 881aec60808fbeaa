#pragma once

// The agent tool host: the loopback HTTP endpoint through which korvane_mcp hands the
// agents' tool calls to this program. One request per connection, one thread
// per connection; what a request does is `dispatch_rpc`'s business.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "toolhost/records.hpp"
#include "toolhost/rpc_dispatch.hpp"

namespace korvane {

struct App;
using AppHandle = std::shared_ptr<App>;

// Bounds on what a connection may send before it is served. The tool host only ever
// hears from korvane_mcp on this machine, so these are far above what it sends.
struct ToolHostLimits {
  size_t max_line = 8192;        // request line or one header line, with its line end
  size_t max_header_lines = 100;
  size_t max_body = 64u << 20;
  // From the accept to the end of the request head.
  std::chrono::milliseconds head_time{10'000};
  // Connections still sending their head; further ones are closed at once.
  size_t max_pending_heads = 512;
};

struct McpHostOptions {
  DispatchSettings dispatch;
  ToolHostLimits limits;
};

// What every connection thread shares: read-only after the start.
struct ToolHost {
  std::string token;
  AppHandle app;
  McpHostOptions options;
  std::shared_ptr<std::atomic<size_t>> pending_heads = std::make_shared<std::atomic<size_t>>(0);
};

// Starts the host: the token, the listener on 127.0.0.1, the socket-info file (unless a
// live instance owns it), the accept thread. Failures are logged and, for the file,
// announced as "mcp://socket-info-conflict". Answers the port, or nothing when the
// listener could not be opened or its accept thread not started.
std::optional<uint16_t> start_mcp_host(AppHandle app, McpHostOptions options = {});

// Whether another instance answers a ping at the port with the token.
bool probe_tool_host(uint16_t port, const std::string& token,
                     std::chrono::milliseconds connect_time = std::chrono::milliseconds(300),
                     std::chrono::milliseconds io_time = std::chrono::milliseconds(500));

// Reads one request from the connection, answers it and closes it; the error that
// ended the exchange early, if any.
Status handle_rpc_connection(int fd, const ToolHost& host);

}  // namespace korvane
