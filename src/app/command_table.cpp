// The one list of every subsystem's commands.

#include "agent_records/register.hpp"
#include "app/commands.hpp"
#include "app/shell_commands.hpp"
#include "browser/register.hpp"
#include "canvas/register.hpp"
#include "desktop/register.hpp"
#include "files/register.hpp"
#include "git/register.hpp"
#include "notify/register.hpp"
#include "phone/register.hpp"
#include "plugins/register.hpp"
#include "session/register.hpp"
#include "toolhost/register.hpp"

namespace korvane {

// Each registration adds to the same table, and CommandTable::add throws std::logic_error when a
// name is already there, so two subsystems that pick the same name fail here, while the table is
// built, and not at a call. Lookup goes by name, so the order of these lines does not affect
// dispatch.
CommandTable command_table() {
  CommandTable table;
  register_shell_commands(table);
  register_session_commands(table);
  register_toolhost_commands(table);
  register_browser_commands(table);
  register_webview_commands(table);
  register_notify_commands(table);
  register_file_commands(table);
  register_plugin_commands(table);
  register_canvas_commands(table);
  register_git_commands(table);
  register_agent_records_commands(table);
  register_phone_commands(table);
  register_desktop_commands(table);
  return table;
}

}  // namespace korvane
