#pragma once

// The phone's web-app file server: one request per connection, answered like a GET
// whatever the method, from the web-app folder or, under "/canvas/", the canvas folder.
// Plain Asio; no authentication, so it serves only what these folders hold, reads them
// through the folder's descriptor (no links followed) and bounds what a client may send.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/runtime.hpp"

namespace korvane {

// KORVANE_DIST_MOBILE when set (even empty), else dist-mobile beside the executable
// when it exists, else the source tree's dist-mobile.
std::filesystem::path mobile_dist_dir();

struct MobileFile {
  std::filesystem::path root;
  std::string relative;  // "" names the root itself

  std::filesystem::path path() const { return relative.empty() ? root : root / relative; }
};

// The file a request path names: parts that are empty, ".", "..", hold "\" or ":" or
// an encoded dot, slash or backslash are skipped.
MobileFile resolve_mobile_file(std::string_view path, const std::filesystem::path& web_dir,
                               const std::filesystem::path& canvas_dir);
std::string_view content_type_for(const std::filesystem::path& path);

// Whether a Host header names something this machine serves under, with or without a
// port: an IP address literal, localhost, the machine's host name or its tailnet name.
// Any other name may resolve elsewhere first and here later (DNS rebinding): refused.
bool phone_host_allowed(std::string_view host);

// The machine's name on the tailnet (as tailscale reports it), once learned; the host
// checks accept it from then on.
void set_tailnet_host_name(std::string name);

// Descriptors kept free of phone connections, so that a session can always start
// (a pseudo terminal, its pipes, the web views' helper processes).
inline constexpr size_t phone_descriptor_reserve = 128;

// The bounds of the file server, each with its reason.
struct HttpLimits {
  size_t line_bytes = 8192;  // request line and each header line
  size_t header_lines = 100;
  // A client that has not finished its request head by then is dropped.
  std::chrono::milliseconds head_timeout = std::chrono::seconds(10);
  // A write that the client takes nothing of for this long means it stopped reading.
  std::chrono::milliseconds write_timeout = std::chrono::seconds(10);
  // Files go out in pieces of this size, so a client costs this much, not its file.
  size_t chunk_bytes = 64 * 1024;
  // Open connections at most; at the cap the one idle longest is closed for a newcomer.
  size_t max_connections = 64;
  size_t descriptor_reserve = phone_descriptor_reserve;
};

boost::asio::awaitable<void> serve_mobile_files(boost::asio::ip::tcp::acceptor listener,
                                                std::filesystem::path web_dir, BlockingPool& pool,
                                                HttpLimits limits = {});

}  // namespace korvane
