/*
 * Adds the `notify_native` command to the command table, so that a call with a title, a body and
 * an optional sound reaches the function of that name.
 */
#include "notify/register.hpp"

#include "app/command_args.hpp"
#include "app/commands.hpp"
#include "notify/notify.hpp"

namespace korvane {

void register_notify_commands(CommandTable& table) {
  table.add_pool(
      "notify_native", internal_error_prefix,
      [](std::string title, std::string body, std::optional<std::string> sound) {
        return notify_native(title, body, sound);
      },
      arg<std::string>("title"), arg<std::string>("body"), arg<std::optional<std::string>>("sound"));
}

}  // namespace korvane
