/*
 * Answers permission questions where there is nothing to grant: accessibility is a constant,
 * screen recording is the result of a capture probe, and opening a settings page always fails with
 * an explanatory text.
 */
#include "desktop/permissions.hpp"

#include "desktop/capture.hpp"

namespace korvane {

nlohmann::json vision_permissions() {
  return nlohmann::json{{"accessibility", true}, {"screen_recording", probe_screen_capture()}};
}

std::string_view privacy_pane_anchor(std::string_view pane) {
  return pane == "accessibility" ? "Privacy_Accessibility" : "Privacy_ScreenCapture";
}

Status vision_open_privacy(std::string_view pane) {
  return fail("設定を開けませんでした: this system has no privacy settings page (" +
              std::string(privacy_pane_anchor(pane)) +
              "); on X11 screen capture and input need no permission");
}

}  // namespace korvane
