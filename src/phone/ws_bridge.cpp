#include "phone/ws_bridge.hpp"

#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <deque>
#include <optional>
#include <variant>

#include "phone/connection_roster.hpp"
#include "phone/http_server.hpp"
#include "phone/messages.hpp"
#include "phone/mobile_info.hpp"
#include "phone/pairing.hpp"
#include "phone/phone_requests.hpp"
#include "session/monitor.hpp"
#include "platform/io.hpp"
#include "platform/net.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"

namespace korvane {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::ip::tcp;

constexpr std::string_view tag = "[ws-bridge]";

// Visible ASCII and tabs only; anything else is not taken as a token.
bool token_header_usable(std::string_view value) {
  for (char c : value) {
    auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 32 || b > 126)) return false;
  }
  return true;
}

// Native clients send no Origin; a browser page must be the bridge's own web app: plain
// http, a host this machine answers to, the file server's port. Any other page, one
// served by an address elsewhere included, could drive the sessions.
bool origin_allowed(std::string_view origin, uint16_t http_port) {
  constexpr std::string_view scheme = "http://";
  if (http_port == 0 || !origin.starts_with(scheme)) return false;
  std::string_view authority = origin.substr(scheme.size());
  if (authority.empty() || authority.find_first_of("/?#@") != std::string_view::npos) return false;
  std::string_view host = authority;
  std::string_view port;
  if (authority.starts_with('[')) {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(1, close - 1);
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return false;
    if (!rest.empty()) port = rest.substr(1);
  } else if (size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (port.empty()) port = "80";
  if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos ||
      std::stoul(std::string(port)) != http_port)
    return false;
  boost::system::error_code ec;
  auto address = asio::ip::make_address(std::string(host), ec);
  if (!ec) return is_own_address(address);
  return host.find(':') == std::string_view::npos && phone_host_allowed(host);
}

// What a phone's attached view shares with the session's forwarder, which runs off the
// connection's strand: whether the phone still wants the output, and the receipts
// through which the connection tells the bus what the phone has taken.
struct PhoneViewState {
  std::atomic<bool> stopped{false};
  std::optional<ViewReceipts> receipts;  // touched only on the connection's strand
};

class PhoneConnection : public std::enable_shared_from_this<PhoneConnection> {
 public:
  PhoneConnection(tcp::socket socket, StateHandlePtr app, std::shared_ptr<const std::string> token,
                  uint16_t http_port, const WsBridgeLimits& limits)
      : ws_(std::move(socket)),
        app_(std::move(app)),
        token_(std::move(token)),
        http_port_(http_port),
        limits_(limits),
        wake_writer_(ws_.get_executor()),
        replies_written_(ws_.get_executor()),
        write_watch_(ws_.get_executor()),
        auth_deadline_(ws_.get_executor()) {}

  // Takes a place in the roster, through which the accept loop may close this
  // connection (on its strand) while it has not authenticated.
  void join(ConnectionRoster& roster) {
    entry_ = roster.join([weak = weak_from_this(), strand = ws_.get_executor()] {
      asio::post(strand, [weak] {
        if (auto connection = weak.lock()) connection->drop();
      });
    });
  }

