/*
 * Puts the browser commands into the command table, pairing a name with a handler and the names of
 * its JSON arguments. One function takes the port and timings and covers DevTools, Chrome,
 * bookmarks and the picker's message; the other covers the two web views. Handlers run long after
 * registration returns, so they hold what they need by value or through a shared pointer. The view
 * commands meet in one shared WebViews, where an open fills the slot that the later ones act on.
 */
#include "browser/register.hpp"

#include <nlohmann/json.hpp>

#include "app/command_args.hpp"
#include "app/commands.hpp"
#include "browser/bookmarks.hpp"
#include "browser/chrome_control.hpp"
#include "browser/chrome_windows.hpp"
#include "browser/webview.hpp"
#include "util/json_write.hpp"

namespace korvane {

void register_browser_commands(CommandTable& table, uint16_t port, std::chrono::milliseconds timeout,
                               const ChromeTimings& chrome) {
  table.add_async("cdp_available", [port, timeout] { return cdp_available(port, timeout); });
  table.add_async("cdp_list_tabs", [port, timeout] { return cdp_list_tabs(port, timeout); });
  // One connections object serves every capture: the handler's shared pointer keeps it alive after
  // this function returns. It is built with the Chrome call timeout, while the captures also
  // receive the separate fetch timeout.
  auto connections = std::make_shared<CdpConnections>(chrome.call_timeout);
  table.add_async(
      "cdp_capture_tab",
      [connections, port, timeout](std::string&& tab_id) {
        return cdp_capture_tab(*connections, port, std::move(tab_id), timeout);
      },
      arg<std::string>("tabId"));

  table.add_pool(
      "focus_chrome", internal_error_prefix,
      [port](std::optional<std::string> prefix) { return focus_chrome(prefix, port); },
      arg<std::optional<std::string>>("preferUrlPrefix"));
  table.add_pool("chrome_active_tab", internal_error_prefix, [port] { return chrome_active_tab(port); });
  table.add_pool(
      "activate_chrome_tab", internal_error_prefix,
      [](std::string title, uint32_t index) { return activate_chrome_tab(title, index); },
      arg<std::string>("windowTitle"), arg<uint32_t>("tabIndex"));
  table.add_pool(
      "activate_chrome_tab_by_url", internal_error_prefix,
      [port](std::string title, std::string url) { return activate_chrome_tab_by_url(title, url, port); },
      arg<std::string>("windowTitle"), arg<std::string>("url"));
  // Copied out of `chrome`, which may be the default argument's temporary and is gone once
  // registration returns. A handler that captured the reference would read a dead object.
  RelaunchTiming relaunch{chrome.relaunch_check_interval, chrome.relaunch_checks, port};
  table.add_pool("relaunch_chrome_with_cdp", internal_error_prefix,
                 [relaunch] { return relaunch_chrome_with_cdp(relaunch); });
  table.add_calling("read_chrome_bookmarks", [] { return read_chrome_bookmarks(); });
  table.add_pool("list_chrome_windows", "join: ", [port] { return list_chrome_windows(port); });
  table.add_pool(
      "capture_chrome_window", "join: ", [](std::optional<uint32_t> id) { return capture_chrome_window(id); },
      arg<std::optional<uint32_t>>("windowId"));
  // The picker script posts this command name with its description under the key "info", so both
  // spellings have to change together with the script in webview.cpp.
  table.add_calling(
      "devview_picked",
      [](const StateHandlePtr& app, nlohmann::json info) {
        // The request is typed into the page's dialog at once, so the keyboard leaves
        // the preview that was clicked. The picker's description goes out as it came;
        // a failed emit or focus is not the picker's concern.
        if (app->child_views) (void)app->child_views->focus_page();
        (void)emit_page_event(app->sink, devview_picked_event, info);
      },
      app_arg, arg<nlohmann::json>("info"));
}

namespace {

// Carries the numbers over as they are; the smallest side is applied later, inside WebViews.
ViewRect view_rect(const Bounds& b) { return {b.x, b.y, b.w, b.h}; }

}  // namespace

// Call this once per process: a second call would make another WebViews with empty slots, and its
// open commands would not find the views already created.
void register_webview_commands(CommandTable& table) {
  // One of each view for the process.
  auto views = std::make_shared<WebViews>();
  table.add_calling(
      "devview_open",
      [views](const StateHandlePtr& app, std::string url, Bounds bounds) {
        // The host pointer may be null. That is an error only when a view has to be created; one
        // that exists is reused without the host.
        return views->devview_open(app->child_views.get(), url, view_rect(bounds));
      },
      app_arg, arg<std::string>("url"), arg<Bounds>("bounds"));
  table.add_calling(
      "devview_set_bounds", [views](Bounds bounds) { return views->devview_set_bounds(view_rect(bounds)); },
      arg<Bounds>("bounds"));
  table.add_calling(
      "devview_navigate", [views](std::string url) { return views->devview_navigate(url); },
      arg<std::string>("url"));
  table.add_calling(
      "devview_set_picker", [views](bool enabled) { return views->devview_set_picker(enabled); },
      arg<bool>("enabled"));
  table.add_calling("devview_hide", [views] { views->devview_hide(); });
  table.add_calling("devview_reload", [views] { views->devview_reload(); });
  table.add_calling("devview_destroy", [views] { views->devview_destroy(); });

  table.add_calling(
      "browser_open",
      [views](const StateHandlePtr& app, std::string url, Bounds bounds) {
        // The sink goes in as a shared pointer because the view's navigation callback keeps it
        // beyond this call.
        return views->browser_open(app->child_views.get(), app->sink, url, view_rect(bounds));
      },
      app_arg, arg<std::string>("url"), arg<Bounds>("bounds"));
  table.add_calling(
      "browser_set_bounds", [views](Bounds bounds) { views->browser_set_bounds(view_rect(bounds)); },
      arg<Bounds>("bounds"));
  table.add_calling(
      "browser_navigate", [views](std::string url) { return views->browser_navigate(url); },
      arg<std::string>("url"));
  table.add_calling(
      "browser_show", [views](Bounds bounds) { views->browser_show(view_rect(bounds)); },
      arg<Bounds>("bounds"));
  table.add_calling("browser_hide", [views] { views->browser_hide(); });
  table.add_calling("browser_close", [views] { views->browser_close(); });
  table.add_calling("browser_reload", [views] { views->browser_reload(); });
  table.add_calling("browser_back", [views] { views->browser_back(); });
  table.add_calling("browser_forward", [views] { views->browser_forward(); });
  table.add_pool(
      "browser_snapshot", "join error: ",
      [](const StateHandlePtr& app, Bounds bounds, double dpr) {
        // Stays empty when there are no child views, and the rectangle is then measured from the
        // window's own corner. The handler needs no WebViews, since the picture is cut from the
        // captured window and not asked of a view.
        std::optional<PageArea> page;
        if (app->child_views) page = app->child_views->page_area();
        auto windows = x11_window_source();
        return browser_snapshot(*windows, page, view_rect(bounds), dpr);
      },
      app_arg, arg<Bounds>("bounds"), arg<double>("dpr"));
}

}  // namespace korvane
