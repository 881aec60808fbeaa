#pragma once

// Chrome's tabs and windows driven from outside the browser: AppleScript through
// `osascript` for focusing and reading tabs, and a restart of Chrome with its DevTools
// port open. Each call is a blocking job and keeps nothing between calls.
//
// Linux has no AppleScript: where `osascript` cannot be started, each command fails or
// goes on exactly as it does when the program is missing. Chrome itself is started from
// PATH (`google-chrome`, else `chromium`) and watched by its process name.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "util/json_record.hpp"
#include "util/result.hpp"

namespace korvane {

// The scripts, byte for byte; values go in after escape_applescript.
std::string focus_chrome_script(const std::optional<std::string>& prefer_url_prefix);
std::string chrome_active_tab_script();
std::string activate_chrome_tab_script(const std::string& window_title, uint32_t tab_index);
std::string activate_chrome_tab_by_url_script(const std::string& window_title, const std::string& url);
std::string quit_chrome_script();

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

Status focus_chrome(const std::optional<std::string>& prefer_url_prefix);
Result<ChromeActiveTab> chrome_active_tab();
Status activate_chrome_tab(const std::string& window_title, uint32_t tab_index);
Status activate_chrome_tab_by_url(const std::string& window_title, const std::string& url);

// The answer to the script's output: its first four fields separated by U+001F.
Result<ChromeActiveTab> read_active_tab(const std::string& output);

struct RelaunchTiming {
  std::chrono::milliseconds check_interval{200};
  int checks = 30;
};
// The process name that Chrome runs under on Linux, as pgrep matches it.
inline constexpr const char* chrome_process_name = "chrome";
// Asks Chrome to quit, waits a bounded time for its process to go, and starts it again
// with "--remote-debugging-port=9222" and "--restore-last-session", not waiting for it.
Status relaunch_chrome_with_cdp(const RelaunchTiming& timing = {});

}  // namespace korvane