  asio::awaitable<Status> run() {
    auto self = shared_from_this();
    if (auto shaken = co_await handshake(); !shaken) {
      shut_down_and_close(beast::get_lowest_layer(ws_).socket());
      // Closed to make room for a newcomer: that is no failure of this connection.
      if (dropped_) co_return Status{};
      co_return shaken;
    }

    authenticated_ = header_token_ && token_matches(*header_token_, *token_);
    if (authenticated_) {
      trusted();
    } else {
      auth_deadline_.expires_after(limits_.auth_timeout);
      auth_deadline_.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
        auto conn = weak.lock();
        if (!ec && conn && !conn->authenticated_) conn->drop();
      });
    }
    asio::co_spawn(ws_.get_executor(), write_loop(self), asio::detached);

    for (;;) {
      // Beast answers a Close frame itself, within the read: the replies queued so far
      // go out before the next frame is read, so that none is lost behind the Close.
      while (replies_waiting_ > 0 && !writer_done_) {
        replies_written_.expires_at(asio::steady_timer::time_point::max());
        auto [wec] = co_await replies_written_.async_wait(asio::as_tuple(asio::use_awaitable));
        (void)wec;
      }
      beast::flat_buffer buffer;
      auto [ec, n] = co_await ws_.async_read(buffer, asio::as_tuple(asio::use_awaitable));
      (void)n;
      if (ec == websocket::error::closed || ec == asio::error::eof) break;
      if (ec) {
        if (!dropped_) log_line(tag, "recv err: " + ec.message());
        break;
      }
      if (!ws_.got_text()) continue;
      if (!handle_text(beast::buffers_to_string(buffer.data()))) break;
    }
    end();
    co_return Status{};
  }

 private:
  struct Outgoing {
    std::string text;
    uint64_t output_bytes = 0;  // session output it carries, taken once it is written
    bool reply = false;         // a reply to a request, which the reader waits for
  };

  asio::awaitable<Status> handshake() {
    auto& stream = beast::get_lowest_layer(ws_);
    stream.expires_after(limits_.handshake_timeout);
    beast::flat_buffer buffer;
    http::request_parser<http::empty_body> parser;
    parser.header_limit(16 * 1024);
    parser.body_limit(0);
    auto [ec, n] = co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    (void)n;
    if (ec) co_return fail("handshake: " + ec.message());
    auto request = parser.release();
    auto host = request.find(http::field::host);
    auto origin = request.find(http::field::origin);
    bool host_ok = host == request.end() || phone_host_allowed(host->value());
    bool origin_ok = origin == request.end() || origin_allowed(origin->value(), http_port_);
    if (!host_ok || !origin_ok) {
      http::response<http::string_body> refused(http::status::forbidden, request.version());
      refused.set(http::field::connection, "close");
      refused.body() = "forbidden";
      refused.prepare_payload();
      auto [wec, w] = co_await http::async_write(stream, refused, asio::as_tuple(asio::use_awaitable));
      (void)wec;
      (void)w;
      co_return fail(std::string("handshake: ") + (host_ok ? "foreign origin" : "foreign host"));
    }
    // The token may come in the handshake; its value is kept only when it could be one.
    auto header = request.find("x-korvane-token");
    if (header != request.end() && token_header_usable(header->value()))
      header_token_ = std::string(header->value());
    stream.expires_never();
    websocket::stream_base::timeout timeouts{limits_.handshake_timeout, websocket::stream_base::none(),
                                             false};
    ws_.set_option(timeouts);
    // The library would name itself and its version to the network.
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& response) { response.set(http::field::server, "korvane"); }));
    bool trusted_already = header_token_ && token_matches(*header_token_, *token_);
    ws_.read_message_max(trusted_already ? limits_.max_message_bytes : limits_.unauthenticated_message_bytes);
    ws_.auto_fragment(false);
    auto [aec] = co_await ws_.async_accept(request, asio::as_tuple(asio::use_awaitable));
    if (aec) co_return fail("handshake: " + aec.message());
    co_return Status{};
  }

  // The phone showed the token: larger messages and a longer queue, and no longer a
  // connection that may be closed to make room.
  void trusted() {
    if (entry_) entry_->trust();
    ws_.read_message_max(limits_.max_message_bytes);
  }

  // Queues one reply; false when the writer has ended. A phone whose queue passes the
  // bound is dropped.
  bool queue(std::string text) { return queue_message(std::move(text), 0, true); }

  bool queue_message(std::string text, uint64_t output_bytes, bool reply) {
    if (writer_done_) return false;
    size_t bound = authenticated_ ? limits_.queue_bytes : limits_.unauthenticated_queue_bytes;
    if (queued_bytes_ + text.size() > bound) {
      log_line(tag, std::string(authenticated_ ? "phone" : "peer without the token") +
                        " not reading: dropped with " + std::to_string(queued_bytes_) + " bytes waiting");
      drop();
      return false;
    }
    queued_bytes_ += text.size();
    if (reply) ++replies_waiting_;
    outgoing_.push_back({std::move(text), output_bytes, reply});
    wake_writer_.cancel();
    return true;
  }

  void writer_ended() {
    writer_done_ = true;
    outgoing_.clear();
    queued_bytes_ = 0;
    replies_waiting_ = 0;
    replies_written_.cancel();
  }

  // Shut down, then closed with a reset: the phone learns at once that it was dropped,
  // and what it did not read is thrown away.
  void drop() {
    dropped_ = true;
    writer_ended();
    stop_forwarder();
    abort_connection(beast::get_lowest_layer(ws_).socket());
    wake_writer_.cancel();
  }

  // `self`, held in the coroutine's frame, keeps the connection alive while it writes.
  asio::awaitable<void> write_loop([[maybe_unused]] std::shared_ptr<PhoneConnection> self) {
    for (;;) {
      if (outgoing_.empty()) {
        if (ended_ || writer_done_) break;
        wake_writer_.expires_at(asio::steady_timer::time_point::max());
        auto [ec] = co_await wake_writer_.async_wait(asio::as_tuple(asio::use_awaitable));
        (void)ec;
        continue;
      }
      if (writer_done_) break;
      Outgoing next = std::move(outgoing_.front());
      outgoing_.pop_front();
      ws_.text(true);
      // A phone that takes nothing of a write for this long has stopped reading.
      write_watch_.expires_after(limits_.stall_timeout);
      write_watch_.async_wait([weak = weak_from_this()](boost::system::error_code wec) {
        auto conn = weak.lock();
        if (wec || !conn || conn->writer_done_) return;
        log_line(tag,
                 "phone not reading: dropped with " + std::to_string(conn->queued_bytes_) + " bytes waiting");
        conn->drop();
      });
      auto [ec, n] = co_await ws_.async_write(asio::buffer(next.text), asio::as_tuple(asio::use_awaitable));
      (void)n;
      write_watch_.cancel();
      queued_bytes_ -= std::min(queued_bytes_, next.text.size());
      if (!ec && next.output_bytes > 0 && view_ && view_->receipts) view_->receipts->taken(next.output_bytes);
      if (ec) break;
      if (next.reply && --replies_waiting_ == 0) replies_written_.cancel();
    }
    writer_ended();
    // What was queued has gone out; the socket closes without a Close frame.
    shut_down_and_close(beast::get_lowest_layer(ws_).socket());
  }

  void end() {
    ended_ = true;
    entry_.reset();
    auth_deadline_.cancel();
    stop_forwarder();
    wake_writer_.cancel();
  }

  void stop_forwarder() {
    if (!view_) return;
    view_->stopped = true;
    if (view_->receipts) view_->receipts->gone();
    view_.reset();
  }

  // The phone as a view of the session's output: every byte reaches it, the session
  // waits while the phone is far behind, and the bus lets a phone that takes nothing go.
  class PhoneView : public OutputChannel {
   public:
    PhoneView(std::weak_ptr<PhoneConnection> connection, Uuid id, std::shared_ptr<PhoneViewState> state)
        : connection_(std::move(connection)), id_(id), state_(std::move(state)) {}

    Status send(std::string bytes) override { return forward(std::move(bytes), false); }
    Status send_scrollback(std::string bytes) override { return forward(std::move(bytes), true); }

    // Called while attaching, on the connection's strand.
    bool report_to(ViewReceipts receipts) override {
      state_->receipts = std::move(receipts);
      return true;
    }

   private:
    Status forward(std::string bytes, bool history) {
      if (state_->stopped) return fail("phone detached");
      auto connection = connection_.lock();
      if (!connection) return fail("phone gone");
      uint64_t size = bytes.size();
      asio::post(connection->ws_.get_executor(),
                 [connection, state = state_, id = id_, bytes = std::move(bytes), history, size] {
                   if (state->stopped) return;
                   (void)connection->queue_message(serialize_bridge_message(id, bytes, history), size, false);
                 });
      return {};
    }

    std::weak_ptr<PhoneConnection> connection_;
    Uuid id_;
    std::shared_ptr<PhoneViewState> state_;
  };

  void start_forwarder(std::shared_ptr<Session> session, const Uuid& id) {
    view_ = std::make_shared<PhoneViewState>();
    attach_view(app_, *session->output_bus, std::make_shared<PhoneView>(weak_from_this(), id, view_));
  }

  // One request; false when the connection ends after the reply.
  bool handle_text(const std::string& text) {
    auto parsed = parse_client_msg(text);
    if (!parsed) {
      queue(error_msg("parse: " +
                      (authenticated_ ? parsed.error() : parse_error_for_stranger(parsed.error()))));
      return true;
    }
    if (auto* auth = std::get_if<client_msg::Auth>(&*parsed)) {
      if (token_matches(auth->token, *token_)) {
        authenticated_ = true;
        trusted();
        auth_deadline_.cancel();
        queue(auth_ok_msg(http_port_));
        return true;
      }
      queue(auth_err_msg("bad token"));
      return false;
    }
    if (!authenticated_) {
      queue(auth_err_msg("not authenticated"));
      return false;
    }
    std::visit([this](auto& msg) { dispatch(msg); }, *parsed);
    return true;
  }

  void dispatch(client_msg::Auth&) {}
  void dispatch(client_msg::Ping&) { queue(pong_msg()); }
  void dispatch(client_msg::List&) { queue(sessions_msg(mobile_session_list(app_->registry.all()))); }
  void dispatch(client_msg::Attach& msg) {
    stop_forwarder();
    auto session = registry_get(app_->registry, msg.session_id);
    if (!session) {
      queue(error_msg("session not found"));
      return;
    }
    if (msg.cols && msg.rows) (void)pty_resize(session->pty_handle, *msg.cols, *msg.rows);
    attached_ = msg.session_id;
    queue(attached_msg(msg.session_id));
    start_forwarder(std::move(session), msg.session_id);
  }
  void dispatch(client_msg::Input& msg) {
    if (auto reply = phone_input(app_->registry, attached_, msg.data)) queue(std::move(*reply));
  }
  void dispatch(client_msg::Resize& msg) {
    if (!attached_) return;
    if (auto session = registry_get(app_->registry, *attached_))
      (void)pty_resize(session->pty_handle, msg.cols, msg.rows);
  }
  void dispatch(client_msg::Detach&) {
    stop_forwarder();
    attached_.reset();
  }
  void dispatch(client_msg::ReadFile& msg) { queue(phone_read_file(msg)); }
  void dispatch(client_msg::WriteFile& msg) { queue(phone_write_file(msg)); }
  void dispatch(client_msg::CanvasList&) { queue(phone_canvas_list()); }
  void dispatch(client_msg::WriteTo& msg) { queue(phone_write_to(app_->registry, msg)); }
  void dispatch(client_msg::NewSession& msg) {
    bool ok = static_cast<bool>(emit_page_event(app_->sink, spawn_session_event, spawn_session_request(msg)));
    queue(new_session_ok_msg(ok, msg.req_id));
  }

  websocket::stream<beast::tcp_stream> ws_;
  StateHandlePtr app_;
  std::shared_ptr<const std::string> token_;
  uint16_t http_port_;
  WsBridgeLimits limits_;
  std::shared_ptr<ConnectionRoster::Entry> entry_;

  std::optional<std::string> header_token_;
  bool authenticated_ = false;
  std::optional<Uuid> attached_;
  std::shared_ptr<PhoneViewState> view_;

  // Everything below is touched only on the connection's strand.
  std::deque<Outgoing> outgoing_;
  size_t queued_bytes_ = 0;
  size_t replies_waiting_ = 0;
  bool writer_done_ = false;
  bool ended_ = false;
  bool dropped_ = false;
  asio::steady_timer wake_writer_;
  asio::steady_timer replies_written_;
  asio::steady_timer write_watch_;
  asio::steady_timer auth_deadline_;
};

