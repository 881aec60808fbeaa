#pragma once

// The process-wide audio state that the audio commands and the audio engine share,
// created on first use and guarded by the one global audio lock.

#include <mutex>

namespace korvane {

struct AudioShared {
  float gain = 1.0f;   // every input sample is multiplied by it
  float level = 0.0f;  // smoothed input peak, 0 to 1, set by the engine
  bool monitor = false;
};

struct AudioState {
  std::mutex lock;  // the global audio lock; guards everything below
  AudioShared shared;
};

AudioState& audio_state();

// The gain that `audio_set_gain` stores: limited to 0 to 4.
float clamp_gain(float gain);

}  // namespace korvane
