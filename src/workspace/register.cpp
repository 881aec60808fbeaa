#include "workspace/register.hpp"

#include <mutex>

#include "app/commands.hpp"
#include "workspace/audio_io.hpp"

namespace korvane {

void register_workspace_commands(CommandTable& table) {
  table.add_calling(
      "audio_set_gain",
      [](float gain) {
        auto& state = audio_state();
        std::lock_guard lock(state.lock);
        state.shared.gain = clamp_gain(gain);
      },
      arg<float>("gain"));
  table.add_calling("audio_level", [] {
    auto& state = audio_state();
    std::lock_guard lock(state.lock);
    return state.shared.level;
  });
}

}  // namespace korvane
