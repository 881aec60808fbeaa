#pragma once

// Chrome's windows on the desktop: the visible, large enough ones with their tabs, and
// a small JPEG picture of one of them. The tabs come from Chrome's AppleScript (so on
// Linux, where `osascript` is missing, every window is listed without tabs); ids,
// titles and sizes come from the X window list.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "browser/records.hpp"
#include "util/json_record.hpp"
#include "util/result.hpp"

namespace korvane {

// A window of at least this many square pixels counts as a browsing window.
inline constexpr uint64_t min_chrome_window_area = 60000;
// Pictures are at most this long on their longer side, JPEG of this quality.
inline constexpr uint32_t chrome_picture_side = 800;
inline constexpr int chrome_picture_quality = 70;

std::string list_chrome_tabs_script();

struct ChromeTabRow {
  std::string window_title;
  uint32_t index = 0;
  std::string title;
  std::string url;
  bool active = false;
};
// The rows of the script's output; lines of fewer than five fields are skipped.
std::vector<ChromeTabRow> read_chrome_tab_rows(std::string_view output);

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
                      json_field("width", &ChromeWindow::width),
                      json_field("height", &ChromeWindow::height),
                      json_field("tabs", &ChromeWindow::tabs)};
  }
};

// `list_chrome_windows`: largest first.
Result<std::vector<ChromeWindow>> list_chrome_windows();
// `capture_chrome_window`: the requested Chrome window, else the largest one.
Result<RecordText<ImageSnapshot>> capture_chrome_window(std::optional<uint32_t> window_id);

}  // namespace korvane
