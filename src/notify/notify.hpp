#pragma once

// Desktop notifications through the freedesktop notification service (libnotify on
// the session bus), the Linux form of the system's notification centre.

#include <optional>
#include <string>

#include "util/result.hpp"

namespace korvane {

// Shows one notification; a sound name goes as the "sound-name" hint. Fails only when
// the notification service cannot be reached.
Status show_desktop_notification(const std::string& title, const std::string& body,
                                 const std::optional<std::string>& sound);

// `notify_native`: the same, a failure answered as "osascript: " and the cause, the
// text callers know from the script runner that could not start.
Status notify_native(const std::string& title, const std::string& body,
                     const std::optional<std::string>& sound);

}  // namespace korvane
