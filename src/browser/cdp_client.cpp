/*
 * Talks the DevTools protocol over a web socket to a browser on this machine, and builds tab
 * screenshots and window positions on top. Opening a connection starts two detached tasks on one
 * strand, a reader and a writer, which share the socket. A call registers a reply slot under a
 * fresh id, puts its request in the send queue and waits; the writer sends it, and the reader
 * matches the answer to the slot by id. The tasks do not hold the connection object, so releasing
 * its last reference closes the queue, and that shuts both down.
 */
#include "browser/cdp_client.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket.hpp>

#include "browser/records.hpp"
#include "platform/net.hpp"
#include "util/base64.hpp"
#include "util/json_write.hpp"

namespace korvane {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using boost::system::error_code;
using namespace asio::experimental::awaitable_operators;

namespace {

// Makes an awaited operation hand back its error code as the first element of a tuple instead of
// throwing, so failures are handled where they occur.
constexpr auto no_throw = asio::as_tuple(asio::use_awaitable);

using Strand = asio::strand<asio::any_io_executor>;
using WebSocket = websocket::stream<beast::tcp_stream>;

struct WsAddress {
  std::string host;  // as written, without IPv6 brackets
  std::string port;
  std::string target;
};

// ws://host[:port][/path]: the only form the DevTools list gives.
Result<WsAddress> parse_ws_url(const std::string& url) {
  constexpr std::string_view scheme = "ws://";
  if (url.rfind(scheme, 0) != 0) return fail("URL error: URL scheme not supported");
  std::string_view rest = std::string_view(url).substr(scheme.size());
  size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  WsAddress address;
  address.target = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  // Refused before the split below, which takes everything in front of the port as the host. An
  // '@' in the path does no harm, as only the authority is searched.
  if (authority.find('@') != std::string_view::npos) return fail("URL error: user info not supported");
  std::string_view host = authority, port = "80";
  if (authority.starts_with('[')) {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return fail("URL error: invalid IPv6 address");
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return fail("URL error: invalid port");
      port = after.substr(1);
    }
  } else if (size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return fail("URL error: no host name in the URL");
  // The length and digit tests come first so that std::stoul cannot throw: "65535" passes, "65536"
  // fails the range test and "123456" is already too long.
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos ||
      std::stoul(std::string(port)) > 65535)
    return fail("URL error: invalid port");
  address.host = std::string(host);
  address.port = std::string(port);
  return address;
}

bool is_localhost_name(std::string_view host) {
  // One trailing dot, the fully qualified form, is allowed: "LocalHost." matches, while
  // "localhost.." keeps a dot and fails on length.
  if (host.ends_with('.')) host.remove_suffix(1);
  constexpr std::string_view name = "localhost";
  return host.size() == name.size() && std::equal(host.begin(), host.end(), name.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

bool loopback_address(const asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).is_loopback();
  return address.is_loopback();
}

// Empty for a host name, which tells cdp_connect that it has to resolve it.
std::optional<asio::ip::address> address_literal(const std::string& host) {
  error_code error;
  auto address = asio::ip::make_address(host, error);
  if (error) return std::nullopt;
  return address;
}

// The same wording for a failure at every step of the opening.
std::string io_error(const error_code& error) { return "IO error: " + error.message(); }

}  // namespace

// Where one call waits for its one reply. The channel has room for one message, so the reader's
// try_send succeeds even when the reply arrives before the call has begun to receive.
struct CdpReplySlot {
  asio::experimental::concurrent_channel<void(error_code, JsonValue)> channel;
  explicit CdpReplySlot(const asio::any_io_executor& executor) : channel(executor, 1) {}
};

// Runs when the last owner lets go, so no lock is needed. Closing a slot makes a receive on it
// fail, which cdp_call reports as "cdp call dropped".
CdpPending::~CdpPending() {
  for (auto& [id, slot] : entries) slot->channel.close();
}

void CdpPending::add(int64_t id, std::shared_ptr<CdpReplySlot> slot) {
  // Calls add entries from their own executors while the reader takes them on the connection's
  // strand, hence the lock.
  std::lock_guard guard(lock);
  entries.emplace_back(id, std::move(slot));
}

// Finds and removes the entry under one lock, so when a reply and a time-out compete for the same
// id, just one of them gets the slot. The other gets null, as does an id that was never added.
std::shared_ptr<CdpReplySlot> CdpPending::take(int64_t id) {
  std::lock_guard guard(lock);
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (it->first == id) {
      auto slot = std::move(it->second);
      entries.erase(it);
      return slot;
    }
  }
  return nullptr;
}

