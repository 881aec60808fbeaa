#include "browser/register.hpp"

#include <nlohmann/json.hpp>

#include "app/commands.hpp"
#include "browser/bookmarks.hpp"
#include "browser/chrome_control.hpp"
#include "util/json_write.hpp"

namespace korvane {

void register_browser_commands(CommandTable& table, uint16_t port,
                               std::chrono::milliseconds timeout, const ChromeTimings& chrome) {
  table.add_async("cdp_available", [port, timeout] { return cdp_available(port, timeout); });
  table.add_async("cdp_list_tabs", [port, timeout] { return cdp_list_tabs(port, timeout); });
  auto connections = std::make_shared<CdpConnections>(chrome.call_timeout);
  table.add_async(
      "cdp_capture_tab",
      [connections, port, timeout](std::string&& tab_id) {
        return cdp_capture_tab(*connections, port, std::move(tab_id), timeout);
      },
      arg<std::string>("tabId"));

  table.add_pool(
      "focus_chrome", internal_error_prefix,
      [](std::optional<std::string> prefix) { return focus_chrome(prefix); },
      arg<std::optional<std::string>>("preferUrlPrefix"));
  table.add_pool("chrome_active_tab", internal_error_prefix, [] { return chrome_active_tab(); });
  table.add_pool(
      "activate_chrome_tab", internal_error_prefix,
      [](std::string title, uint32_t index) { return activate_chrome_tab(title, index); },
      arg<std::string>("windowTitle"), arg<uint32_t>("tabIndex"));
  table.add_pool(
      "activate_chrome_tab_by_url", internal_error_prefix,
      [](std::string title, std::string url) { return activate_chrome_tab_by_url(title, url); },
      arg<std::string>("windowTitle"), arg<std::string>("url"));
  RelaunchTiming relaunch{chrome.relaunch_check_interval, chrome.relaunch_checks};
  table.add_pool("relaunch_chrome_with_cdp", internal_error_prefix,
                 [relaunch] { return relaunch_chrome_with_cdp(relaunch); });
  table.add_pool(
      "notify_native", internal_error_prefix,
      [](std::string title, std::string body, std::optional<std::string> sound) {
        return notify_native(title, body, sound);
      },
      arg<std::string>("title"), arg<std::string>("body"), arg<std::optional<std::string>>("sound"));
  table.add_calling("read_chrome_bookmarks", [] { return read_chrome_bookmarks(); });
  table.add_calling(
      "devview_picked",
      [](const AppHandle& app, nlohmann::json info) {
        // The picker's description goes out as it came; a failed emit is not the
        // picker's concern.
        (void)emit_event(app->sink, "devview://picked", to_compact_text(info));
      },
      app_arg, arg<nlohmann::json>("info"));
}

}  // namespace korvane
