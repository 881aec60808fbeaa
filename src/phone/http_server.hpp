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

// Whether a Host header (or Origin host) names something this machine serves under: an
// IP address literal or localhost, with or without a port. A name that resolves
// elsewhere (DNS rebinding) is refused.
bool phone_host_allowed(std::string_view host);

struct HttpLimits {
  size_t line_bytes = 8192;  // request line and each header line
  size_t header_lines = 100;
  std::chrono::milliseconds head_timeout = std::chrono::seconds(10);
  size_t file_bytes = 256 * 1024 * 1024;
};

boost::asio::awaitable<void> serve_mobile_files(boost::asio::ip::tcp::acceptor listener,
                                                std::filesystem::path web_dir, BlockingPool& pool,
                                                HttpLimits limits = {});

}  // namespace korvane
