// The audio callback path through the fake device layer, with the engine's drain
// thread running: nanoseconds per 256-frame stereo block (input callback with
// recording and monitoring on, then the output callback), beside a bare loop that only
// applies the gain and copies the block. And the drops of a 60-second recording at
// 48 kHz with its one-second queue, fed at 10 and 60 times the device's pace.

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/paths.hpp"
#include "plugins/audio_engine.hpp"
#include "audio_fake.hpp"

namespace korvane {
namespace {

constexpr size_t frames = 256;
constexpr uint32_t rate = 48000;

std::shared_ptr<FakeAudioBackend> stereo_device() {
  auto backend = std::make_shared<FakeAudioBackend>();
  backend->devices = {{"Mic", InputConfig{2, rate, SampleFormat::f32}}};
  return backend;
}

std::vector<float> test_block() {
  std::vector<float> block(frames * 2);
  for (size_t i = 0; i < block.size(); ++i) block[i] = float(i % 200) / 200.0f - 0.5f;
  return block;
}

void BM_ReferenceGainCopy(benchmark::State& state) {
  auto in = test_block();
  std::vector<float> out(in.size());
  float gain = 1.5f;
  for (auto _ : state) {
    for (size_t i = 0; i < in.size(); ++i) out[i] = in[i] * gain;
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ReferenceGainCopy);

void BM_CallbackBlock(benchmark::State& state) {
  auto backend = stereo_device();
  AudioEngine engine(backend);
  if (!engine.start(std::nullopt, frames)) {
    state.SkipWithError("the fake engine did not start");
    return;
  }
  engine.set_monitor(true);
  engine.rec_start();
  auto in = test_block();
  std::vector<float> out(in.size());
  for (auto _ : state) {
    backend->feed_input(in.data(), in.size());
    backend->pull_output(out.data(), out.size());
    benchmark::DoNotOptimize(out.data());
  }
  engine.stop();
}
BENCHMARK(BM_CallbackBlock);

void BM_RecordingDrops(benchmark::State& state) {
  const auto speedup = state.range(0);
  const uint64_t blocks = 60ull * rate / frames;
  const auto period = std::chrono::nanoseconds(1'000'000'000ll * frames / rate / speedup);
  for (auto _ : state) {
    auto backend = stereo_device();
    AudioEngine engine(backend, {.rec_stop_settle = std::chrono::milliseconds(0)});
    if (!engine.start(std::nullopt, frames)) {
      state.SkipWithError("the fake engine did not start");
      return;
    }
    engine.rec_start();
    auto in = test_block();
    std::vector<float> out(in.size());
    auto next = std::chrono::steady_clock::now();
    for (uint64_t b = 0; b < blocks; ++b) {
      backend->feed_input(in.data(), in.size());
      backend->pull_output(out.data(), out.size());
      next += period;
      std::this_thread::sleep_until(next);
    }
    // The drain thread's last pass.
    auto shared = engine.shared();
    const uint64_t fed = blocks * frames * 2;
    for (int i = 0; i < 200 && shared->recording_buffer.samples() < fed; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    uint64_t kept = shared->recording_buffer.samples();
    state.counters["fed_samples"] = double(fed);
    state.counters["dropped_samples"] = double(fed - kept);
    engine.stop();
  }
}
BENCHMARK(BM_RecordingDrops)->Arg(10)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace korvane

BENCHMARK_MAIN();
