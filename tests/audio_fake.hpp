#pragma once

// An audio device layer without devices behind it, for tests and benchmarks: its
// devices are a table, and the caller drives the live streams' callbacks itself, on its
// own thread, one block at a time.

#include <mutex>

#include "plugins/audio_device.hpp"

namespace korvane {

struct FakeAudioDevice {
  std::optional<std::string> name;  // nothing: the name cannot be read
  Result<InputConfig> input = InputConfig{2, 48000, SampleFormat::f32};
  bool has_input = true;
};

class FakeAudioBackend : public AudioBackend {
 public:
  // The table; set before the engine uses the layer.
  std::vector<FakeAudioDevice> devices;
  std::optional<AudioDeviceId> default_input_device = 0;
  std::optional<AudioDeviceId> default_output_device = 0;
  std::optional<std::string> list_error;
  std::optional<std::string> input_build_error;
  std::optional<std::string> output_build_error;
  std::optional<std::string> start_error;

  // Runs the live input stream's callback on one block; false when no input stream
  // runs.
  bool feed_input(const float* samples, size_t count);
  // Runs the live output stream's callback; false when no output stream runs.
  bool pull_output(float* samples, size_t count);
  // Reports an error from the live input stream.
  void report_input_error(const std::string& error);

  // How many streams exist now, and how many were ever built.
  int live_streams();
  int built_streams();
  // The configuration of the latest input and output stream built.
  StreamConfig last_input_config();
  StreamConfig last_output_config();

  Result<std::vector<AudioDeviceId>> input_devices() override;
  std::optional<AudioDeviceId> default_input() override { return default_input_device; }
  std::optional<AudioDeviceId> default_output() override { return default_output_device; }
  Result<std::string> device_name(AudioDeviceId device) override;
  Result<InputConfig> default_input_config(AudioDeviceId device) override;
  Result<std::unique_ptr<AudioStream>> build_input(AudioDeviceId device, const StreamConfig& config,
                                                   InputCallback data,
                                                   StreamErrorCallback error) override;
  Result<std::unique_ptr<AudioStream>> build_output(AudioDeviceId device,
                                                    const StreamConfig& config, OutputCallback data,
                                                    StreamErrorCallback error) override;

  class Stream;

 private:
  friend class Stream;
  Result<std::unique_ptr<AudioStream>> build(bool input, const StreamConfig& config,
                                             InputCallback in, OutputCallback out,
                                             StreamErrorCallback error);
  // Guards the live streams against the engine thread building and releasing them.
  std::mutex mutex_;
  Stream* input_ = nullptr;
  Stream* output_ = nullptr;
  int live_ = 0;
  int built_ = 0;
  StreamConfig last_input_{};
  StreamConfig last_output_{};
};

}  // namespace korvane
