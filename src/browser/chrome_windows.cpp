/*
 * Lists Chrome's windows from the X display, places the browser's tabs in them, and takes a scaled
 * JPEG picture of one window. The X windows are read first, filtered and sorted; the tabs then
 * come over the DevTools port and are joined to them by geometry, the only thing the two sides are
 * compared on. Failing to read tabs or placements costs the listing its tabs, while a failed
 * window list fails the call. The picture needs the X display alone.
 */
#include "browser/chrome_windows.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include <nlohmann/json.hpp>

#include "browser/records.hpp"
#include "image/image.hpp"
#include "platform/x11/windows.hpp"

namespace korvane {
namespace {

// Widened before multiplying: 65536 x 65536 would wrap to 0 in 32 bits.
uint64_t area_of(const ScreenArea& area) { return uint64_t(area.width) * area.height; }

std::string step_failure(std::string_view step, const std::string& error) {
  return std::string(step) + ": " + error;
}

// A browser window's bounds further than this (the sum of the four differences) from
// every X window are not taken for any of them.
constexpr int64_t max_placement_distance = 400;

// For example, an area at 100,100 of 800x600 against bounds at 100,128 of 800x572 gives 0 + 28 + 0
// + 28 = 56, well within the limit.
int64_t distance(const ScreenArea& area, const TabWindow& bounds) {
  return std::abs(area.x - bounds.left) + std::abs(area.y - bounds.top) +
         std::abs(int64_t(area.width) - bounds.width) + std::abs(int64_t(area.height) - bounds.height);
}

}  // namespace

Result<std::vector<ChromeDesktopWindow>> chrome_desktop_windows(X11Display& display) {
  auto windows = list_windows(display);
  if (!windows) return fail(windows.error());
  std::vector<ChromeDesktopWindow> chrome;
  for (const auto& window : *windows) {
    if (window.app_name.find("Chrome") == std::string::npos) continue;
    // A window whose state or title cannot be read stays in the list with defaults, so one failed
    // read does not fail the whole list.
    auto state = read_window_state(display, window.id).value_or(WindowState{});
    chrome.push_back(
        {window.id, read_window_title(display, window.id).value_or(""), state.area, state.minimized});
  }
  return chrome;
}

std::map<uint32_t, std::vector<ChromeTabRow>> tabs_by_window(
    const std::vector<ChromeDesktopWindow>& windows, const std::vector<TabInfo>& tabs,
    const std::map<std::string, TabWindow>& placements) {
  // Each browser window (by its id) to its nearest X window, nearest pairs first.
  std::map<int64_t, TabWindow> browser_windows;
  // Tabs of one browser window share its window id, and emplace keeps the first placement seen for
  // it.
  for (const auto& [id, placement] : placements) browser_windows.emplace(placement.window_id, placement);
  struct Pair {
    int64_t distance;
    int64_t browser_window;
    uint32_t x_window;
  };
  std::vector<Pair> pairs;
  for (const auto& [browser_window, bounds] : browser_windows)
    for (const auto& window : windows)
      if (!window.minimized && distance(window.area, bounds) <= max_placement_distance)
        pairs.push_back({distance(window.area, bounds), browser_window, window.id});
  // Equal distances keep the order they were added in: lower browser window id first, then the
  // order of `windows`.
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const Pair& a, const Pair& b) { return a.distance < b.distance; });
  std::map<int64_t, uint32_t> matched;
  std::set<uint32_t> taken;
  // Each window is used at most once on either side. If browser window 1 is 10 from A and 50 from
  // B, and 2 is 30 from A and 60 from B, then 1 takes A and 2 is left with B, although A is nearer
  // to it.
  for (const auto& pair : pairs) {
    if (matched.contains(pair.browser_window) || taken.contains(pair.x_window)) continue;
    matched[pair.browser_window] = pair.x_window;
    taken.insert(pair.x_window);
  }

  std::map<uint32_t, std::vector<ChromeTabRow>> rows;
  for (const auto& tab : tabs) {
    auto placement = placements.find(tab.id);
    if (placement == placements.end()) continue;
    auto window = matched.find(placement->second.window_id);
    if (window == matched.end()) continue;
    auto& list = rows[window->second];
    // Size and emptiness are read before the push, so the first tab gets index 1 and active, the
    // next one 2 and inactive.
    list.push_back({uint32_t(list.size() + 1), tab.id, tab.title, tab.url, list.empty()});
  }
  return rows;
}

std::map<uint32_t, std::vector<ChromeTabRow>> read_tabs_by_window(
    const std::vector<ChromeDesktopWindow>& windows, uint16_t port) {
  auto tabs = fetch_tabs_now(port);
  if (!tabs || tabs->empty()) return {};
  std::vector<std::string> ids;
  for (const auto& tab : *tabs) ids.push_back(tab.id);
  auto placements = tab_windows_now(port, ids);
  if (!placements) return {};
  return tabs_by_window(windows, *tabs, *placements);
}

