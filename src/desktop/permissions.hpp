#pragma once

// Whether the desktop functions can work, for the interface. On X11 a program that can
// open the display may capture it and send input: there is no permission to grant and
// no settings page that grants it.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/result.hpp"

namespace korvane {

// {"accessibility": true, "screen_recording": whether the primary monitor can be
// captured now}. Input is not probed: its failures show as the input functions' errors.
nlohmann::json vision_permissions();

// "Privacy_Accessibility" for exactly "accessibility", else "Privacy_ScreenCapture".
std::string_view privacy_pane_anchor(std::string_view pane);

// Linux has no privacy settings page to open, so this answers the text of a page that
// could not be opened, naming the pane asked for; nothing is started.
Status vision_open_privacy(std::string_view pane);

}  // namespace korvane
