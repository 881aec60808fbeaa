#pragma once

// The request head that korvane_mcp and the tool host's own probe send to a tool host:
// text only, no sockets.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvane {

// "POST / HTTP/1.1" with the loopback Host and port, the X-Korvane-Token, a JSON body
// of `body_length` bytes and "Connection: close", ending in the blank line.
std::string tool_host_request_head(uint16_t port, std::string_view token, size_t body_length);

}  // namespace korvane
