#pragma once

// Chrome's windows on the desktop: the visible, large enough ones with their tabs, and
// a small JPEG picture of one of them. Ids, titles and sizes come from the X window
// list; the tabs from Chrome's DevTools list on the loopback port, each placed in the X
// window whose geometry matches the browser window that holds it. A Chrome started
// without its DevTools port lists its windows without tabs.
//
// The DevTools list is ordered by last activation, and the tab strip's order is not
// exposed: a window's tabs are numbered from 1 in that order, and its first one, the
// last activated, is its active tab.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "browser/cdp.hpp"
#include "browser/cdp_client.hpp"
#include "platform/x11/display.hpp"
#include "platform/x11/screen.hpp"
#include "browser/records.hpp"
#include "util/json_record.hpp"
#include "util/result.hpp"

namespace korvane {

// A window of at least this many square pixels counts as a browsing window.
inline constexpr uint64_t min_chrome_window_area = 60000;
// Pictures are at most this long on their longer side, JPEG of this quality.
inline constexpr uint32_t chrome_picture_side = 800;
inline constexpr int chrome_picture_quality = 70;

// One Chrome window of the X window list, front to back.
struct ChromeDesktopWindow {
  uint32_t id = 0;
  std::string title;  // empty when it cannot be read
  ScreenArea area;
  bool minimized = false;
};

// Chrome's windows of the list (application name containing "Chrome"), front to back.
Result<std::vector<ChromeDesktopWindow>> chrome_desktop_windows(X11Display& display);

struct ChromeTabRow {
  uint32_t index = 0;
  std::string id;
  std::string title;
  std::string url;
  bool active = false;
};

// The tabs of each X window, by the window's id: each browser window is matched to the
// X window whose position and size are nearest to its bounds (a window manager's frame
// may shift them a little); a browser window that matches none is left out. `tabs` in
// the DevTools order; `placements` by tab id.
std::map<uint32_t, std::vector<ChromeTabRow>> tabs_by_window(
    const std::vector<ChromeDesktopWindow>& windows, const std::vector<TabInfo>& tabs,
    const std::map<std::string, TabWindow>& placements);

// The same from a running Chrome's DevTools endpoint; empty when the port is closed.
std::map<uint32_t, std::vector<ChromeTabRow>> read_tabs_by_window(
    const std::vector<ChromeDesktopWindow>& windows, uint16_t port);

// The size a picture of width x height is scaled to.
std::pair<uint32_t, uint32_t> chrome_picture_size(uint32_t width, uint32_t height);

struct ChromeTab {
  uint32_t index = 0;
  std::string title;
  std::string url;
  bool active = false;

  static constexpr std::string_view json_name = "ChromeTab";
  static constexpr auto json_fields() {
    return std::tuple{json_field("index", &ChromeTab::index), json_field("title", &ChromeTab::title),
                      json_field("url", &ChromeTab::url), json_field("active", &ChromeTab::active)};
  }
};

struct ChromeWindow {
  uint32_t id = 0;
  std::string title;
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<ChromeTab> tabs;

  static constexpr std::string_view json_name = "ChromeWindow";
  static constexpr auto json_fields() {
    return std::tuple{json_field("id", &ChromeWindow::id), json_field("title", &ChromeWindow::title),
                      json_field("width", &ChromeWindow::width), json_field("height", &ChromeWindow::height),
                      json_field("tabs", &ChromeWindow::tabs)};
  }
};

// `list_chrome_windows`: largest first.
Result<std::vector<ChromeWindow>> list_chrome_windows(uint16_t port = cdp_port);
// `capture_chrome_window`: the requested Chrome window, else the largest one, with its
// own pixels whatever covers it.
Result<RecordText<ImageSnapshot>> capture_chrome_window(std::optional<uint32_t> window_id);

}  // namespace korvane