size_t CdpPending::size() {
  std::lock_guard guard(lock);
  return entries.size();
}

// Requests on their way to the writer. When the channel is full, async_send makes the caller wait
// for room instead of losing the request.
struct CdpSendQueue {
  asio::experimental::concurrent_channel<void(error_code, std::string)> channel;
  explicit CdpSendQueue(const asio::any_io_executor& executor) : channel(executor, cdp_send_queue_size) {}
};

CdpConnection::CdpConnection(std::string url, std::shared_ptr<CdpSendQueue> queue,
                             std::shared_ptr<CdpPending> list)
    : ws_url(std::move(url)), send_queue(std::move(queue)), pending(std::move(list)) {}

// The closed queue wakes the writer with an error, and it then closes the socket.
CdpConnection::~CdpConnection() { send_queue->channel.close(); }

// The caller gets a shared reference, so the connection stays alive in its hands even if insert
// replaces the entry meanwhile.
std::shared_ptr<CdpConnection> CdpConnections::find(const std::string& url) {
  std::lock_guard guard(lock_);
  auto it = by_url_.find(url);
  return it == by_url_.end() ? nullptr : it->second;
}

void CdpConnections::insert(const std::shared_ptr<CdpConnection>& connection) {
  // Declared before the guard, so it is destroyed after it. The old connection's destructor may
  // run here, and other users of the map need not wait for that.
  std::shared_ptr<CdpConnection> replaced;  // released after the lock
  std::lock_guard guard(lock_);
  auto& slot = by_url_[connection->ws_url];
  replaced = std::exchange(slot, connection);
}

// Decides from the text alone, without a lookup: a name other than localhost is refused even if it
// would resolve to this machine.
bool is_loopback_ws_url(const std::string& url) {
  auto address = parse_ws_url(url);
  if (!address) return false;
  if (is_localhost_name(address->host)) return true;
  auto literal = address_literal(address->host);
  return literal && loopback_address(*literal);
}

namespace {

// The read half: hands each reply to the call that waits for its id and drops the
// rest (events, late or unknown replies, anything that is not a JSON object with an id).
asio::awaitable<void> cdp_reader_task(std::shared_ptr<WebSocket> ws, std::shared_ptr<CdpPending> pending) {
  beast::flat_buffer buffer;
  for (;;) {
    // async_read appends to the buffer, so without this the next message would be parsed together
    // with the previous one.
    buffer.clear();
    auto [error, size] = co_await ws->async_read(buffer, no_throw);
    if (error) co_return;  // closed by the peer, a Close message, or a failed read
    if (!ws->got_text()) continue;
    std::string_view text(static_cast<const char*>(buffer.data().data()), buffer.size());
    auto reply = parse_json(text);
    if (!reply) continue;
    const JsonValue* id = reply->find("id");
    if (id == nullptr || id->kind() != JsonValue::Kind::number) continue;
    const JsonNumber& number = id->number();
    int64_t value = 0;
    // Ids are compared as int64_t. A reply with id 7 comes as an unsigned 7 and is converted; an
    // unsigned value above 9223372036854775807 or a fraction cannot match a call and is skipped.
    if (number.kind == JsonNumber::Kind::negative_int)
      value = number.i;
    else if (number.kind == JsonNumber::Kind::unsigned_int &&
             number.u <= uint64_t(std::numeric_limits<int64_t>::max()))
      value = static_cast<int64_t>(number.u);
    else
      continue;
    // Taking the slot out first means that a second reply with the same id finds nothing.
    if (auto slot = pending->take(value)) slot->channel.try_send(error_code{}, std::move(*reply));
  }
}

// The write half: one message at a time. Ends when a send fails (closing the queue, so
// callers learn at once) or when the connection has gone (closing the socket, which
// ends the reader).
asio::awaitable<void> cdp_writer_task(std::shared_ptr<WebSocket> ws, std::shared_ptr<CdpSendQueue> queue) {
  for (;;) {
    auto [error, message] = co_await queue->channel.async_receive(no_throw);
    if (error) {
      // The reader may still be inside async_read; Beast allows a close alongside a pending read,
      // and that read then completes with an error.
      co_await ws->async_close(websocket::close_code::normal, no_throw);
      co_return;
    }
    ws->text(true);
    // Beast allows one write at a time on a stream, which this loop ensures as the queue's sole
    // receiver. The buffer only refers to the message, which lives in the coroutine until the
    // write is done. Despite its name, "sent" is the error code.
    auto [sent, bytes] = co_await ws->async_write(asio::buffer(message), no_throw);
    if (sent) {
      queue->channel.close();
      co_return;
    }
  }
}

}  // namespace

