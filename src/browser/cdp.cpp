#include "browser/cdp.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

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

// Runs on a strand of its own (see cdp_fetch_tabs).
asio::awaitable<Result<std::vector<TabInfo>>> fetch_tabs(uint16_t port,
                                                         std::chrono::milliseconds timeout) {
  beast::tcp_stream stream(co_await asio::this_coro::executor);
  // One deadline for the whole exchange, connect to last byte.
  stream.expires_after(timeout);
  asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  // A socket of our own, close-on-exec, so that no process started later inherits it.
  if (auto opened = open_socket(stream.socket(), endpoint.protocol()); !opened)
    co_return fail("cdp http: " + opened.error());
  if (auto [error] = co_await stream.async_connect(endpoint, no_throw); error)
    co_return fail(http_failure(error));

  http::request<http::empty_body> request(http::verb::get, "/json/list", 11);
  request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  if (auto [error, sent] = co_await http::async_write(stream, request, no_throw); error)
    co_return fail(http_failure(error));

  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  if (auto [error, read] = co_await http::async_read(stream, buffer, response, no_throw); error)
    co_return fail(http_failure(error));
  beast::error_code ignored;
  stream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);

  unsigned status = response.result_int();
  if (status < 200 || status > 299) {
    std::string reason(response.reason());
    co_return fail("cdp /json status: " + std::to_string(status) +
                   (reason.empty() ? "" : " " + reason));
  }
  auto tree = parse_json(response.body());
  if (!tree) co_return fail("cdp parse: " + tree.error());
  std::vector<TabInfo> tabs;
  if (auto decoded = decode_json(std::move(*tree), tabs); !decoded)
    co_return fail("cdp parse: " + decoded.error());
  co_return tabs;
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
  for (const auto& tab : *tabs)
    list.push_back({{"id", tab.id}, {"title", tab.title}, {"url", tab.url}});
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

}  // namespace korvane
