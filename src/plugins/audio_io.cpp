#include "plugins/audio_io.hpp"

namespace korvane {

AudioEngine& audio_engine() {
  // Never destroyed: the engine's threads and the device layer's callbacks may still
  // run while static destructors would.
  static AudioEngine* engine = new AudioEngine(make_portaudio_backend());
  return *engine;
}

}  // namespace korvane