asio::awaitable<Result<std::shared_ptr<CdpConnection>>> cdp_connect(std::string url) {
  auto address = parse_ws_url(url);
  if (!address) co_return fail("ws connect: " + address.error());
  // Checked before anything is resolved, so a foreign host name does not even cause a DNS query.
  if (!is_loopback_ws_url(url))
    co_return fail("ws connect: refused: " + address->host + " is not a loopback address");
  auto executor = co_await asio::this_coro::executor;
  Strand strand = asio::make_strand(executor);

  std::vector<asio::ip::tcp::endpoint> endpoints;
  if (auto literal = address_literal(address->host)) {
    // The conversion cannot throw or be cut short, since parse_ws_url let through only 1 to 5
    // digits up to 65535.
    endpoints.emplace_back(*literal, static_cast<uint16_t>(std::stoul(address->port)));
  } else {
    asio::ip::tcp::resolver resolver(strand);
    auto [error, results] = co_await resolver.async_resolve(address->host, address->port, no_throw);
    if (error) co_return fail("ws connect: " + io_error(error));
    for (const auto& entry : results) endpoints.push_back(entry.endpoint());
  }
  // "localhost" too must lead to this machine only.
  std::erase_if(endpoints, [](const auto& endpoint) { return !loopback_address(endpoint.address()); });
  if (endpoints.empty())
    co_return fail("ws connect: refused: " + address->host + " is not a loopback address");

  auto ws = std::make_shared<WebSocket>(strand);
  // Each try on a socket of our own, close-on-exec: the web views' helper processes and
  // the agents started later must not hold the connection to the browser.
  auto& stream = beast::get_lowest_layer(*ws);
  error_code connect_error = asio::error::host_not_found;
  for (const auto& endpoint : endpoints) {
    if (auto opened = open_socket(stream.socket(), endpoint.protocol()); !opened)
      co_return fail("ws connect: " + opened.error());
    auto [error] = co_await stream.async_connect(endpoint, no_throw);
    connect_error = error;
    if (!error) break;
  }
  if (connect_error) co_return fail("ws connect: " + io_error(connect_error));
  // The web socket layer has its own timeouts, and Beast wants the ones of the underlying
  // tcp_stream switched off while those are in use.
  beast::get_lowest_layer(*ws).expires_never();
  // The handshake is bounded (suggested client settings); no Origin header is sent:
  // Chrome refuses upgrades that carry one it does not allow.
  ws->set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
  // The Host header needs the IPv6 brackets back, and leaves out the default port: "::1" with 9222
  // becomes "[::1]:9222", while "localhost" with 80 stays "localhost".
  std::string host = address->host.find(':') != std::string::npos ? "[" + address->host + "]" : address->host;
  if (address->port != "80") host += ":" + address->port;
  websocket::response_type response;
  auto [handshake_error] = co_await ws->async_handshake(response, host, address->target, no_throw);
  if (handshake_error) {
    // The server did answer, but with something other than an upgrade, so its HTTP status says
    // more than the error code.
    if (handshake_error == websocket::error::upgrade_declined)
      co_return fail("ws connect: HTTP error: " + std::to_string(response.result_int()) + " " +
                     std::string(response.reason()));
    co_return fail("ws connect: " + io_error(handshake_error));
  }

  auto queue = std::make_shared<CdpSendQueue>(strand);
  auto pending = std::make_shared<CdpPending>();
  // A Beast stream must not be used from two threads at once, so both tasks run on the strand the
  // socket was made with. Each holds its own reference to the socket, which therefore outlives
  // whichever task ends first.
  asio::co_spawn(strand, cdp_reader_task(ws, pending), asio::detached);
  asio::co_spawn(strand, cdp_writer_task(ws, queue), asio::detached);
  co_return std::make_shared<CdpConnection>(std::move(url), std::move(queue), std::move(pending));
}

