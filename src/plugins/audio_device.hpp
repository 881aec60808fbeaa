#pragma once

// What the audio engine needs of an audio device layer: the input devices, the
// defaults, a device's name and default input configuration, and streams of 32-bit
// float samples with a fixed buffer size. PortAudio serves it in the program; a fake
// serves it in tests and benchmarks.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace korvane {

enum class SampleFormat { i8, i16, i32, i64, u8, u16, u32, u64, f32, f64 };

// "I16", "F32" and so on.
std::string_view sample_format_name(SampleFormat format);

struct InputConfig {
  uint16_t channels = 0;
  uint32_t sample_rate = 0;
  SampleFormat format = SampleFormat::f32;
};

struct StreamConfig {
  uint16_t channels = 0;
  uint32_t sample_rate = 0;
  uint32_t buffer_frames = 0;
};

// A device as the layer numbers it.
using AudioDeviceId = int;

// Called on the layer's real-time thread with interleaved samples (`count` samples,
// not frames): they must not allocate, lock or do I/O.
using InputCallback = std::function<void(const float* samples, size_t count)>;
using OutputCallback = std::function<void(float* samples, size_t count)>;
// Called when a running stream reports an error; the stream goes on.
using StreamErrorCallback = std::function<void(const std::string& error)>;

// A built stream; it stops when destroyed.
class AudioStream {
 public:
  virtual ~AudioStream() = default;
  virtual Status start() = 0;
};

class AudioBackend {
 public:
  virtual ~AudioBackend() = default;
  virtual Result<std::vector<AudioDeviceId>> input_devices() = 0;
  virtual std::optional<AudioDeviceId> default_input() = 0;
  virtual std::optional<AudioDeviceId> default_output() = 0;
  virtual Result<std::string> device_name(AudioDeviceId device) = 0;
  virtual Result<InputConfig> default_input_config(AudioDeviceId device) = 0;
  virtual Result<std::unique_ptr<AudioStream>> build_input(AudioDeviceId device, const StreamConfig& config,
                                                           InputCallback data, StreamErrorCallback error) = 0;
  virtual Result<std::unique_ptr<AudioStream>> build_output(AudioDeviceId device, const StreamConfig& config,
                                                            OutputCallback data,
                                                            StreamErrorCallback error) = 0;
};

// The PortAudio layer. PortAudio is initialised on first use and never terminated.
std::shared_ptr<AudioBackend> make_portaudio_backend();

}  // namespace korvane
