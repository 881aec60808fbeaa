#include "browser/chrome_windows.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "browser/records.hpp"
#include "image/image.hpp"
#include "platform/osascript.hpp"
#include "platform/x11/windows.hpp"
#include "util/text.hpp"

namespace korvane {
namespace {

bool is_chrome(const ListedWindow& window) { return window.app_name.find("Chrome") != std::string::npos; }

uint64_t area_of(const WindowState& state) { return uint64_t(state.area.width) * state.area.height; }

std::string step_failure(std::string_view step, const std::string& error) {
  return std::string(step) + ": " + error;
}

}  // namespace

std::string list_chrome_tabs_script() {
  return script_lines(
      {"",
       "set output to \"\"",
       "tell application \"Google Chrome\"",
       "    set winList to every window",
       "    repeat with w in winList",
       "        set winTitle to title of w",
       "        set activeIdx to active tab index of w",
       "        set tabList to every tab of w",
       "        set tabIdx to 1",
       "        repeat with t in tabList",
       "            set tabTitle to title of t",
       "            set tabUrl to URL of t",
       "            set isActive to (tabIdx is activeIdx)",
       "            set output to output & winTitle & \"\x1f\" & (tabIdx as string) & \"\x1f\" & tabTitle & \"\x1f\" & "
       "tabUrl & \"\x1f\" & (isActive as string) & \"\\n\"",
       "            set tabIdx to tabIdx + 1",
       "        end repeat",
       "    end repeat",
       "end tell",
       "return output",
       "    "});
}

std::vector<ChromeTabRow> read_chrome_tab_rows(std::string_view output) {
  std::vector<ChromeTabRow> rows;
  while (!output.empty()) {
    size_t end = output.find('\n');
    std::string_view line = output.substr(0, end);
    output.remove_prefix(end == std::string_view::npos ? output.size() : end + 1);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    auto fields = script_fields(line);
    if (fields.size() < 5) continue;
    rows.push_back({std::string(fields[0]), script_number(fields[1]), std::string(fields[2]),
                    std::string(fields[3]), trim_white_space(fields[4]) == "true"});
  }
  return rows;
}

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
  if (box_width == width) return {width, height};
  double ratio = std::min(double(box_width) / width, double(box_height) / height);
  auto side = [ratio](uint32_t value) {
    return std::max<uint32_t>(1, static_cast<uint32_t>(std::round(double(value) * ratio)));
  };
  return {side(width), side(height)};
}

Result<std::vector<ChromeWindow>> list_chrome_windows() {
  std::vector<ChromeTabRow> rows;
  if (auto run = run_osascript(list_chrome_tabs_script()); run && run->exit_code == 0)
    rows = read_chrome_tab_rows(run->out);

  auto display = X11Display::open();
  if (!display) return fail(step_failure(window_list_step, display.error()));
  auto windows = list_windows(**display);
  if (!windows) return fail(step_failure(window_list_step, windows.error()));

  struct Kept {
    uint32_t id;
    std::string title;
    WindowState state;
  };
  std::vector<Kept> kept;
  for (const auto& window : *windows) {
    if (!is_chrome(window)) continue;
    auto state = read_window_state(**display, window.id).value_or(WindowState{});
    if (state.minimized || area_of(state) < min_chrome_window_area) continue;
    kept.push_back({window.id, read_window_title(**display, window.id).value_or(""), state});
  }
  std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) {
    if (area_of(a.state) != area_of(b.state)) return area_of(a.state) > area_of(b.state);
    return a.id < b.id;
  });

  std::vector<ChromeWindow> list;
  for (const auto& window : kept) {
    ChromeWindow entry{window.id, window.title, window.state.area.width, window.state.area.height, {}};
    for (const auto& row : rows) {
      if (row.window_title == window.title) entry.tabs.push_back({row.index, row.title, row.url, row.active});
    }
    list.push_back(std::move(entry));
  }
  return list;
}

Result<RecordText<ImageSnapshot>> capture_chrome_window(std::optional<uint32_t> window_id) {
  auto display = X11Display::open();
  if (!display) return fail(step_failure(window_list_step, display.error()));
  auto windows = list_windows(**display);
  if (!windows) return fail(step_failure(window_list_step, windows.error()));

  std::optional<WindowState> requested, best;
  for (const auto& window : *windows) {
    if (!is_chrome(window)) continue;
    auto state = read_window_state(**display, window.id).value_or(WindowState{});
    if (state.minimized) continue;
    if (window_id && *window_id == window.id)
      requested = state;
    else if (area_of(state) >= min_chrome_window_area && (!best || area_of(state) > area_of(*best)))
      best = state;
  }
  auto chosen = requested ? requested : best;
  if (!chosen) return fail("Chrome window not found");

  auto image = capture_window(**display, *chosen);
  if (!image) return fail(step_failure(window_capture_step, image.error()));
  display->reset();
  auto [width, height] = chrome_picture_size(image->width, image->height);
  if (width != image->width || height != image->height) *image = resize_triangle(*image, width, height);
  auto jpeg = encode_jpeg(*image, chrome_picture_quality);
  if (!jpeg) return fail("encode: " + jpeg.error());
  return jpeg_snapshot_json(*jpeg, image->width, image->height);
}

}  // namespace korvane
