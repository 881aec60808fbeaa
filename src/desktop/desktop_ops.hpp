#pragma once

// What the tool host asks of the desktop automation: screenshots, text recognition,
// learned images, and mouse and keyboard input. Each operation answers a JSON value
// or an error text, which the tool host hands to the agent unchanged. Coordinates are
// screen coordinates of the kind `click` expects.

#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "util/result.hpp"

namespace korvane {

class DesktopOps {
 public:
  virtual ~DesktopOps() = default;

  // Captures the primary monitor into a PNG file at `path`.
  virtual Result<nlohmann::json> screenshot(const std::string& path) = 0;
  // The operations below that look at the screen name their own files in `folder`.
  virtual Result<nlohmann::json> screen_ocr(const std::string& folder) = 0;
  virtual Result<nlohmann::json> screen_find_text(const std::string& folder, const std::string& query) = 0;
  virtual Result<nlohmann::json> screen_find_learned(const std::string& folder, const std::string& name) = 0;
  virtual Result<nlohmann::json> screen_learn(const std::string& folder, const std::string& name, int32_t x,
                                              int32_t y, int32_t w, int32_t h) = 0;
  virtual Result<nlohmann::json> vision_list_learned() = 0;
  virtual Result<nlohmann::json> click(int32_t x, int32_t y, const std::string& button) = 0;
  virtual Result<nlohmann::json> double_click(int32_t x, int32_t y) = 0;
  virtual Result<nlohmann::json> move_mouse(int32_t x, int32_t y) = 0;
  virtual Result<nlohmann::json> drag(int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                                      const std::string& button) = 0;
  virtual Result<nlohmann::json> type_text(const std::string& text) = 0;
  virtual Result<nlohmann::json> key_combo(const std::string& combo) = 0;
  virtual Result<nlohmann::json> scroll(int32_t x, int32_t y, int32_t dx, int32_t dy) = 0;
};

inline constexpr std::string_view desktop_unavailable_message =
    "デスクトップ操作はこのビルドではまだ使えません";

// Answers every operation with `desktop_unavailable_message`, for a program built
// without the desktop automation.
std::shared_ptr<DesktopOps> unavailable_desktop_ops();

}  // namespace korvane