// For example, 1600x1001 has factor 0.5 and a box of 800x500 (500.5 truncated); the smaller ratio,
// 500/1001, then gives 799x500.
std::pair<uint32_t, uint32_t> chrome_picture_size(uint32_t width, uint32_t height) {
  uint32_t longer = std::max(width, height);
  if (longer <= chrome_picture_side) return {width, height};
  // Single precision and truncation first, as the picture's box; then the largest size
  // inside that box that keeps the proportions.
  float factor = float(chrome_picture_side) / float(longer);
  auto box = [](float side) {
    return static_cast<uint32_t>(std::clamp(side, 0.0f, float(std::numeric_limits<uint32_t>::max())));
  };
  uint32_t box_width = box(float(width) * factor), box_height = box(float(height) * factor);
  // With a longer side above the limit this holds only for width 0, which must return before the
  // division by width below.
  if (box_width == width) return {width, height};
  double ratio = std::min(double(box_width) / width, double(box_height) / height);
  auto side = [ratio](uint32_t value) {
    // A very thin picture could round to a side of 0; it keeps one pixel.
    return std::max<uint32_t>(1, static_cast<uint32_t>(std::round(double(value) * ratio)));
  };
  return {side(width), side(height)};
}

Result<std::vector<ChromeWindow>> list_chrome_windows(uint16_t port) {
  auto listed =
      window_pictures().with_display([](X11Display& display) -> Result<std::vector<ChromeDesktopWindow>> {
        return chrome_desktop_windows(display);
      });
  if (!listed) return fail(step_failure(window_list_step, listed.error()));
  std::vector<ChromeDesktopWindow> kept;
  // The limit is inclusive: 300x200 is exactly 60000 and is kept.
  for (const auto& window : *listed)
    if (!window.minimized && area_of(window.area) >= min_chrome_window_area) kept.push_back(window);
  std::stable_sort(kept.begin(), kept.end(), [](const ChromeDesktopWindow& a, const ChromeDesktopWindow& b) {
    // The id settles equal areas, so the order does not change with the stacking of the windows.
    if (area_of(a.area) != area_of(b.area)) return area_of(a.area) > area_of(b.area);
    return a.id < b.id;
  });
  auto rows =
      kept.empty() ? std::map<uint32_t, std::vector<ChromeTabRow>>{} : read_tabs_by_window(kept, port);

  std::vector<ChromeWindow> list;
  for (const auto& window : kept) {
    ChromeWindow entry{window.id, window.title, window.area.width, window.area.height, {}};
    // A window without placed tabs has no entry in rows and is listed with an empty tab list.
    if (auto found = rows.find(window.id); found != rows.end())
      for (const auto& row : found->second) entry.tabs.push_back({row.index, row.title, row.url, row.active});
    list.push_back(std::move(entry));
  }
  return list;
}

Result<RecordText<ImageSnapshot>> capture_chrome_window(std::optional<uint32_t> window_id) {
  // Tells a display that never reached the callback from a failure inside it, whose message
  // already names its step.
  bool opened = false;
  auto image = window_pictures().with_display([&](X11Display& display) -> Result<RgbaImage> {
    opened = true;
    auto windows = chrome_desktop_windows(display);
    if (!windows) return fail(step_failure(window_list_step, windows.error()));
    std::optional<ChromeDesktopWindow> requested, best;
    for (const auto& window : *windows) {
      if (window.minimized) continue;
      // A requested window is exempt from the minimum area. If it is minimised or not in the list,
      // the largest one is taken instead, the earlier in the list when areas are equal.
      if (window_id && *window_id == window.id)
        requested = window;
      else if (area_of(window.area) >= min_chrome_window_area &&
               (!best || area_of(window.area) > area_of(best->area)))
        best = window;
    }
    auto chosen = requested ? requested : best;
    if (!chosen) return fail("Chrome window not found");
    auto picture = window_pictures().capture(display, chosen->id);
    if (!picture) return fail(step_failure(window_capture_step, picture.error()));
    return picture;
  });
  if (!image) return fail(opened ? image.error() : step_failure(window_list_step, image.error()));
  auto [width, height] = chrome_picture_size(image->width, image->height);
  if (width != image->width || height != image->height) *image = resize_triangle(*image, width, height);
  auto jpeg = encode_jpeg(*image, chrome_picture_quality);
  if (!jpeg) return fail("encode: " + jpeg.error());
  // The size reported is that of the scaled picture, not of the window.
  return jpeg_snapshot_json(*jpeg, image->width, image->height);
}

}  // namespace korvane
