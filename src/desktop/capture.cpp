/*
 * Turns the X display, the clipboard or an image file into a picture file, a size record or a data
 * URL. screenshot and capture_interactive let go of the display before they encode and write the
 * file, and errors are prefixed with the step that failed. WorkingScreenshot builds on screenshot:
 * take() writes to a private path and the destructor moves the picture onto the shared one, so
 * read it through own_path() while the object lives.
 */
#include "desktop/capture.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>

#include "image/image.hpp"
#include "platform/paths.hpp"
#include "platform/private_file.hpp"
#include "util/base64.hpp"
#include "util/ids.hpp"

namespace korvane {
namespace {

constexpr std::string_view no_monitor_message = "モニタが見つかりません";
// Names no key: which one copies a screen region to the clipboard depends on the desktop.
constexpr std::string_view no_clipboard_image_message =
    "クリップボードに画像がありません(先に画面の範囲をクリップボードにコピー)";

ScreenArea area_of(const Monitor& monitor) { return {monitor.x, monitor.y, monitor.width, monitor.height}; }

// The clamp comes before the cast because converting a double outside the range of uint32_t is
// undefined.
uint32_t round_to_u32(double value) {
  double rounded = std::round(value);  // halves away from zero
  return static_cast<uint32_t>(std::clamp(rounded, 0.0, double(std::numeric_limits<uint32_t>::max())));
}

std::string saving_failed(const std::string& path, const std::string& error) {
  return "保存失敗 " + path + ": " + error;
}

}  // namespace

std::optional<size_t> pick_primary_monitor(const std::vector<Monitor>& monitors) {
  if (monitors.empty()) return std::nullopt;
  for (size_t i = 0; i < monitors.size(); ++i)
    if (monitors[i].primary) return i;
  return 0;
}

Result<Monitor> find_primary_monitor(X11Display& display) {
  auto monitors = list_monitors(display);
  if (!monitors) return fail("monitors: " + monitors.error());
  auto chosen = pick_primary_monitor(*monitors);
  if (!chosen) return fail(std::string(no_monitor_message));
  return (*monitors)[*chosen];
}

Result<nlohmann::json> screenshot(const std::string& path) {
  auto display = X11Display::open();
  if (!display) return fail("monitors: " + display.error());
  auto monitor = find_primary_monitor(**display);
  if (!monitor) return fail(monitor.error());
  // The scale is read while the display is still open; it goes into the record and does not resize
  // the picture.
  double scale = display_scale(**display).value_or(1.0);
  auto image = capture_area(**display, area_of(*monitor));
  if (!image) return fail("capture: " + image.error());
  display->reset();
  if (auto written = write_image_file(path, *image); !written)
    return fail(saving_failed(path, written.error()));
  nlohmann::json info;
  info["height"] = image->height;
  info["path"] = path;
  info["scale"] = scale;
  info["width"] = image->width;
  return info;
}

// The height is rounded first and the ratio then taken from the tighter side, so the width can end
// just under the limit: 100x33 with max_width 40 gives a box height of 13, a ratio of 13/33 and
// the size 39x13. The lower bound of 1 keeps flat images drawable: 4000x10 with max_width 100
// gives 100x1.
std::pair<uint32_t, uint32_t> preview_size(uint32_t width, uint32_t height, uint32_t max_width) {
  if (max_width == 0 || width <= max_width || width == 0 || height == 0) return {width, height};
  uint32_t box_height = std::max(1u, round_to_u32(double(height) * (double(max_width) / double(width))));
  double ratio = std::min(double(max_width) / double(width), double(box_height) / double(height));
  return {std::max(1u, round_to_u32(width * ratio)), std::max(1u, round_to_u32(height * ratio))};
}

Result<std::string> preview_data_url(const std::string& path, uint32_t max_width) {
  auto image = read_image_file(path);
  if (!image) return fail("プレビュー読込: " + image.error());
  auto [width, height] = preview_size(image->width, image->height, max_width);
  if (width != image->width || height != image->height) *image = resize_triangle(*image, width, height);
  auto jpeg = encode_jpeg(*image, 75);
  if (!jpeg) return fail("JPEGエンコード: " + jpeg.error());
  return "data:image/jpeg;base64," + base64_encode(*jpeg);
}

Result<std::pair<uint32_t, uint32_t>> clipboard_image_to(const std::string& path,
                                                         const ClipboardLimits& limits) {
  auto display = X11Display::open();
  if (!display) return fail("clipboard: " + display.error());
  // Two levels of result: an error means the read failed, an empty value that the clipboard offers
  // no PNG.
  auto png = read_clipboard(**display, "image/png", limits);
  if (!png) return fail("clipboard: " + png.error());
  if (!*png) return fail(std::string(no_clipboard_image_message));
  display->reset();
  if (auto written = write_private_file(path, **png); !written)
    return fail(saving_failed(path, written.error()));
  // The clipboard's bytes were stored as they came, so decoding the file is what yields the size
  // and shows that it is an image. When decoding fails the file stays at path.
  auto image = read_image_file(path);
  if (!image) return fail("保存画像の読込に失敗: " + image.error());
  return std::pair<uint32_t, uint32_t>(image->width, image->height);
}

Result<nlohmann::json> capture_interactive() {
  std::string path = (system_temp_dir() / "korvane_vision_capture.png").string();
  std::error_code ignored;
  // The old picture goes first, so that a cancelled or failed selection does not leave an earlier
  // one to be taken for the new. A missing file is no error here.
  std::filesystem::remove(path, ignored);

  auto display = X11Display::open();
  if (!display) return fail("範囲選択 起動失敗: " + display.error());
  // The screen as it is when the selection begins, so that neither the outline nor
  // windows still redrawing after it show in the picture.
  auto screen = capture_area(**display, root_area(**display));
  if (!screen) return fail("キャプチャに失敗しました: " + screen.error());
  auto area = select_region(**display);
  if (!area) return fail("範囲選択 起動失敗: " + area.error());
  if (!*area) return fail("キャンセルされました");
  display->reset();

  // The casts need x and y to be 0 or more, counted from the corner of the full-screen picture
  // taken above.
  RgbaImage region = crop_image(*screen, static_cast<uint32_t>((*area)->x), static_cast<uint32_t>((*area)->y),
                                (*area)->width, (*area)->height);
  if (auto written = write_image_file(path, region); !written)
    return fail(saving_failed(path, written.error()));
  auto image = read_image_file(path);
  if (!image) return fail("読込: " + image.error());
  nlohmann::json info;
  info["height"] = image->height;
  info["path"] = path;
  info["width"] = image->width;
  return info;
}

bool probe_screen_capture() {
  auto display = X11Display::open();
  if (!display) return false;
  auto monitor = find_primary_monitor(**display);
  if (!monitor) return false;
  // Takes a real picture and drops it, because an open display alone does not show that capturing
  // works.
  return capture_area(**display, area_of(*monitor)).has_value();
}

namespace {

std::string_view without_trailing_slashes(std::string_view dir) {
  while (!dir.empty() && dir.back() == '/') dir.remove_suffix(1);
  return dir;
}

}  // namespace

// Both paths lie in one folder, so the later rename stays within a file system, and both keep the
// .png ending that selects the format. With dir "/tmp/" and name "a" they are "/tmp/a.png" and
// "/tmp/a-<token>.png".
WorkingScreenshot::WorkingScreenshot(std::string_view dir, std::string_view fixed_name)
    : fixed_(std::string(without_trailing_slashes(dir)) + "/" + std::string(fixed_name) + ".png"),
      own_(std::string(without_trailing_slashes(dir)) + "/" + std::string(fixed_name) + "-" + random_token() +
           ".png") {}

// Without a successful take() the picture already at the fixed path is left alone. The remove
// clears what a failed capture or rename left behind and finds nothing after a successful rename.
// The error_code overloads keep file errors from throwing out of the destructor.
WorkingScreenshot::~WorkingScreenshot() {
  std::error_code ignored;
  if (taken_) std::filesystem::rename(own_, fixed_, ignored);
  std::filesystem::remove(own_, ignored);
}

Result<nlohmann::json> WorkingScreenshot::take() {
  auto shot = screenshot(own_);
  if (!shot) {
    std::string text = shot.error();
    // The search goes on after the inserted text, so replaced parts are not scanned again.
    for (size_t at = text.find(own_); at != std::string::npos; at = text.find(own_, at + fixed_.size()))
      text.replace(at, own_.size(), fixed_);
    return fail(text);
  }
  // Set on success alone, since it allows the destructor to replace the fixed file. The record's
  // "path" is still the private one, which is gone once this object is destroyed.
  taken_ = true;
  return shot;
}

}  // namespace korvane
