/*
 * Plays an audio input back through the default output and records it to a 16-bit stereo WAV file.
 * AudioEngine sends start and stop commands to one engine thread, which owns the streams. The
 * input callback scales the samples and pushes them into two queues: the output callback empties
 * the monitor queue, and a drain thread moves the recording queue into RecordingBuffer's temporary
 * file, which keeps file writes off the real-time thread. Switches, gain, level and sample rate
 * live in AudioShared, which all these threads share. A recording runs from rec_start to rec_stop,
 * which copies the temporary file behind a WAV header.
 */
#include "plugins/audio_engine.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <system_error>

#include "platform/io.hpp"
#include "platform/paths.hpp"
#include "plugins/plugins.hpp"
#include "util/log.hpp"

namespace korvane {

std::string_view sample_format_name(SampleFormat format) {
  // Indexed by the enum's value, so the order must match the declaration of SampleFormat.
  static constexpr std::string_view names[] = {"I8",  "I16", "I32", "I64", "U8",
                                               "U16", "U32", "U64", "F32", "F64"};
  return names[static_cast<size_t>(format)];
}

int16_t wav_sample(float sample) {
  // A NaN would pass the clamp, and its conversion is undefined: it becomes silence.
  if (std::isnan(sample)) return 0;
  // Full scale maps to 32767 on both sides, so -1.0 becomes -32767 and -32768 never occurs. The
  // cast drops the fraction: 0.5 gives 16383.5 and then 16383.
  return static_cast<int16_t>(std::clamp(sample, -1.0f, 1.0f) * 32767.0f);
}

void RecordingBuffer::reset() {
  std::lock_guard lock(mutex_);
  samples_ = 0;
  problem_.clear();
  std::string folder = system_temp_dir().string();
  // O_TMPFILE makes a file without a name, which the system removes once its last descriptor is
  // closed, even after a crash.
  file_.reset(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  // Nothing is returned to the caller; the text waits here until take hands it over, and append
  // drops what arrives meanwhile.
  if (!file_) problem_ = "録音用の一時ファイルを作れません: " + errno_text(errno);
}

void RecordingBuffer::append(const float* samples, size_t count) {
  std::lock_guard lock(mutex_);
  // After the first problem nothing more is stored, so the file is a continuous beginning of the
  // recording and has no gap in it.
  if (!file_ || !problem_.empty()) return;
  // samples_ never passes limit_. With room for 300 samples and 512 arriving, 300 are written and
  // the problem below is set, which ends the recording there.
  size_t room = static_cast<size_t>(std::min<uint64_t>(count, limit_ - samples_));
  std::array<int16_t, DRAIN_CHUNK> converted;
  for (size_t done = 0; done < room;) {
    size_t n = std::min(room - done, converted.size());
    for (size_t i = 0; i < n; ++i) converted[i] = wav_sample(samples[done + i]);
    // Little-endian on every machine this runs on, as the WAV file wants.
    auto written = write_all(
        file_.get(), std::string_view(reinterpret_cast<const char*>(converted.data()), n * sizeof(int16_t)));
    if (!written) {
      problem_ = "録音用の一時ファイルに書けません: " + written.error();
      return;
    }
    // Counted only after the whole piece is written. Bytes of a piece that failed halfway lie
    // beyond samples_, and write_wav never reads them.
    samples_ += n;
    done += n;
  }
  if (room < count) problem_ = "録音が WAV ファイルの上限 (4 GiB) に達したため、そこまでを保存しました";
}

RecordingBuffer::Taken RecordingBuffer::take() {
  std::lock_guard lock(mutex_);
  Taken taken{std::move(file_), samples_, std::move(problem_)};
  samples_ = 0;
  // A moved-from string is valid but need not be empty, and text left in it would make append
  // refuse samples.
  problem_.clear();
  return taken;
}

uint64_t RecordingBuffer::samples() {
  std::lock_guard lock(mutex_);
  return samples_;
}

// Both callbacks work through the block in pieces of this many frames, staged on the
// stack, so that each piece moves through a queue in one publication.
constexpr size_t piece_frames = 256;

void process_input_block(AudioShared& shared, SampleQueue& monitor, SampleQueue& recording, uint16_t channels,
                         const float* samples, size_t count) noexcept {
  // Gain and switch are read once per block, so a change takes effect at the next block. Relaxed
  // order is enough because neither value announces other data.
  float gain = shared.gain.load(std::memory_order_relaxed);
  bool recording_on = shared.recording.load(std::memory_order_relaxed);
  // Zero channels count as one, which avoids a division by zero. An incomplete frame at the end of
  // the block is ignored.
  size_t stride = std::max<size_t>(channels, 1);
  size_t frames = count / stride;
  float peak = 0.0f;
  float stereo[piece_frames * 2];
  for (size_t done = 0; done < frames;) {
    size_t n = std::min(piece_frames, frames - done);
    const float* frame = samples + done * stride;
    for (size_t i = 0; i < n; ++i, frame += stride) {
      // Both queues carry stereo whatever the input has: mono goes to both sides, and channels
      // after the second are dropped. A four-channel block of 1024 samples is 256 frames and puts
      // 512 samples in a queue.
      float left = frame[0] * gain;
      float right = stride > 1 ? frame[1] * gain : left;
      stereo[2 * i] = left;
      stereo[2 * i + 1] = right;
      // A NaN never compares as greater, so it cannot get into the peak and from there stick in
      // the smoothed level.
      peak = std::max(peak, std::max(std::fabs(left), std::fabs(right)));
    }
    monitor.push_many(stereo, 2 * n);
    if (recording_on) recording.push_many(stereo, 2 * n);
    done += n;
  }
  float level = shared.level.load(std::memory_order_relaxed);
  // The smoothing advances once per block and not per unit of time, so the meter moves more slowly
  // with larger buffers. The peak is measured after the gain and capped at 1.
  shared.level.store(LEVEL_KEEP * level + LEVEL_NEW * std::min(peak, 1.0f), std::memory_order_relaxed);
}

void process_output_block(AudioShared& shared, SampleQueue& monitor, float* out, size_t count) noexcept {
  bool monitor_on = shared.monitor.load(std::memory_order_relaxed);
  // Two samples a frame leave the queue either way, so it empties at the output's pace;
  // what is missing, or everything while the monitor is off, is silence.
  size_t frames = count / 2;
  for (size_t done = 0; done < frames;) {
    size_t n = std::min(piece_frames, frames - done);
    float* piece = out + 2 * done;
    size_t got = monitor_on ? monitor.pop_many(piece, 2 * n) : 0;
    if (!monitor_on) {
      float discarded[piece_frames * 2];
      // Without this, turning the monitor on would first play old sound still waiting in the
      // queue.
      monitor.pop_many(discarded, 2 * n);
    }
    // With 512 samples wanted and 300 in the queue, the last 212 become silence.
    std::fill(piece + got, piece + 2 * n, 0.0f);
    done += n;
  }
  // An odd trailing sample has no frame; it stays silent.
  if (count % 2 != 0) out[count - 1] = 0.0f;
}

namespace {

void log_stream_error(const std::string& error) { log_line("[audio]", "stream error: " + error); }

// The streams and the drain thread of a started engine.
struct RunningEngine {
  std::unique_ptr<AudioStream> input;
  std::unique_ptr<AudioStream> output;
  std::shared_ptr<std::atomic<bool>> run;
  std::thread drain;

  // Must run before a started engine is destroyed, as destroying a joinable thread ends the
  // program. The drain thread leaves its loop without emptying the queue, so samples still in it
  // are dropped. The join can take as long as one idle sleep or one append.
  void stop() {
    run->store(false);
    if (drain.joinable()) drain.join();
    input.reset();
    output.reset();
  }
};

void recording_drain_thread(std::shared_ptr<std::atomic<bool>> run, std::shared_ptr<SampleQueue> queue,
                            std::shared_ptr<AudioShared> shared, std::chrono::milliseconds idle) {
  std::vector<float> chunk(DRAIN_CHUNK);
  while (run->load()) {
    size_t n = queue->pop_many(chunk.data(), chunk.size());
    if (n == 0) {
      std::this_thread::sleep_for(idle);
      continue;
    }
    // Samples are popped even when recording is off, so what was still queued when it stopped is
    // thrown away here and not left for the next recording.
    if (shared->recording.load()) shared->recording_buffer.append(chunk.data(), n);
  }
}

Result<AudioDeviceId> pick_input(AudioBackend& backend, const std::optional<std::string>& name) {
  if (!name) {
    auto device = backend.default_input();
    if (!device) return fail("入力デバイスがありません");
    return *device;
  }
  auto devices = backend.input_devices();
  if (!devices) return fail(devices.error());
  for (auto device : *devices) {
    auto found = backend.device_name(device);
    // Devices are found by name, so of several with the same name the first is used; one whose
    // name cannot be read is passed over.
    if (found && *found == *name) return device;
  }
  return fail("入力デバイスが見つかりません");
}

Result<AudioDeviceInfo> start_engine(AudioBackend& backend, const std::shared_ptr<AudioShared>& shared,
                                     const AudioStartCommand& command, const AudioEngineOptions& options,
                                     std::unique_ptr<RunningEngine>& running) {
  auto input = pick_input(backend, command.device);
  if (!input) return fail(input.error());
  auto name = backend.device_name(*input);
  AudioDeviceInfo info;
  info.device = name ? *name : "入力";
  auto config = backend.default_input_config(*input);
  if (!config) return fail(config.error());
  if (config->format != SampleFormat::f32)
    return fail("この入力は f32 非対応です (" + std::string(sample_format_name(config->format)) + ")");
  // With no rate the recording queue would have no room and the WAV no time base.
  if (config->sample_rate == 0) return fail("入力デバイスのサンプルレートが 0 です");
  auto output = backend.default_output();
  if (!output) return fail("出力デバイスがありません");

  // process_input_block gets this same count, so its stride matches the layout that the stream was
  // opened with.
  uint16_t in_channels = std::max<uint16_t>(config->channels, 1);
  StreamConfig in_config{in_channels, config->sample_rate, command.buffer_frames};
  // The output runs at the input's rate because samples go from one callback to the other without
  // resampling.
  StreamConfig out_config{2, config->sample_rate, command.buffer_frames};
  shared->sample_rate.store(config->sample_rate);

  // Sizes are in samples, not frames. A buffer of 256 frames gives 256 * 8 + 4096 = 6144 samples,
  // which is 3072 stereo frames or twelve buffers.
  auto monitor = std::make_shared<SampleQueue>(size_t{command.buffer_frames} * 8 + 4096);
  // One second of stereo: 96000 samples at 48 kHz. The drain thread may fall behind by that much.
  auto recording = std::make_shared<SampleQueue>(size_t{config->sample_rate} * 2);

  auto in_stream = backend.build_input(
      *input, in_config,
      [shared, monitor, recording, in_channels](const float* samples, size_t count) {
        process_input_block(*shared, *monitor, *recording, in_channels, samples, count);
      },
      log_stream_error);
  // From here on an early return destroys the streams built so far, which stops them.
  if (!in_stream) return fail("入力ストリーム生成失敗: " + in_stream.error());
  auto out_stream = backend.build_output(
      *output, out_config,
      [shared, monitor](float* out, size_t count) { process_output_block(*shared, *monitor, out, count); },
      log_stream_error);
  if (!out_stream) return fail("出力ストリーム生成失敗: " + out_stream.error());
  if (auto started = (*in_stream)->start(); !started) return fail(started.error());
  if (auto started = (*out_stream)->start(); !started) return fail(started.error());

  RunningEngine engine{
      std::move(*in_stream), std::move(*out_stream), std::make_shared<std::atomic<bool>>(true), {}};
  try {
    engine.drain = std::thread(recording_drain_thread, engine.run, recording, shared, options.drain_idle);
  } catch (const std::system_error& e) {
    return fail(e.what());
  }
  // Handed over only when everything runs, so after a failure `running` is as empty as the caller
  // left it.
  running = std::make_unique<RunningEngine>(std::move(engine));
  info.sample_rate = config->sample_rate;
  info.buffer_frames = command.buffer_frames;
  return info;
}

// Streams are built, started and stopped on this thread alone, so commands take effect one after
// another without a lock.
void audio_engine_thread(QueueReceiver<AudioCommand> commands, std::shared_ptr<AudioShared> shared,
                         std::shared_ptr<AudioBackend> backend, AudioEngineOptions options) {
  std::unique_ptr<RunningEngine> running;
  auto stop_running = [&] {
    if (running) running->stop();
    running.reset();
  };
  // Ends once the senders are gone, which is how the destructor asks the thread to finish.
  while (auto command = commands.recv()) {
    if (auto* stop = std::get_if<AudioStopCommand>(&*command)) {
      stop_running();
      (void)stop->reply.send(true);
      continue;
    }
    auto& start = std::get<AudioStartCommand>(*command);
    // The old streams go first, so the device is free for the new ones; if the new start then
    // fails, nothing is running.
    stop_running();
    (void)start.reply.send(start_engine(*backend, shared, start, options, running));
  }
  stop_running();
}

void put_u32(std::string& out, uint32_t value) {
  // Lowest byte first, as WAV requires: 48000 is 0xBB80 and is written as 80 BB 00 00.
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}
void put_u16(std::string& out, uint16_t value) {
  out += static_cast<char>(value & 0xff);
  out += static_cast<char>(value >> 8);
}

std::string wav_header(uint64_t samples, uint32_t rate) {
  std::string header = "RIFF";
  // `samples` counts both channels at two bytes each, and 36 is the rest of the 44-byte header
  // after this field. For 48000 samples the data size is 96000 and this field 96036. Both must fit
  // 32 bits, so the buffer's limit has to keep recordings below that.
  put_u32(header, static_cast<uint32_t>(2 * samples + 36));
  header += "WAVEfmt ";
  put_u32(header, 16);
  put_u16(header, 1);
  put_u16(header, 2);
  put_u32(header, rate);
  // Bytes per second: two channels of two bytes make a four-byte frame, so 48 kHz gives 192000.
  put_u32(header, rate * 4);
  put_u16(header, 4);
  put_u16(header, 16);
  header += "data";
  put_u32(header, static_cast<uint32_t>(2 * samples));
  return header;
}

// Writes the header and the buffer's samples into the file at `path` inside the plugins
// folder, reached without following links.
Status write_wav(const std::string& path, RecordingBuffer::Taken& taken, uint32_t rate) {
  auto file = create_plugin_file(path);
  if (!file) return fail(file.error());
  if (auto status = write_all(file->get(), wav_header(taken.samples, rate)); !status) return status;
  std::vector<char> block(1 << 16);
  uint64_t left = taken.samples * 2;
  off_t offset = 0;
  while (left > 0) {
    // pread takes its own offset, because the file's position still stands at the end, where
    // append stopped writing.
    ssize_t n = ::pread(taken.file.get(), block.data(), std::min<uint64_t>(left, block.size()), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno_text(errno));
    // The file is shorter than the sample count says; without this check the loop would never end.
    if (n == 0) return fail("録音用の一時ファイルが途中で終わっています");
    if (auto status = write_all(file->get(), std::string_view(block.data(), size_t(n))); !status)
      return status;
    offset += n;
    left -= static_cast<uint64_t>(n);
  }
  return {};
}

}  // namespace

AudioEngine::AudioEngine(std::shared_ptr<AudioBackend> backend, AudioEngineOptions options)
    : backend_(std::move(backend)),
      options_(options),
      shared_(std::make_shared<AudioShared>(options.wav_sample_limit)) {}

AudioEngine::~AudioEngine() {
  {
    std::lock_guard lock(lock_);
    // Must come before the join, since the thread waits for commands as long as a sender exists.
    commands_.reset();
  }
  if (thread_.joinable()) thread_.join();
}

std::shared_ptr<AudioShared> AudioEngine::shared() const { return shared_; }

std::vector<AudioInputDevice> AudioEngine::input_devices() {
  std::vector<AudioInputDevice> listed;
  auto devices = backend_->input_devices();
  // A failed query gives an empty list, not an error.
  if (!devices) return listed;
  size_t position = 0;
  for (auto device : *devices) {
    ++position;
    auto name = backend_->device_name(device);
    std::string text = name ? *name : "入力 " + std::to_string(position);
    listed.push_back({text, text});
  }
  return listed;
}

Result<AudioDeviceInfo> AudioEngine::start(std::optional<std::string> device, uint32_t buffer_frames) {
  buffer_frames = std::clamp(buffer_frames, MIN_BUFFER_FRAMES, MAX_BUFFER_FRAMES);
  std::optional<QueueSender<AudioCommand>> sender;
  {
    std::lock_guard lock(lock_);
    if (!commands_) {
      auto [to_engine, from_commands] = make_unbounded<AudioCommand>();
      try {
        thread_ = std::thread(audio_engine_thread, std::move(from_commands), shared_, backend_, options_);
      } catch (const std::system_error& e) {
        return fail(e.what());
      }
      // Stored only once the thread exists, so after a failed start the next call tries again.
      commands_.emplace(std::move(to_engine));
    }
    // A copy of the sender lets the lock go before the wait below, so a slow device does not block
    // other callers on it.
    sender.emplace(*commands_);
  }
  auto [reply, replies] = make_one_slot<Result<AudioDeviceInfo>>();
  if (!sender->send(AudioStartCommand{std::move(device), buffer_frames, std::move(reply)}))
    return fail("engine gone");
  auto answer = replies.recv();
  // No answer means that the engine thread dropped the command or ended before it replied.
  if (!answer) return fail("engine no reply");
  return std::move(*answer);
}

void AudioEngine::stop() {
  std::optional<QueueSender<AudioCommand>> sender;
  {
    std::lock_guard lock(lock_);
    // The engine thread is created by the first start, so before that there is nothing to stop.
    if (!commands_) return;
    sender.emplace(*commands_);
  }
  // Waiting for the reply means that the streams are gone when this returns.
  auto [reply, replies] = make_one_slot<bool>();
  (void)sender->send(AudioStopCommand{std::move(reply)});
  (void)replies.recv();
}

void AudioEngine::set_monitor(bool on) { shared_->monitor.store(on); }

void AudioEngine::set_gain(float gain) { shared_->gain.store(std::clamp(gain, 0.0f, MAX_GAIN)); }

float AudioEngine::level() { return shared_->level.load(); }

void AudioEngine::rec_start() {
  // The new file must be ready before the flag goes up, or the first samples would meet the
  // previous state and be lost or mixed into it.
  shared_->recording_buffer.reset();
  shared_->recording.store(true);
}

Status AudioEngine::rec_stop(const std::string& path) {
  auto shared = this->shared();
  shared->recording.store(false);
  // Lets a callback or an append that saw the flag still set finish before the buffer is taken
  // away.
  std::this_thread::sleep_for(options_.rec_stop_settle);
  uint32_t rate = std::max(shared->sample_rate.load(), MIN_WAV_RATE);
  auto taken = shared->recording_buffer.take();
  // With no samples, a stored problem such as a temporary file that could not be created explains
  // more than "empty".
  if (taken.samples == 0) return fail(taken.problem.empty() ? "録音データが空です" : taken.problem);
  if (auto written = write_wav(path, taken, rate); !written) return written;
  // The file holds what was kept; the user still learns what was not.
  if (!taken.problem.empty()) return fail(taken.problem);
  return {};
}

}  // namespace korvane
