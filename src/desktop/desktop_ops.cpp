/*
 * Stands in for desktop automation where there is none: its operations ignore their arguments and
 * fail with the same message. Callers can therefore hold a DesktopOps without testing for null and
 * meet the absence as an ordinary error result.
 */
#include "desktop/desktop_ops.hpp"

namespace korvane {
namespace {

class UnavailableDesktopOps final : public DesktopOps {
 public:
  Result<nlohmann::json> screenshot(const std::string&) override { return missing(); }
  Result<nlohmann::json> screen_ocr(const std::string&) override { return missing(); }
  Result<nlohmann::json> screen_find_text(const std::string&, const std::string&) override {
    return missing();
  }
  Result<nlohmann::json> screen_find_learned(const std::string&, const std::string&) override {
    return missing();
  }
  Result<nlohmann::json> screen_learn(const std::string&, const std::string&, int32_t, int32_t, int32_t,
                                      int32_t) override {
    return missing();
  }
  Result<nlohmann::json> vision_list_learned() override { return missing(); }
  Result<nlohmann::json> click(int32_t, int32_t, const std::string&) override { return missing(); }
  Result<nlohmann::json> double_click(int32_t, int32_t) override { return missing(); }
  Result<nlohmann::json> move_mouse(int32_t, int32_t) override { return missing(); }
  Result<nlohmann::json> drag(int32_t, int32_t, int32_t, int32_t, const std::string&) override {
    return missing();
  }
  Result<nlohmann::json> type_text(const std::string&) override { return missing(); }
  Result<nlohmann::json> key_combo(const std::string&) override { return missing(); }
  Result<nlohmann::json> scroll(int32_t, int32_t, int32_t, int32_t) override { return missing(); }

 private:
  // Returns a bare Failure, which converts to the Result of the calling method, so the text is
  // chosen in one place.
  static Failure missing() { return fail(std::string(desktop_unavailable_message)); }
};

}  // namespace

std::shared_ptr<DesktopOps> unavailable_desktop_ops() {
  // One object serves all callers, which works because it has no state. The static is created on
  // the first call, and the language makes that safe between threads.
  static const auto ops = std::make_shared<UnavailableDesktopOps>();
  return ops;
}

}  // namespace korvane
