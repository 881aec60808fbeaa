/*
 * Creates the single AudioState on first call; clamps gains (5 becomes 4).
 */
#include "workspace/audio_io.hpp"

#include <algorithm>

namespace korvane {

AudioState& audio_state() {
  static AudioState state;
  return state;
}

float clamp_gain(float gain) { return std::clamp(gain, 0.0f, 4.0f); }

}  // namespace korvane