asio::awaitable<Result<std::shared_ptr<CdpConnection>>> cdp_connection_for(CdpConnections& connections,
                                                                           std::string url) {
  // No lock is held while connecting, so two callers with the same new URL may each open a
  // connection. The later insert stays in the map, and the earlier connection lives on until its
  // caller lets go of it.
  if (auto kept = connections.find(url)) co_return kept;
  auto connection = co_await cdp_connect(url);
  if (!connection) co_return fail(connection.error());
  connections.insert(*connection);
  co_return std::move(*connection);
}

asio::awaitable<Result<JsonValue>> cdp_call(std::shared_ptr<CdpConnection> connection, std::string method,
                                            nlohmann::ordered_json params,
                                            std::chrono::milliseconds timeout) {
  auto executor = co_await asio::this_coro::executor;
  // The atomic increment gives concurrent calls on one connection different ids, which is what
  // lets the reader tell their replies apart.
  int64_t id = connection->next_id.fetch_add(1);
  auto slot = std::make_shared<CdpReplySlot>(executor);
  // Must come before the send: a quick reply that found no entry would be dropped, and the call
  // would wait until its time-out.
  connection->pending->add(id, slot);

  nlohmann::ordered_json request;
  request["id"] = id;
  request["method"] = std::move(method);
  request["params"] = std::move(params);
  auto [closed] =
      co_await connection->send_queue->channel.async_send(error_code{}, to_compact_text(request), no_throw);
  if (closed) {
    (void)connection->pending->take(id);
    co_return fail("ws send closed");
  }

  // The limit starts once the request is in the queue: waiting for room there is not counted, but
  // waiting for the writer to send it is.
  asio::steady_timer timer(executor, timeout);
  // The first to finish wins and the other is cancelled; index 1 means the timer. With no_throw an
  // error also counts as finishing, so a closed slot ends the wait at once.
  auto outcome = co_await (slot->channel.async_receive(no_throw) || timer.async_wait(no_throw));
  if (outcome.index() == 1) {
    // Given up: the entry goes too, and a reply that still comes is dropped.
    (void)connection->pending->take(id);
    co_return fail("cdp call timeout");
  }
  auto [error, reply] = std::move(std::get<0>(outcome));
  if (error) co_return fail("cdp call dropped");
  if (const JsonValue* failure = reply.find("error"))
    co_return fail("cdp error: " + to_compact_text(to_nlohmann(*failure)));
  // Only the inner value is handed on: {"id":7,"result":{"data":"x"}} gives {"data":"x"}. An
  // answer with neither member counts as success with a default value.
  if (JsonValue* result = reply.find("result")) co_return std::move(*result);
  co_return JsonValue();
}

