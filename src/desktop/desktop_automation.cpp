/*
 * Implements the DesktopOps interface by handing its calls to the free functions for capture, text
 * recognition, learned images and input. The one piece of state is the input settings, fixed at
 * construction and added to the pointer and keyboard calls, so callers of the interface do not
 * deal with them. Results and errors pass through unchanged.
 */
#include "desktop/desktop_automation.hpp"

#include "desktop/capture.hpp"
#include "desktop/matching.hpp"
#include "desktop/ocr.hpp"
#include "desktop/templates.hpp"

namespace korvane {
namespace {

class DesktopAutomation final : public DesktopOps {
 public:
  explicit DesktopAutomation(InputSettings input) : input_(input) {}

  // The korvane:: prefix is needed here and below: inside the class the plain name finds the
  // member first, so screenshot(path) would call itself without end.
  Result<nlohmann::json> screenshot(const std::string& path) override { return korvane::screenshot(path); }
  Result<nlohmann::json> screen_ocr(const std::string& folder) override {
    return korvane::screen_ocr(folder);
  }
  Result<nlohmann::json> screen_find_text(const std::string& folder, const std::string& query) override {
    return korvane::screen_find_text(folder, query);
  }
  Result<nlohmann::json> screen_find_learned(const std::string& folder, const std::string& name) override {
    return korvane::screen_find_learned(folder, name);
  }
  Result<nlohmann::json> screen_learn(const std::string& folder, const std::string& name, int32_t x,
                                      int32_t y, int32_t w, int32_t h) override {
    return korvane::screen_learn(folder, name, x, y, w, h);
  }
  Result<nlohmann::json> vision_list_learned() override { return korvane::vision_list_learned(); }
  Result<nlohmann::json> click(int32_t x, int32_t y, const std::string& button) override {
    return korvane::click(x, y, button, input_);
  }
  Result<nlohmann::json> double_click(int32_t x, int32_t y) override {
    return korvane::double_click(x, y, input_);
  }
  Result<nlohmann::json> move_mouse(int32_t x, int32_t y) override {
    return korvane::move_mouse(x, y, input_);
  }
  Result<nlohmann::json> drag(int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                              const std::string& button) override {
    return korvane::drag(x1, y1, x2, y2, button, input_);
  }
  Result<nlohmann::json> type_text(const std::string& text) override {
    return korvane::type_text(text, input_);
  }
  Result<nlohmann::json> key_combo(const std::string& combo) override {
    return korvane::key_combo(combo, input_);
  }
  Result<nlohmann::json> scroll(int32_t x, int32_t y, int32_t dx, int32_t dy) override {
    return korvane::scroll(x, y, dx, dy, input_);
  }

 private:
  // Handed to the input functions on each call; capture and recognition do not use it.
  InputSettings input_;
};

}  // namespace

// Makes a new object on each call, so callers with different settings do not affect one another.
std::shared_ptr<DesktopOps> desktop_automation(InputSettings input) {
  return std::make_shared<DesktopAutomation>(input);
}

}  // namespace korvane
