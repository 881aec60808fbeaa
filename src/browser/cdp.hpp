#pragma once

// The DevTools endpoint of a Chrome started with remote debugging: its target list, and
// the commands that read it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "util/json_reader.hpp"
#include "util/json_write.hpp"
#include "util/result.hpp"

namespace korvane {

inline constexpr uint16_t cdp_port = 9222;
inline constexpr std::chrono::milliseconds cdp_fetch_timeout{3000};
// The list's body is read after its head without the head's limit, but not forever:
// a browser that stalls mid-answer must not hold the call.
inline constexpr std::chrono::seconds cdp_body_timeout{60};

// One DevTools target of "/json/list".
struct TabInfo {
  std::string id;
  std::string title;
  std::string url;
  std::string type;
  std::optional<std::string> web_socket_debugger_url;

  static constexpr auto json_fields() {
    return std::tuple{json_field("id", &TabInfo::id), json_field("title", &TabInfo::title),
                      json_field("url", &TabInfo::url), json_field_or_default("type", &TabInfo::type),
                      json_field("webSocketDebuggerUrl", &TabInfo::web_socket_debugger_url)};
  }
};

Status decode_json(JsonValue&& value, TabInfo& out);

// GET http://127.0.0.1:<port>/json/list, its head answered within `timeout` or "cdp timeout";
// "cdp http: ", "cdp /json status: " and "cdp parse: " name the other failures. No retry.
boost::asio::awaitable<Result<std::vector<TabInfo>>> cdp_fetch_tabs(
    uint16_t port, std::chrono::milliseconds timeout = cdp_fetch_timeout);

// The same exchanges for a blocking job, each on a context of the calling thread's own.
// The browser's page targets ("page" only), in the endpoint's order: last activated first.
Result<std::vector<TabInfo>> fetch_tabs_now(uint16_t port,
                                            std::chrono::milliseconds timeout = cdp_fetch_timeout);
// GET /json/activate/<id>: the tab becomes its window's active tab.
Status activate_tab_now(uint16_t port, const std::string& id,
                        std::chrono::milliseconds timeout = cdp_fetch_timeout);
// The browser's own DevTools socket, from /json/version.
Result<std::string> browser_socket_url_now(uint16_t port,
                                           std::chrono::milliseconds timeout = cdp_fetch_timeout);

// `cdp_available`: whether the tab list can be fetched.
boost::asio::awaitable<bool> cdp_available(uint16_t port, std::chrono::milliseconds timeout);

// `cdp_list_tabs`: each tab's id, title and URL, in the endpoint's order.
boost::asio::awaitable<Result<JsonText>> cdp_list_tabs(uint16_t port, std::chrono::milliseconds timeout);

}  // namespace korvane
