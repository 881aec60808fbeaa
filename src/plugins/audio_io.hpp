#pragma once

// The program's one audio engine, over PortAudio, created on first use and kept until
// the process ends.

#include "plugins/audio_engine.hpp"

namespace korvane {

AudioEngine& audio_engine();

}  // namespace korvane
