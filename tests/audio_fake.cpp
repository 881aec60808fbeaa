/*
 * Plays the part of an audio device layer with at most one started input and one started output
 * stream. build makes and counts a Stream, its start puts it in the input_ or output_ slot, and
 * feed_input, pull_output and report_input_error run the callbacks of whatever is in the slot
 * until the stream is destroyed. Slots, counts and last configurations are shared under mutex_;
 * the device table is read without it.
 */
#include "audio_fake.hpp"

namespace korvane {

class FakeAudioBackend::Stream : public AudioStream {
 public:
  Stream(FakeAudioBackend& owner, bool input, InputCallback in, OutputCallback out,
         StreamErrorCallback error)
      : in_(std::move(in)),
        out_(std::move(out)),
        error_(std::move(error)),
        owner_(owner),
        input_(input) {}
  // Taking the lock first makes destruction wait for a callback in progress, while the callbacks
  // still exist.
  ~Stream() override {
    std::lock_guard lock(owner_.mutex_);
    --owner_.live_;
    // A slot is cleared only if it still holds this stream, so releasing an older one does not
    // disconnect its successor.
    if (owner_.input_ == this) owner_.input_ = nullptr;
    if (owner_.output_ == this) owner_.output_ = nullptr;
  }

  Status start() override {
    std::lock_guard lock(owner_.mutex_);
    if (owner_.start_error) return fail(*owner_.start_error);
    (input_ ? owner_.input_ : owner_.output_) = this;
    return {};
  }

  // build leaves the callback of the other direction empty; it is never called, because start uses
  // only the slot matching input_.
  InputCallback in_;
  OutputCallback out_;
  StreamErrorCallback error_;

 private:
  // The destructor uses the owner, so the backend must outlive its streams.
  FakeAudioBackend& owner_;
  bool input_;
};

// The callback runs with mutex_ held, so it must not call a locking method of this backend or
// release a stream, which would deadlock.
bool FakeAudioBackend::feed_input(const float* samples, size_t count) {
  std::lock_guard lock(mutex_);
  if (input_ == nullptr) return false;
  input_->in_(samples, count);
  return true;
}

bool FakeAudioBackend::pull_output(float* samples, size_t count) {
  std::lock_guard lock(mutex_);
  if (output_ == nullptr) return false;
  output_->out_(samples, count);
  return true;
}

void FakeAudioBackend::report_input_error(const std::string& error) {
  std::lock_guard lock(mutex_);
  if (input_ != nullptr) input_->error_(error);
}

int FakeAudioBackend::live_streams() {
  std::lock_guard lock(mutex_);
  return live_;
}

int FakeAudioBackend::built_streams() {
  std::lock_guard lock(mutex_);
  return built_;
}

StreamConfig FakeAudioBackend::last_input_config() {
  std::lock_guard lock(mutex_);
  return last_input_;
}

StreamConfig FakeAudioBackend::last_output_config() {
  std::lock_guard lock(mutex_);
  return last_output_;
}

Result<std::vector<AudioDeviceId>> FakeAudioBackend::input_devices() {
  if (list_error) return fail(*list_error);
  std::vector<AudioDeviceId> ids;
  // An id is the index in the table: with inputs at entries 0 and 2 only, the result is 0, 2.
  for (size_t i = 0; i < devices.size(); ++i)
    if (devices[i].has_input) ids.push_back(static_cast<AudioDeviceId>(i));
  return ids;
}

Result<std::string> FakeAudioBackend::device_name(AudioDeviceId device) {
  if (device < 0 || static_cast<size_t>(device) >= devices.size()) return fail("no such device");
  const auto& name = devices[static_cast<size_t>(device)].name;
  if (!name) return fail("the name cannot be read");
  return *name;
}

Result<InputConfig> FakeAudioBackend::default_input_config(AudioDeviceId device) {
  if (device < 0 || static_cast<size_t>(device) >= devices.size()) return fail("no such device");
  return devices[static_cast<size_t>(device)].input;
}

Result<std::unique_ptr<AudioStream>> FakeAudioBackend::build(bool input, const StreamConfig& config,
                                                             InputCallback in, OutputCallback out,
                                                             StreamErrorCallback error) {
  // A refused build returns before the counters change, so built_ counts successes only.
  if (const auto& refusal = input ? input_build_error : output_build_error) return fail(*refusal);
  std::lock_guard lock(mutex_);
  // Counted from building, not from start; the destructor takes it back.
  ++live_;
  ++built_;
  (input ? last_input_ : last_output_) = config;
  return std::unique_ptr<AudioStream>(
      std::make_unique<Stream>(*this, input, std::move(in), std::move(out), std::move(error)));
}

Result<std::unique_ptr<AudioStream>> FakeAudioBackend::build_input(AudioDeviceId,
                                                                   const StreamConfig& config,
                                                                   InputCallback data,
                                                                   StreamErrorCallback error) {
  return build(true, config, std::move(data), nullptr, std::move(error));
}

Result<std::unique_ptr<AudioStream>> FakeAudioBackend::build_output(AudioDeviceId,
                                                                    const StreamConfig& config,
                                                                    OutputCallback data,
                                                                    StreamErrorCallback error) {
  return build(false, config, nullptr, std::move(data), std::move(error));
}

}  // namespace korvane