std::string peer_text(const tcp::socket& socket) {
  boost::system::error_code ec;
  auto endpoint = socket.remote_endpoint(ec);
  if (ec) return "?";
  std::string address = endpoint.address().to_string();
  if (endpoint.address().is_v6()) address = "[" + address + "]";
  return address + ":" + std::to_string(endpoint.port());
}

Result<tcp::acceptor> bind_text(const asio::any_io_executor& executor, const std::string& text) {
  auto colon = text.rfind(':');
  std::string host = colon == std::string::npos ? text : text.substr(0, colon);
  std::string port_text = colon == std::string::npos ? "" : text.substr(colon + 1);
  boost::system::error_code ec;
  auto address = asio::ip::make_address(host, ec);
  if (ec || port_text.empty() || port_text.size() > 5 ||
      port_text.find_first_not_of("0123456789") != std::string::npos || std::stoul(port_text) > 65535)
    return fail("could not resolve to any address");
  return open_listener(executor, tcp::endpoint(address, static_cast<uint16_t>(std::stoul(port_text))));
}

void write_mobile_info(uint16_t port, uint16_t http_port, const std::string& token) {
  auto path = mobile_info_path();
  MobileInfo info{port, http_port, token, static_cast<uint32_t>(::getpid())};
  if (auto written = write_mobile_info_file(path, info); !written)
    log_line(tag, "info write failed: " + written.error());
  else
    log_line(tag, "info written: " + path.string());
}

}  // namespace

