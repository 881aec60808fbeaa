#pragma once

// The agent tool host: the loopback HTTP endpoint through which korvane_mcp hands the
// agents' tool calls to this program, and the records and helpers it shares with the
// rest of the program and with korvane_mcp. One request per connection, one thread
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

#include "rpc_dispatch.hpp"

namespace korvane {

struct App;
using AppHandle = std::shared_ptr<App>;

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

// KORVANE_SOCKET_INFO when set and not empty, else <home>/.config/korvane/socket-info.json.
std::string socket_info_path();

// The one pair that leads a child's korvane_mcp to this instance's socket-info file.
EnvPairs socket_info_env();

// The one pair that tells a child's korvane_mcp which session it runs in.
EnvPairs session_id_env(std::string_view session_id);

// The system's temporary folder with every trailing "/" removed.
std::string tmp_dir();

// Where bridge programs find the running tool host.
struct SocketInfo {
  uint16_t port = 0;
  std::string token;
  uint32_t pid = 0;

  friend bool operator==(const SocketInfo&, const SocketInfo&) = default;
};

// The indented file form, members in record order, no line feed at the end.
std::string socket_info_text(const SocketInfo& info);
// Members in any order, others ignored; anything unreadable or ill-typed is absent.
std::optional<SocketInfo> parse_socket_info(std::string_view text);
std::optional<SocketInfo> read_socket_info(const std::string& path);
// Creates missing folders (0700) and writes the file in place, 0600.
Status write_socket_info(const std::string& path, const SocketInfo& info);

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
// listener could not be opened.
std::optional<uint16_t> start_mcp_host(AppHandle app, McpHostOptions options = {});

// Whether another instance answers a ping at the port with the token.
bool probe_tool_host(uint16_t port, const std::string& token,
                     std::chrono::milliseconds connect_time = std::chrono::milliseconds(300),
                     std::chrono::milliseconds io_time = std::chrono::milliseconds(500));

// Reads one request from the connection, answers it and closes it; the error that
// ended the exchange early, if any.
Status handle_rpc_connection(int fd, const ToolHost& host);

}  // namespace korvane
