// The audio device layer over PortAudio (its ALSA host on this platform).
//
// PortAudio converts samples itself, so every device offers 32-bit float. It names no
// default channel count: a device's input is taken as stereo, or mono when it has one
// channel, since the engine uses at most two. PortAudio reports no errors of running
// streams to a callback, so the error callback is kept but never called. Its calls are
// not thread-safe: one lock serialises them (never taken in the stream callbacks).

#include <portaudio.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "plugins/audio_device.hpp"

namespace korvane {

namespace {

// One open PortAudio stream with its sample callbacks. PortAudioBackend::open hands this object's
// address to PortAudio as the callback's user data, so it must stay at that address until the
// stream is closed; it lives on the heap, and moving the unique_ptr leaves it in place.
class PortAudioStream : public AudioStream {
 public:
  PortAudioStream(std::mutex& lock, InputCallback in, OutputCallback out, uint16_t channels)
      : lock_(lock), in_(std::move(in)), out_(std::move(out)), channels_(channels) {}
  // stream_ is null when opening failed, and then there is nothing to close. Otherwise the stream
  // is closed in the body, before in_ and out_ are destroyed, so a last block still finds its
  // callbacks.
  ~PortAudioStream() override {
    if (stream_ == nullptr) return;
    std::lock_guard lock(lock_);
    Pa_CloseStream(stream_);
  }

  Status start() override {
    std::lock_guard lock(lock_);
    PaError error = Pa_StartStream(stream_);
    if (error != paNoError) return fail(Pa_GetErrorText(error));
    return {};
  }

  // Runs on PortAudio's own thread, and reaches the object through `self` because PortAudio takes
  // a plain function pointer. It must not take lock_: a thread closing the stream holds that lock
  // while it waits for this callback to finish.
  static int on_block(const void* input, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                      PaStreamCallbackFlags, void* self) {
    auto* stream = static_cast<PortAudioStream*>(self);
    // The callbacks count interleaved samples, not frames: 256 stereo frames give 512.
    size_t count = frames * stream->channels_;
    // A stream opened in one direction has an empty callback and a null buffer for the other, so
    // just one of these two lines acts.
    if (stream->in_ && input != nullptr) stream->in_(static_cast<const float*>(input), count);
    if (stream->out_ && output != nullptr) stream->out_(static_cast<float*>(output), count);
    return paContinue;
  }

  PaStream* stream_ = nullptr;

 private:
  // Belongs to the backend, which must therefore outlive its streams.
  std::mutex& lock_;
  InputCallback in_;
  OutputCallback out_;
  uint16_t channels_;
};

class PortAudioBackend : public AudioBackend {
 public:
  Result<std::vector<AudioDeviceId>> input_devices() override {
    std::lock_guard lock(lock_);
    if (auto ready = initialised(); !ready) return fail(ready.error());
    int count = Pa_GetDeviceCount();
    // A negative count is a PaError code, not a number of devices.
    if (count < 0) return fail(Pa_GetErrorText(count));
    std::vector<AudioDeviceId> ids;
    for (int i = 0; i < count; ++i) {
      const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
      // The id is PortAudio's own index, so the list may have gaps: with an output-only device at
      // 1, it could be 0, 2.
      if (info != nullptr && info->maxInputChannels > 0) ids.push_back(i);
    }
    return ids;
  }

  std::optional<AudioDeviceId> default_input() override { return default_device(Pa_GetDefaultInputDevice); }

  std::optional<AudioDeviceId> default_output() override { return default_device(Pa_GetDefaultOutputDevice); }

  Result<std::string> device_name(AudioDeviceId device) override {
    std::lock_guard lock(lock_);
    // A failed initialisation ends in the same null as an unknown index, and so in the same error.
    const PaDeviceInfo* info = initialised() ? Pa_GetDeviceInfo(device) : nullptr;
    if (info == nullptr || info->name == nullptr) return fail("no such device");
    return std::string(info->name);
  }

  Result<InputConfig> default_input_config(AudioDeviceId device) override {
    std::lock_guard lock(lock_);
    const PaDeviceInfo* info = initialised() ? Pa_GetDeviceInfo(device) : nullptr;
    if (info == nullptr) return fail("no such device");
    if (info->maxInputChannels <= 0) return fail("the device has no input");
    InputConfig config;
    // Eight channels become 2 and one stays 1; the check above rules out 0 and negative counts
    // before the cast.
    config.channels = static_cast<uint16_t>(std::min(info->maxInputChannels, 2));
    config.sample_rate = static_cast<uint32_t>(std::lround(std::max(info->defaultSampleRate, 0.0)));
    config.format = SampleFormat::f32;
    return config;
  }

  Result<std::unique_ptr<AudioStream>> build_input(AudioDeviceId device, const StreamConfig& config,
                                                   InputCallback data, StreamErrorCallback) override {
    return open(device, config, std::move(data), nullptr, true);
  }

  Result<std::unique_ptr<AudioStream>> build_output(AudioDeviceId device, const StreamConfig& config,
                                                    OutputCallback data, StreamErrorCallback) override {
    return open(device, config, nullptr, std::move(data), false);
  }

 private:
  // Takes the PortAudio query as a function pointer, so that it is called only once the lock is
  // held and the library is initialised.
  std::optional<AudioDeviceId> default_device(PaDeviceIndex (*which)()) {
    std::lock_guard lock(lock_);
    if (!initialised()) return std::nullopt;
    PaDeviceIndex device = which();
    if (device == paNoDevice) return std::nullopt;
    return device;
  }

  // The caller must hold lock_. The first Pa_Initialize result is kept, a failure included, so
  // later calls repeat that error without trying again.
  Status initialised() {
    if (!init_) {
      PaError error = Pa_Initialize();
      init_ = error;
    }
    if (*init_ != paNoError) return fail(Pa_GetErrorText(*init_));
    return {};
  }

  Result<std::unique_ptr<AudioStream>> open(AudioDeviceId device, const StreamConfig& config,
                                            InputCallback in, OutputCallback out, bool input) {
    // Declared before the lock, so on an early return the mutex is released first; the stream's
    // destructor may lock the same mutex, which is not recursive.
    auto stream = std::make_unique<PortAudioStream>(lock_, std::move(in), std::move(out), config.channels);
    std::lock_guard lock(lock_);
    if (auto ready = initialised(); !ready) return fail(ready.error());
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    if (info == nullptr) return fail("no such device");
    PaStreamParameters params{};
    params.device = device;
    params.channelCount = config.channels;
    params.sampleFormat = paFloat32;
    params.suggestedLatency = input ? info->defaultLowInputLatency : info->defaultLowOutputLatency;
    // Exactly one direction gets parameters; the null one makes the stream input-only or
    // output-only. The stream is opened stopped, and no block arrives until start().
    PaError error = Pa_OpenStream(&stream->stream_, input ? &params : nullptr, input ? nullptr : &params,
                                  config.sample_rate, config.buffer_frames, paNoFlag,
                                  &PortAudioStream::on_block, stream.get());
    if (error != paNoError) {
      // Keeps the destructor from closing a stream that was never opened.
      stream->stream_ = nullptr;
      return fail(Pa_GetErrorText(error));
    }
    return std::unique_ptr<AudioStream>(std::move(stream));
  }

  std::mutex lock_;  // serialises every PortAudio call
  std::optional<PaError> init_;
};

}  // namespace

std::shared_ptr<AudioBackend> make_portaudio_backend() { return std::make_shared<PortAudioBackend>(); }

}  // namespace korvane
