#include "browser/register.hpp"

#include <nlohmann/json.hpp>

#include "app/commands.hpp"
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
