/*
 * Checks which commands a page may call, given the window, the view and the flag in its
 * CallOrigin. One test pins the size of the permission table and a few of its entries, and the
 * others run built-in and application commands through their two separate checks. Refusals are
 * compared by their exact message as well.
 */
#include <gtest/gtest.h>

#include "window/interface_permissions.hpp"

namespace korvane {
namespace {

// With 137 entries over 125 keys, 12 are surplus; merging equal entries would keep the key count
// but fail the second total.
TEST(InterfacePermissions, TableHoldsTheGrantWithItsDoubledEntries) {
  const auto& table = interface_permissions();
  size_t entries = 0;
  for (const auto& [key, list] : table) entries += list.size();
  // The grant's 124 keys and the window's own last_key_press, which checks the keys
  // that plugin pages forward.
  EXPECT_EQ(table.size(), 125u);
  EXPECT_EQ(entries, 137u);
  EXPECT_EQ(table.at("plugin:path|join").size(), 2u);
  EXPECT_EQ(table.at("plugin:window|is_maximized").size(), 2u);
  EXPECT_EQ(table.at("plugin:window|destroy").size(), 1u);
}

// other_window matches main in all but its window label and is still refused, so the view's label
// alone does not grant a command. The key with a trailing space shows that keys are matched
// exactly, without trimming.
TEST(InterfacePermissions, BuiltinCommandsByViewAndOrigin) {
  CallOrigin main{"main", "main", true};
  CallOrigin devview{"main", "korvane-devview", true};
  CallOrigin browser_remote{"main", "korvane-browser", false};
  CallOrigin other_window{"second", "main", true};
  struct Case {
    const char* key;
    CallOrigin origin;
    bool allowed;
  } cases[] = {
      {"plugin:window|start_dragging", main, true},
      {"plugin:window|toggle_maximize", main, true},
      {"plugin:window|destroy", main, true},
      {"plugin:path|join", main, true},
      {"plugin:window|close", main, false},
      {"plugin:window|set_title", main, false},
      {"plugin:clipboard-manager|read_text", main, false},
      {"plugin:event|emit", browser_remote, false},
      {"plugin:event|emit", devview, true},
      {"plugin:event|emit", other_window, false},
      {"plugin:window|destroy ", main, false},
  };
  for (const auto& c : cases) {
    auto status = check_builtin_command(c.key, c.origin);
    EXPECT_EQ(status.has_value(), c.allowed) << c.key << " from " << c.origin.webview_label;
    if (!c.allowed) {
      EXPECT_EQ(status.error(), std::string(c.key) + " not allowed");
    }
  }
}

// The flag decides for the main page but not for the picker, which is accepted with it unset.
// Setting it does not open other commands to that view.
TEST(InterfacePermissions, AppCommandsOnlyFromTheMainPageAndThePickerFromTheDevPreview) {
  EXPECT_TRUE(check_app_command("session_create", {"main", "main", true}).has_value());
  EXPECT_FALSE(check_app_command("session_create", {"main", "main", false}).has_value());
  EXPECT_TRUE(check_app_command("devview_picked", {"main", "korvane-devview", false}).has_value());
  EXPECT_FALSE(check_app_command("session_create", {"main", "korvane-devview", true}).has_value());
  EXPECT_FALSE(check_app_command("devview_picked", {"main", "korvane-browser", true}).has_value());
  auto refused = check_app_command("session_write", {"main", "korvane-browser", false});
  EXPECT_EQ(refused.error(), "command session_write not allowed from this view");
}

}  // namespace
}  // namespace korvane
