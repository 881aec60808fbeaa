#pragma once

// Screen capture and image previews: screenshots of the primary monitor, the
// clipboard's image, a region the user drags out, and small JPEG previews of image
// files for the interface. Each call opens its own connection to the X server and
// keeps nothing between calls.
//
// Files with fixed names in the temporary folder are replaced whole from a private
// sibling (see write_private_file), so concurrent callers never mix their images and a
// planted link is never followed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/x11/display.hpp"
#include "platform/x11/screen.hpp"
#include "platform/x11/selection.hpp"
#include "util/result.hpp"

namespace korvane {

// The first monitor that reports itself primary, else the first listed.
std::optional<size_t> pick_primary_monitor(const std::vector<Monitor>& monitors);
// On an open display; "モニタが見つかりません" when there is none.
Result<Monitor> find_primary_monitor(X11Display& display);

// Captures the primary monitor into `path` (PNG or JPEG by its extension) and answers
// {"height", "path", "scale", "width"}; "scale" is 1.0 when Xft.dpi is unset.
Result<nlohmann::json> screenshot(const std::string& path);

// The size a preview of a width x height image takes: only the width is limited, the
// aspect ratio kept; max_width 0 keeps the size.
std::pair<uint32_t, uint32_t> preview_size(uint32_t width, uint32_t height, uint32_t max_width);
// "data:image/jpeg;base64," and a quality-75 baseline JPEG of the file, reduced to
// at most max_width pixels wide.
Result<std::string> preview_data_url(const std::string& path, uint32_t max_width);

// Writes the clipboard's PNG image to `path` and answers its width and height.
Result<std::pair<uint32_t, uint32_t>> clipboard_image_to(const std::string& path,
                                                         const ClipboardLimits& limits = {});

// Lets the user drag out a region of the screen (as it was when the selection began)
// and writes it to "korvane_vision_capture.png" in the temporary folder; answers
// {"height", "path", "width"}, or "キャンセルされました" when the user cancelled.
Result<nlohmann::json> capture_interactive();

// Whether the primary monitor can be captured now.
bool probe_screen_capture();

// One call's screenshot under a fixed working name such as "korvane_screen_find": taken
// into a private file of its own beside `<dir>/<name>.png`, so that calls running at
// once never read each other's picture, and moved onto the fixed name when the call
// is done with it.
class WorkingScreenshot {
 public:
  WorkingScreenshot(std::string_view dir, std::string_view fixed_name);
  ~WorkingScreenshot();
  WorkingScreenshot(const WorkingScreenshot&) = delete;
  WorkingScreenshot& operator=(const WorkingScreenshot&) = delete;

  // The screenshot's record; errors name the fixed path, the one the caller knows.
  Result<nlohmann::json> take();
  const std::string& own_path() const { return own_; }
  const std::string& fixed_path() const { return fixed_; }

 private:
  std::string fixed_;
  std::string own_;
  bool taken_ = false;
};

}  // namespace korvane
