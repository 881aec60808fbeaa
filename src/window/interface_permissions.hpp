#pragma once

// Which web views may call what: the built-in commands granted to the main window's
// views (each "plugin:<module>|<command>" key with its resolved entries), and the rule
// for the application's own commands.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace korvane {

inline constexpr std::string_view main_label = "main";
inline constexpr std::string_view browser_label = "korvane-browser";
inline constexpr std::string_view devview_label = "korvane-devview";

struct PermissionEntry {
  bool local_only = true;  // only pages served from the application's own origin
  std::vector<std::string> window_labels;
  std::vector<std::string> webview_labels;
};

// Key to entries; a key the grant names twice holds two identical entries.
using PermissionTable = std::map<std::string, std::vector<PermissionEntry>, std::less<>>;

const PermissionTable& interface_permissions();

struct CallOrigin {
  std::string window_label;
  std::string webview_label;
  bool own_origin = false;  // the view's current page is ours
};

// A built-in command ("plugin:window|destroy"); refused with "<key> not allowed".
Status check_builtin_command(std::string_view key, const CallOrigin& origin);

// An application command: every command from the main view at our origin, only
// "devview_picked" from the dev-preview view, nothing from the embedded browser.
Status check_app_command(std::string_view name, const CallOrigin& origin);

}  // namespace korvane
