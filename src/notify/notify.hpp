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

// The freedesktop sound name for a sound the interface names ("Glass" is the system
// sound of another desktop); other names pass as they are.
std::string freedesktop_sound_name(const std::string& sound);

// `notify_native`: the same with the sound's freedesktop name, a failure answered as
// "notify: " and the cause.
Status notify_native(const std::string& title, const std::string& body,
                     const std::optional<std::string>& sound);

}  // namespace korvane
