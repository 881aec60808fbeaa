#pragma once

// The agent tool host: the loopback HTTP endpoint through which korvane_mcp hands the
// agents' tool calls to this program. One request per connection, one thread
// per connection; what a request does is `dispatch_rpc`'s business.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "socket_info/socket_info.hpp"
#include "util/json_record.hpp"
#include "toolhost/rpc_dispatch.hpp"

namespace korvane {

// The text to show when the socket-info file is left to another instance or cannot be
// written.
inline constexpr PageEvent<std::string> socket_info_conflict_event{"mcp://socket-info-conflict"};

struct StateHandle;
using StateHandlePtr = std::shared_ptr<StateHandle>;

// Bounds on what a connection may send before it is served. The tool host only ever
// hears from korvane_mcp on this machine, so these are far above what it sends.
struct ToolHostLimits {
  size_t max_line = 8192;  // request line or one header line, with its line end
  size_t max_header_lines = 100;
  size_t max_body = 64u << 20;
  // From the accept to the end of the request head.
  std::chrono::milliseconds head_time{10'000};
  // Connections that have not yet shown the token. Beyond this the oldest of them is
  // dropped: loopback is open to every local user, and refusing the newest instead
  // would let anyone who holds this many silent connections shut korvane_mcp out.
  size_t max_pending_heads = 512;
  // From the end of the head to the end of the body; the body's buffer grows as bytes
  // arrive, so a declared length alone takes no memory.
  std::chrono::milliseconds body_time{30'000};
  // After a refusal the client may still be sending; closing on unread bytes would
  // reset the connection under the answer. So much more is read and dropped first.
  size_t drain_bytes = 1u << 20;
  std::chrono::milliseconds drain_time{1'000};
};

struct McpHostOptions {
  DispatchSettings dispatch;
  ToolHostLimits limits;
};

// What every connection thread shares: read-only after the start.
struct ToolHost {
  std::string token;
  StateHandlePtr app;
  McpHostOptions options;
};

// Starts the host: the token, the listener on 127.0.0.1, the socket-info file (unless a
// live instance owns it), the accept thread. Failures are logged and, for the file,
// announced as "mcp://socket-info-conflict". Answers the port, or nothing when the
// listener could not be opened or its accept thread not started.
std::optional<uint16_t> start_mcp_host(StateHandlePtr app, McpHostOptions options = {});

// Whether another instance answers a ping at the port with the token.
bool probe_tool_host(uint16_t port, const std::string& token,
                     std::chrono::milliseconds connect_time = std::chrono::milliseconds(300),
                     std::chrono::milliseconds io_time = std::chrono::milliseconds(500));

// Reads one request from the connection, answers it and closes it; the error that
// ended the exchange early, if any.
Status handle_rpc_connection(int fd, const ToolHost& host);

}  // namespace korvane
