#include "phone/register.hpp"

#include "app/command_args.hpp"
#include "app/commands.hpp"
#include "phone/mobile_info.hpp"
#include "phone/pairing.hpp"

namespace korvane {

void register_phone_commands(CommandTable& table) {
  table.add_calling("mobile_lan_allowed", [] { return mobile_lan_allowed(); });
  table.add_calling(
      "set_mobile_lan_allowed", [](bool allowed) { return set_mobile_lan_allowed(allowed); },
      arg<bool>("allowed"));
  // Runs up to eight programs: on the blocking pool, so other commands do not wait.
  table.add_pool("mobile_pairing", "join error: ", [] { return mobile_pairing(); });
}

}  // namespace korvane
