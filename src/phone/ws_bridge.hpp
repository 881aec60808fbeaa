#pragma once

// The phone bridge: its start, the two listeners with their fallback to a free port,
// the mobile-info record, and one WebSocket connection per phone.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "phone/http_server.hpp"
#include "session/state_handle.hpp"
#include "util/result.hpp"

namespace korvane {

// The bounds that keep one phone, or a crowd of strangers, from costing the desktop
// much: each with its reason.
struct WsBridgeLimits {
  // A message larger than any snapshot or file the protocol carries ends the connection.
  size_t max_message_bytes = 16 * 1024 * 1024;
  // Before the token, nothing bigger than an "auth" message is needed.
  size_t unauthenticated_message_bytes = 64 * 1024;
  // Replies and output waiting for one phone. Output is held back by the session's flow
  // control well below this; a phone whose queue fills all the same is dropped.
  size_t queue_bytes = 32 * 1024 * 1024;
  // Before the token only short replies go out; a stranger who lets more wait is dropped.
  size_t unauthenticated_queue_bytes = 4 * 1024;
  // A write the phone takes nothing of for this long means it stopped reading: it is
  // dropped, so it holds no memory and, once the bus has let it go, no session.
  std::chrono::milliseconds stall_timeout = std::chrono::seconds(10);
  // Connections that have not shown the token yet, at most; at the cap the oldest of
  // them is closed for a newcomer, which may be the phone.
  size_t max_unauthenticated = 64;
  size_t descriptor_reserve = phone_descriptor_reserve;
  std::chrono::milliseconds handshake_timeout = std::chrono::seconds(30);
  // A connection that has not authenticated by then is closed.
  std::chrono::milliseconds auth_timeout = std::chrono::seconds(60);
};

struct WsBridgeStart {
  StateHandlePtr app;
  std::shared_ptr<const std::string> token;
  uint16_t port = 0;
  uint16_t http_port = 0;
};

// Reads the mobile-info file (taking its token and ports over when valid), spawns the
// bridge on the app's runtime and returns at once. Never fails; the bridge logs.
void start_ws_bridge(const StateHandlePtr& app, WsBridgeLimits limits = {});

// The listener on the bind text's host and the preferred port, else on a free port.
Result<boost::asio::ip::tcp::acceptor> bind_with_fallback(const boost::asio::any_io_executor& executor,
                                                          const std::string& bind_text, uint16_t preferred);

boost::asio::awaitable<void> run_ws_bridge(WsBridgeStart start, WsBridgeLimits limits = {});

}  // namespace korvane
