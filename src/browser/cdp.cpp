#include "browser/cdp.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <optional>

#include "platform/net.hpp"
#include "util/json_write.hpp"

namespace korvane {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

Status decode_json(JsonValue&& value, TabInfo& out) {
  return decode_struct_into(std::move(value), "TabInfo", out);
}

namespace {

constexpr auto no_throw = asio::as_tuple(asio::use_awaitable);

std::string http_failure(const beast::error_code& error) {
  if (error == beast::error::timeout) return "cdp timeout";
  return "cdp http: " + error.message();
}

// GET `target` from the endpoint: the body of a 2xx answer. Runs on a strand of its own
// (see cdp_fetch_tabs).
asio::awaitable<Result<std::string>> get_text(uint16_t port, std::string target,
                                              std::chrono::milliseconds timeout) {
  beast::tcp_stream stream(co_await asio::this_coro::executor);
  // The limit covers connecting, sending and the answer's head; the body has a limit
  // of its own, so a long list that arrives slowly is still read.
  stream.expires_after(timeout);
  asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  // A socket of our own, close-on-exec, so that no process started later inherits it.
  if (auto opened = open_socket(stream.socket(), endpoint.protocol()); !opened)
    co_return fail("cdp http: " + opened.error());
  if (auto [error] = co_await stream.async_connect(endpoint, no_throw); error)
    co_return fail(http_failure(error));

  http::request<http::empty_body> request(http::verb::get, target, 11);
  request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  if (auto [error, sent] = co_await http::async_write(stream, request, no_throw); error)
    co_return fail(http_failure(error));

  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  if (auto [error, read] = co_await http::async_read_header(stream, buffer, parser, no_throw); error)
    co_return fail(http_failure(error));
  unsigned status = parser.get().result_int();
  if (status < 200 || status > 299) {
    std::string reason(parser.get().reason());
    co_return fail("cdp /json status: " + std::to_string(status) + (reason.empty() ? "" : " " + reason));
  }
  stream.expires_after(cdp_body_timeout);
  if (auto [error, read] = co_await http::async_read(stream, buffer, parser, no_throw); error)
    co_return fail("cdp parse: " + error.message());
  beast::error_code ignored;
  stream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  co_return std::move(parser.get().body());
}

asio::awaitable<Result<std::vector<TabInfo>>> fetch_tabs(uint16_t port, std::chrono::milliseconds timeout) {
  auto body = co_await get_text(port, "/json/list", timeout);
  if (!body) co_return fail(body.error());
  auto tree = parse_json(*body);
  if (!tree) co_return fail("cdp parse: " + tree.error());
  std::vector<TabInfo> tabs;
  if (auto decoded = decode_json(std::move(*tree), tabs); !decoded)
    co_return fail("cdp parse: " + decoded.error());
  co_return tabs;
}

// Runs `make()`'s task to its end on a context of this thread's own.
template <class T, class Make>
T run_here(Make make) {
  asio::io_context context;
  std::optional<T> out;
  asio::co_spawn(
      context, [&]() -> asio::awaitable<void> { out = co_await make(); }, asio::detached);
  // Tasks the work left behind (a socket's reader) end with the context.
  while (!out && context.run_one() > 0) {
  }
  return out ? std::move(*out) : T(fail("cdp: the exchange did not finish"));
}

}  // namespace

asio::awaitable<bool> cdp_available(uint16_t port, std::chrono::milliseconds timeout) {
  auto tabs = co_await cdp_fetch_tabs(port, timeout);
  co_return tabs.has_value();
}

asio::awaitable<Result<JsonText>> cdp_list_tabs(uint16_t port, std::chrono::milliseconds timeout) {
  auto tabs = co_await cdp_fetch_tabs(port, timeout);
  if (!tabs) co_return fail(tabs.error());
  auto list = nlohmann::ordered_json::array();
  for (const auto& tab : *tabs) list.push_back({{"id", tab.id}, {"title", tab.title}, {"url", tab.url}});
  co_return JsonText{to_compact_text(list)};
}

asio::awaitable<Result<std::vector<TabInfo>>> cdp_fetch_tabs(uint16_t port,
                                                             std::chrono::milliseconds timeout) {
  // The whole exchange on one strand: the stream's deadline timer and its reads must
  // never run at once, or a time-out can surface as a plain cancellation.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  Result<std::vector<TabInfo>> tabs = fail("cdp: not run");
  co_await asio::co_spawn(
      strand, [&]() -> asio::awaitable<void> { tabs = co_await fetch_tabs(port, timeout); },
      asio::use_awaitable);
  co_return tabs;
}

Result<std::vector<TabInfo>> fetch_tabs_now(uint16_t port, std::chrono::milliseconds timeout) {
  auto tabs = run_here<Result<std::vector<TabInfo>>>([&] { return fetch_tabs(port, timeout); });
  if (!tabs) return tabs;
  std::erase_if(*tabs, [](const TabInfo& tab) { return tab.type != "page"; });
  return tabs;
}

Status activate_tab_now(uint16_t port, const std::string& id, std::chrono::milliseconds timeout) {
  // The id goes into the path: only the characters a target id is made of.
  if (id.empty() ||
      !std::all_of(id.begin(), id.end(), [](char c) { return std::isalnum(uint8_t(c)) || c == '-'; }))
    return fail("cdp: not a target id");
  auto answer =
      run_here<Result<std::string>>([&] { return get_text(port, "/json/activate/" + id, timeout); });
  if (!answer) return fail(answer.error());
  return {};
}

Result<std::string> browser_socket_url_now(uint16_t port, std::chrono::milliseconds timeout) {
  auto body = run_here<Result<std::string>>([&] { return get_text(port, "/json/version", timeout); });
  if (!body) return fail(body.error());
  auto tree = parse_json(*body);
  if (!tree) return fail("cdp parse: " + tree.error());
  const JsonValue* url = tree->find("webSocketDebuggerUrl");
  if (url == nullptr || url->kind() != JsonValue::Kind::string)
    return fail("cdp parse: no webSocketDebuggerUrl");
  return url->string();
}

}  // namespace korvane
