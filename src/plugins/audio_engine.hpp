#pragma once

// The audio engine: one thread that opens and closes the device streams, two real-time
// callbacks that carry the samples (input to the monitor and recording queues, monitor
// queue to the output), a drain thread that moves recorded samples into the recording
// buffer, and the WAV file that a recording ends in.
//
// The recording buffer is a temporary file of 16-bit samples rather than memory, so an
// hour of 48 kHz stereo costs disk, not 1.4 GB of memory; it stops growing at what a WAV
// header can describe.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/fd.hpp"
#include "util/channel.hpp"
#include "util/json_record.hpp"
#include "util/result.hpp"
#include "util/spsc_queue.hpp"
#include "plugins/audio_device.hpp"

namespace korvane {

inline constexpr uint32_t MIN_BUFFER_FRAMES = 32;
inline constexpr uint32_t MAX_BUFFER_FRAMES = 8192;
inline constexpr float MAX_GAIN = 4.0f;
inline constexpr float LEVEL_KEEP = 0.6f;
inline constexpr float LEVEL_NEW = 0.4f;
inline constexpr size_t DRAIN_CHUNK = 8192;
inline constexpr uint32_t MIN_WAV_RATE = 8000;
// The most 16-bit samples whose data and header sizes fit the WAV header's 32-bit size
// fields (2 × n + 36), kept to whole stereo frames.
inline constexpr uint64_t MAX_WAV_SAMPLES = ((UINT32_MAX - 36) / 2) & ~uint64_t{1};

struct AudioDeviceInfo {
  uint32_t sample_rate = 0;
  uint16_t channels = 2;
  uint32_t buffer_frames = 0;
  std::string device;

  static constexpr std::string_view json_name = "AudioDeviceInfo";
  static constexpr auto json_fields() {
    return std::tuple{json_field("sample_rate", &AudioDeviceInfo::sample_rate),
                      json_field("channels", &AudioDeviceInfo::channels),
                      json_field("buffer_frames", &AudioDeviceInfo::buffer_frames),
                      json_field("device", &AudioDeviceInfo::device)};
  }
};

struct AudioInputDevice {
  std::string id;
  std::string label;

  static constexpr std::string_view json_name = "AudioInputDevice";
  static constexpr auto json_fields() {
    return std::tuple{json_field("id", &AudioInputDevice::id), json_field("label", &AudioInputDevice::label)};
  }
};

// A sample as the WAV file holds it: clamped to -1..1, times 32767, cut towards zero.
int16_t wav_sample(float sample);

// The recorded samples, as 16-bit samples in an unnamed temporary file.
class RecordingBuffer {
 public:
  explicit RecordingBuffer(uint64_t sample_limit) : limit_(sample_limit) {}

  // Empties the buffer: a fresh temporary file.
  void reset();
  // Appends what still fits below the limit; the rest is refused and remembered.
  void append(const float* samples, size_t count);

  struct Taken {
    Fd file;
    uint64_t samples = 0;
    // Why samples were not kept (the size limit, a failed temporary file), or empty.
    std::string problem;
  };
  // Takes the contents out, leaving the buffer empty and without a file.
  Taken take();
  // How many samples it holds now.
  uint64_t samples();

 private:
  std::mutex mutex_;  // guards everything below
  Fd file_;
  uint64_t samples_ = 0;
  std::string problem_;
  const uint64_t limit_;
};

// What the commands, the engine thread, the callbacks and the drain thread share.
struct AudioShared {
  explicit AudioShared(uint64_t sample_limit) : recording_buffer(sample_limit) {}

  std::atomic<float> gain{1.0f};
  std::atomic<float> level{0.0f};
  std::atomic<uint32_t> sample_rate{0};
  std::atomic<bool> monitor{false};
  std::atomic<bool> recording{false};
  RecordingBuffer recording_buffer;
};

using SampleQueue = SpscQueue<float>;

// The work of the input callback on one block of `count` interleaved samples of
// `channels` channels: gain, the monitor and recording queues, the level meter.
void process_input_block(AudioShared& shared, SampleQueue& monitor, SampleQueue& recording, uint16_t channels,
                         const float* samples, size_t count) noexcept;
// The work of the output callback on one stereo block of `count` samples.
void process_output_block(AudioShared& shared, SampleQueue& monitor, float* out, size_t count) noexcept;

// What the engine thread is asked to do; each carries the channel of its one reply.
struct AudioStartCommand {
  std::optional<std::string> device;
  uint32_t buffer_frames = 0;
  QueueSender<Result<AudioDeviceInfo>> reply;
};
struct AudioStopCommand {
  QueueSender<bool> reply;
};
using AudioCommand = std::variant<AudioStartCommand, AudioStopCommand>;

struct AudioEngineOptions {
  std::chrono::milliseconds rec_stop_settle{150};
  std::chrono::milliseconds drain_idle{3};
  uint64_t wav_sample_limit = MAX_WAV_SAMPLES;
};

class AudioEngine {
 public:
  explicit AudioEngine(std::shared_ptr<AudioBackend> backend, AudioEngineOptions options = {});
  // Ends the engine thread after stopping its streams. The program's own engine is never
  // destroyed.
  ~AudioEngine();
  AudioEngine(const AudioEngine&) = delete;
  AudioEngine& operator=(const AudioEngine&) = delete;

  std::vector<AudioInputDevice> input_devices();
  Result<AudioDeviceInfo> start(std::optional<std::string> device, uint32_t buffer_frames);
  void stop();
  void set_monitor(bool on);
  void set_gain(float gain);
  float level();
  void rec_start();
  Status rec_stop(const std::string& path);

  std::shared_ptr<AudioShared> shared() const;

 private:
  const std::shared_ptr<AudioBackend> backend_;
  const AudioEngineOptions options_;
  // Set once here and never replaced, so it is read without the lock.
  const std::shared_ptr<AudioShared> shared_;
  std::mutex lock_;  // the engine lock: guards the two below
  std::optional<QueueSender<AudioCommand>> commands_;
  std::thread thread_;
};

}  // namespace korvane