Result<tcp::acceptor> bind_with_fallback(const asio::any_io_executor& executor,
                                         const std::string& bind_text_value, uint16_t preferred) {
  if (preferred == 0) return bind_text(executor, bind_text_value);
  auto colon = bind_text_value.rfind(':');
  std::string host = colon == std::string::npos ? "127.0.0.1" : bind_text_value.substr(0, colon);
  auto bound = bind_text(executor, host + ":" + std::to_string(preferred));
  if (bound) return bound;
  log_line(tag, "port " + std::to_string(preferred) + " taken, falling back to an ephemeral one");
  return bind_text(executor, bind_text_value);
}

asio::awaitable<void> run_ws_bridge(WsBridgeStart start, WsBridgeLimits limits) {
  auto executor = co_await asio::this_coro::executor;
  std::string bind = ws_bind_address();
  auto listener = bind_with_fallback(executor, bind, start.port);
  if (!listener) {
    log_line(tag, "bind " + bind + " failed: " + listener.error());
    co_return;
  }
  boost::system::error_code ec;
  uint16_t port = listener->local_endpoint(ec).port();
  if (ec) {
    log_line(tag, "local_addr: " + ec.message());
    co_return;
  }
  uint16_t http_port = 0;
  auto files = bind_with_fallback(executor, bind, start.http_port);
  if (!files) {
    log_line("[ws-http]", "bind " + bind + " failed: " + files.error());
  } else {
    uint16_t bound = files->local_endpoint(ec).port();
    if (ec) {
      log_line("[ws-http]", "local_addr: " + ec.message());
    } else {
      auto folder = mobile_dist_dir();
      log_line("[ws-http]",
               "serving " + folder.string() + " on " + bind + " (port " + std::to_string(bound) + ")");
      asio::co_spawn(executor, serve_mobile_files(std::move(*files), folder, start.app->runtime->blocking()),
                     asio::detached);
      http_port = bound;
    }
  }
  set_ws_bind_all(bind == "0.0.0.0:0");
  write_mobile_info(port, http_port, *start.token);
  log_line(tag, "listening on " + bind + " (port " + std::to_string(port) + ")");

  ConnectionRoster roster;
  for (;;) {
    tcp::socket socket(asio::make_strand(executor));
    ec = co_await accept_connection(*listener, socket);
    if (ec) {
      if (!listener->is_open()) co_return;
      log_line(tag, "accept err: " + ec.message());
      asio::steady_timer pause(executor, std::chrono::milliseconds(50));
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    // A crowd without the token makes way for the newcomer, which may be the phone.
    if (!roster.make_room(limits.max_unauthenticated, limits.descriptor_reserve)) {
      shut_down_and_close(socket);
      continue;
    }
    std::string peer = peer_text(socket);
    auto strand = socket.get_executor();
    auto connection =
        std::make_shared<PhoneConnection>(std::move(socket), start.app, start.token, http_port, limits);
    connection->join(roster);
    asio::co_spawn(
        strand,
        [connection, peer]() -> asio::awaitable<void> {
          auto result = co_await connection->run();
          if (!result) log_line(tag, "conn " + peer + " err: " + result.error());
        },
        asio::detached);
  }
}

void start_ws_bridge(const StateHandlePtr& app, WsBridgeLimits limits) {
  if (app->runtime == nullptr) {
    log_line(tag, "no async runtime; the phone bridge is off");
    return;
  }
  WsBridgeStart start{app, nullptr, 0, 0};
  std::optional<MobileInfo> saved;
  if (auto text = read_limited(mobile_info_path().string(), 64 * 1024))
    saved = parse_saved_mobile_info(*text);
  if (saved) {
    start.token = std::make_shared<const std::string>(std::move(saved->token));
    start.port = saved->port;
    start.http_port = saved->http_port;
  } else {
    start.token = std::make_shared<const std::string>(random_token());
  }
  asio::co_spawn(app->runtime->executor(), run_ws_bridge(std::move(start), limits), asio::detached);
  // The tailnet name for the host checks, from a program that may take a moment.
  app->runtime->blocking().submit([] { learn_tailnet_host_name({}); });
}

}  // namespace korvane