asio::awaitable<Result<std::string>> cdp_capture_screenshot(CdpConnections& connections, uint16_t port,
                                                            std::string tab_id,
                                                            std::chrono::milliseconds fetch_timeout) {
  // The list is fetched for each capture, so a tab that has been closed is reported as not found,
  // and the socket URL is current.
  auto tabs = co_await cdp_fetch_tabs(port, fetch_timeout);
  if (!tabs) co_return fail(tabs.error());
  const TabInfo* tab = nullptr;
  for (const auto& candidate : *tabs) {
    if (candidate.type == "page" && candidate.id == tab_id && candidate.web_socket_debugger_url) {
      // Points into tabs, which must therefore stay unchanged until the URL has been used below.
      tab = &candidate;
      break;
    }
  }
  if (tab == nullptr) co_return fail("tab not found: " + tab_id);

  auto connection = co_await cdp_connection_for(connections, *tab->web_socket_debugger_url);
  if (!connection) co_return fail(connection.error());
  nlohmann::ordered_json params;
  // Captures just the visible part of the page, not its full scroll length.
  params["captureBeyondViewport"] = false;
  params["format"] = "jpeg";
  params["quality"] = 70;
  auto value = co_await cdp_call(std::move(*connection), "Page.captureScreenshot", std::move(params),
                                 connections.call_timeout());
  if (!value) co_return fail(value.error());
  const JsonValue* data = value->find("data");
  if (data == nullptr || data->kind() != JsonValue::Kind::string) co_return fail("cdp: missing data field");
  auto bytes = base64_decode(data->string());
  if (!bytes) co_return fail("base64: " + bytes.error());
  co_return std::move(*bytes);
}

asio::awaitable<Result<RecordText<ImageSnapshot>>> cdp_capture_tab(CdpConnections& connections, uint16_t port,
                                                                   std::string tab_id,
                                                                   std::chrono::milliseconds fetch_timeout) {
  auto jpeg = co_await cdp_capture_screenshot(connections, port, std::move(tab_id), fetch_timeout);
  if (!jpeg) co_return fail(jpeg.error());
  co_return jpeg_snapshot_json(*jpeg, 0, 0);
}

namespace {

// Asks about one tab after another on a connection of its own, not one from CdpConnections. The
// time limit applies to each call, so three ids at 3000 ms can wait up to 9 seconds for replies.
asio::awaitable<Result<std::map<std::string, TabWindow>>> read_tab_windows(
    std::string url, std::vector<std::string> ids, std::chrono::milliseconds timeout) {
  auto connection = co_await cdp_connect(std::move(url));
  if (!connection) co_return fail(connection.error());
  std::map<std::string, TabWindow> windows;
  for (const auto& id : ids) {
    nlohmann::ordered_json params;
    params["targetId"] = id;
    auto reply = co_await cdp_call(*connection, "Browser.getWindowForTarget", std::move(params), timeout);
    // A tab that fails, for instance because it was closed meanwhile, is left out of the map, and
    // the others are still answered.
    if (!reply) continue;
    auto value = to_nlohmann(*reply);
    auto number = [](const nlohmann::json& object, const char* key) -> std::optional<int64_t> {
      auto found = object.find(key);
      if (found == object.end() || !found->is_number_integer()) return std::nullopt;
      return found->get<int64_t>();
    };
    auto bounds = value.find("bounds");
    if (bounds == value.end() || !bounds->is_object()) continue;
    auto window_id = number(value, "windowId");
    auto left = number(*bounds, "left"), top = number(*bounds, "top");
    auto width = number(*bounds, "width"), height = number(*bounds, "height");
    // These tests ask whether a value is present, not whether it is zero: a window at left 0 or,
    // on a second screen, at left -1280 is kept.
    if (!window_id || !left || !top || !width || !height) continue;
    windows[id] = {*window_id, *left, *top, *width, *height};
  }
  co_return windows;
}

}  // namespace

Result<std::map<std::string, TabWindow>> tab_windows_now(uint16_t port, const std::vector<std::string>& ids,
                                                         std::chrono::milliseconds timeout) {
  auto url = browser_socket_url_now(port, timeout);
  if (!url) return fail(url.error());
  asio::io_context context;
  std::optional<Result<std::map<std::string, TabWindow>>> out;
  // The task refers to this function's locals, which is sound because the loop below drives it
  // before they go. Stepping with run_one lets the function return as soon as out is set, where
  // run() would also wait for the socket's tasks to finish.
  asio::co_spawn(
      context, [&]() -> asio::awaitable<void> { out = co_await read_tab_windows(*url, ids, timeout); },
      asio::detached);
  // The socket's reader and writer end with the context.
  while (!out && context.run_one() > 0) {
  }
  if (!out) return fail("cdp: the exchange did not finish");
  return std::move(*out);
}

}  // namespace korvane
