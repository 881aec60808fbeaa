/*
 * Shows desktop notifications through libnotify. `notify_native` translates the sound name and
 * hands on to `show_desktop_notification`, which initialises the library on first use, escapes the
 * body if the server reads markup, and sends the notification. Failures come back as error text.
 */
#include "notify/notify.hpp"

#include <memory>
#include <mutex>

#include <libnotify/notify.h>

namespace korvane {
namespace {

struct GErrorDeleter {
  void operator()(GError* error) const { g_error_free(error); }
};

// libnotify keeps its connection and application name per process.
bool ensure_initialised() {
  static std::once_flag once;
  static bool ready = false;
  // Runs once even when several threads arrive together. A failed start is not retried, so later
  // calls fail too.
  std::call_once(once, [] { ready = notify_init("Korvane"); });
  return ready;
}

// Servers that read the body as markup would turn outside text into links and
// images; escaped, it shows as it was written.
bool server_reads_markup() {
  // The list and its strings belong to the caller. A null list skips the loop and counts as no
  // markup.
  GList* caps = notify_get_server_caps();
  bool markup = false;
  for (GList* item = caps; item != nullptr; item = item->next)
    if (g_strcmp0(static_cast<const char*>(item->data), "body-markup") == 0) markup = true;
  g_list_free_full(caps, g_free);
  return markup;
}

}  // namespace

Status show_desktop_notification(const std::string& title, const std::string& body,
                                 const std::optional<std::string>& sound) {
  if (!ensure_initialised()) return fail("notification service: cannot initialise libnotify");
  std::string shown_body = body;
  if (server_reads_markup()) {
    gchar* escaped = g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size()));
    shown_body = escaped;
    g_free(escaped);
  }
  NotifyNotification* notification = notify_notification_new(title.c_str(), shown_body.c_str(), nullptr);
  // The hint takes over the new variant's floating reference, so nothing is released here.
  if (sound && !sound->empty())
    notify_notification_set_hint(notification, "sound-name", g_variant_new_string(sound->c_str()));
  GError* raw_error = nullptr;
  bool shown = notify_notification_show(notification, &raw_error);
  // Owns the error until its message has been copied into the result; null when none was set.
  std::unique_ptr<GError, GErrorDeleter> error(raw_error);
  g_object_unref(notification);
  if (!shown) return fail(error ? std::string(error->message) : std::string("not shown"));
  return {};
}

std::string freedesktop_sound_name(const std::string& sound) {
  if (sound == "Glass") return "message-new-instant";
  return sound;
}

Status notify_native(const std::string& title, const std::string& body,
                     const std::optional<std::string>& sound) {
  std::optional<std::string> named;
  if (sound) named = freedesktop_sound_name(*sound);
  auto shown = show_desktop_notification(title, body, named);
  if (!shown) return fail("notify: " + shown.error());
  return {};
}

}  // namespace korvane
