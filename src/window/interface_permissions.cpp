/*
 * Decides which commands a view may call, by two separate rules. Built-in window commands are
 * looked up in a table expanded once from the compact grants below, and a call passes if one entry
 * fits its window, view and origin. The application's own commands do not use the table but a
 * short fixed rule on the view's label. In both cases whatever is not expressly allowed is refused
 * with an error naming the command.
 */
#include "window/interface_permissions.hpp"

#include <algorithm>
#include <initializer_list>

namespace korvane {

namespace {

// One line of the compact list: each command of `module` receives `times` equal entries. A module
// may have several lines, as process does, so that only some of its commands are repeated.
struct Grant {
  std::string_view module;
  std::initializer_list<std::string_view> commands;
  int times = 1;
};

// The grant: the default sets of the core modules (path once more), the window
// commands beyond them (three of them once more), clipboard text writes, and the
// default sets of dialog, notification, process (restart once more) and updater; and
// the window's own last_key_press, by which the page checks a key a frame forwards.
const Grant permission_grants[] = {
    {"app",
     {"bundle_type", "framework_version", "identifier", "name", "register_listener", "remove_listener",
      "supports_multiple_windows", "version"}},
    {"clipboard-manager", {"write_text"}},
    {"dialog", {"message", "open", "save"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append",
      "create_default",
      "get",
      "insert",
      "is_checked",
      "is_enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove_at",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",
      "set_checked",
      "set_enabled",
      "set_icon",
      "set_text",
      "text"}},
    {"notification",
     {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
      "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
      "register_listener", "remove_active", "request_permission", "show"}},
    {"path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
     2},
    {"process", {"exit"}},
    {"process", {"restart"}, 2},
    {"resources", {"close"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
      "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
      "set_visible"}},
    {"updater", {"check", "download", "download_and_install", "install"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window",
     {"activity_name",
      "available_monitors",
      "cursor_position",
      "destroy",
      "get_all_windows",
      "inner_position",
      "inner_size",
      "internal_toggle_maximize",
      "is_always_on_top",
      "is_closable",
      "is_decorated",
      "is_enabled",
      "is_fullscreen",
      "is_maximizable",
      "is_minimizable",
      "is_minimized",
      "is_resizable",
      "is_visible",
      "last_key_press",
      "monitor_from_point",
      "outer_position",
      "outer_size",
      "primary_monitor",
      "scale_factor",
      "scene_identifier",
      "set_position",
      "set_size",
      "start_dragging",
      "theme",
      "title",
      "toggle_maximize",
      "unmaximize"}},
    {"window", {"current_monitor", "is_focused", "is_maximized"}, 2},
};

bool contains(const std::vector<std::string>& labels, std::string_view label) {
  return std::find(labels.begin(), labels.end(), label) != labels.end();
}

}  // namespace

const PermissionTable& interface_permissions() {
  // Built at the first call and constant from then on, so the references handed out stay valid
  // until the program ends.
  static const PermissionTable table = [] {
    PermissionTable t;
    // All grants share these terms: the call must come from the application's own origin, in the
    // main window, and from one of the three named views. A command that needs narrower terms
    // would need an entry of its own.
    PermissionEntry entry{true,
                          {std::string(main_label)},
                          {std::string(main_label), std::string(browser_label), std::string(devview_label)}};
    for (const auto& grant : permission_grants) {
      for (auto command : grant.commands) {
        // Module "app" and command "version" give the key "plugin:app|version". The lookup adds to
        // an entry list that is already there, so several grants for one module join up instead of
        // replacing each other.
        auto& entries = t["plugin:" + std::string(grant.module) + "|" + std::string(command)];
        // With `times` at 2 the list holds two identical entries. That does not change the outcome
        // of a check, for which one match is enough.
        for (int i = 0; i < grant.times; ++i) entries.push_back(entry);
      }
    }
    return t;
  }();
  return table;
}

Status check_builtin_command(std::string_view key, const CallOrigin& origin) {
  const auto& table = interface_permissions();
  // A command that was never granted has no key here and falls through to the refusal.
  auto it = table.find(key);
  if (it != table.end()) {
    for (const auto& entry : it->second) {
      // An entry that does not fit is skipped rather than ending the check, since a later one may
      // still allow the call.
      if (entry.local_only && !origin.own_origin) continue;
      // Both labels must match within the same entry; a window from one and a view from another do
      // not add up.
      if (contains(entry.window_labels, origin.window_label) &&
          contains(entry.webview_labels, origin.webview_label))
        return {};
    }
  }
  return fail(std::string(key) + " not allowed");
}

Status check_app_command(std::string_view name, const CallOrigin& origin) {
  // Starts as refused, so a window or view not named below, the browser view among them, gets
  // nothing.
  bool allowed = false;
  if (origin.window_label == main_label) {
    // The main view may call any command by name, but only while it shows the application's own
    // origin. The devview view may call "devview_picked" alone, and its origin plays no part.
    if (origin.webview_label == main_label)
      allowed = origin.own_origin;
    else if (origin.webview_label == devview_label)
      allowed = name == "devview_picked";
  }
  if (allowed) return {};
  return fail("command " + std::string(name) + " not allowed from this view");
}

}  // namespace korvane
