#pragma once

// Chrome's tabs and windows driven from outside the browser, in their Linux forms: the
// window comes to the front through the window manager (or is raised and focused
// directly where none runs), tabs are read from and activated through Chrome's DevTools
// list on the loopback port, and a tab is picked by position with Ctrl+<n> typed into
// its focused window. Each call is a blocking job and keeps nothing between calls.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "browser/cdp.hpp"
#include "util/json_record.hpp"
#include "util/result.hpp"

namespace korvane {

// Brings Chrome's front window forward; with a prefix, first makes the first tab of the
// DevTools list whose address starts with it active. Answers null whatever it found.
Status focus_chrome(const std::optional<std::string>& prefer_url_prefix, uint16_t port = cdp_port);
// The front window's active tab.
struct ChromeActiveTab {
  std::string window_title;
  uint32_t tab_index = 0;
  std::string tab_title;
  std::string tab_url;

  static constexpr std::string_view json_name = "ChromeActiveTab";
  static constexpr auto json_fields() {
    return std::tuple{json_field("windowTitle", &ChromeActiveTab::window_title),
                      json_field("tabIndex", &ChromeActiveTab::tab_index),
                      json_field("tabTitle", &ChromeActiveTab::tab_title),
                      json_field("tabUrl", &ChromeActiveTab::tab_url)};
  }
};

// The last activated tab of the DevTools list, the title of the window that holds it,
// and `tab_index` 0 (the tab strip's order is not exposed).
Result<ChromeActiveTab> chrome_active_tab(uint16_t port = cdp_port);
// Activates the Chrome window of that title and types Ctrl+<n> into it; nothing when no
// window has the title.
Status activate_chrome_tab(const std::string& window_title, uint32_t tab_index);
// Activates the first tab of that address (one in the titled window first) and brings
// its window forward; without the DevTools port, only the window.
Status activate_chrome_tab_by_url(const std::string& window_title, const std::string& url,
                                  uint16_t port = cdp_port);

struct RelaunchTiming {
  std::chrono::milliseconds check_interval{200};
  int checks = 30;
  uint16_t port = cdp_port;
};
// The pid that a browser profile's SingletonLock names ("<host>-<pid>"), when the lock
// is this machine's; nothing otherwise.
std::optional<int> singleton_lock_pid(const std::string& lock_target, const std::string& host);
// Ends the running Chrome (the pid of its profile's SingletonLock, with SIGTERM), waits
// for its process to go with the bounded checks, and starts it again with
// "--remote-debugging-port=9222" and "--restore-last-session"; fails when the DevTools
// port is not open after as many checks again.
Status relaunch_chrome_with_cdp(const RelaunchTiming& timing = {});

}  // namespace korvane
