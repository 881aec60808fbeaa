// The one list of every subsystem's commands.

#include "app/commands.hpp"
#include "app/shell_commands.hpp"
#include "browser/register.hpp"
#include "desktop/image.hpp"
#include "desktop/register.hpp"
#include "phone/register.hpp"
#include "records/register.hpp"
#include "session/register.hpp"
#include "toolhost/register.hpp"
#include "workspace/register.hpp"

namespace korvane {

CommandTable command_table() {
  CommandTable table;
  register_shell_commands(table);
  register_session_commands(table);
  register_toolhost_commands(table);
  register_browser_commands(table);
  register_webview_commands(table, encode_png);
  register_workspace_commands(table);
  register_records_commands(table);
  register_phone_commands(table);
  register_desktop_commands(table);
  return table;
}

}  // namespace korvane
