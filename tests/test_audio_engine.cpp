// The audio engine through the fake device layer: the engine thread and the drain
// thread are real, the callbacks are driven block by block from the test.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "platform/paths.hpp"
#include "support.hpp"
#include "plugins/audio_engine.hpp"
#include "audio_fake.hpp"

// The replaced operator new hands out malloc's memory, so free is its match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
// Every allocation of this thread, counted, so a test can show that the callbacks make
// none.
thread_local long allocations = 0;
}  // namespace

// Replaces the operator for the whole test program, but the counter is per thread, so work on the
// drain thread does not show up in the test's count. A size of 0 asks for one byte, because
// malloc(0) may return null and would then be taken for a lack of memory.
void* operator new(size_t size) {
  ++allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace korvane {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Gives each test a temporary profile folder as its home, a fake backend with three devices, and
// an engine made on first use. Tests change the backend's fields to shape the next start, push
// input with feed, and read what would be played with pull.
class AudioEngineTest : public ::testing::Test {
 protected:
  // One test also calls this by hand after replacing backend_, so it must fill whatever backend is
  // current. The third device is marked as no input and must stay out of the input list.
  void SetUp() override {
    backend_->devices = {{"Mic", InputConfig{2, 48000, SampleFormat::f32}},
                         {std::nullopt, InputConfig{1, 44100, SampleFormat::f32}},
                         {"Speaker", InputConfig{}, false}};
    home_.emplace(profile_.path());
  }
  void TearDown() override { home_.reset(); }

  // Options count only on the call that creates the engine; later calls return the existing one
  // and ignore them. A test that needs its own options must therefore pass them in its first call.
  AudioEngine& engine(AudioEngineOptions options = {.rec_stop_settle = std::chrono::milliseconds(5),
                                                    .drain_idle = std::chrono::milliseconds(1)}) {
    if (!engine_) engine_ = std::make_unique<AudioEngine>(backend_, options);
    return *engine_;
  }
  // The name is joined without being normalised, so a test can pass ".." steps through to
  // rec_stop.
  std::string plugin_file(const std::string& name) {
    return (profile_.path() / "korvane" / "plugins" / "demo" / name).string();
  }
  // ASSERT_TRUE needs a function returning void, and a failure leaves only this helper, not the
  // calling test.
  void feed(std::vector<float> samples) {
    ASSERT_TRUE(backend_->feed_input(samples.data(), samples.size()));
  }
  // Samples still in the recording queue when the recording stops are dropped: waits
  // until the drain thread has moved them.
  void wait_recorded(uint64_t samples) {
    auto shared = engine().shared();
    ASSERT_TRUE(testing::wait_until([&] { return shared->recording_buffer.samples() >= samples; }))
        << shared->recording_buffer.samples();
  }
  std::vector<float> pull(size_t count) {
    // The odd fill value exposes any sample the output callback leaves unwritten, which zeros
    // would hide as silence.
    std::vector<float> out(count, -9.0f);
    EXPECT_TRUE(backend_->pull_output(out.data(), out.size()));
    return out;
  }

  // Members are destroyed from last to first, so the engine goes before the backend handle and the
  // folder its recordings are written to.
  TempDir profile_;
  std::optional<testing::ScopedHome> home_;
  std::shared_ptr<FakeAudioBackend> backend_ = std::make_shared<FakeAudioBackend>();
  std::unique_ptr<AudioEngine> engine_;
};

// A start that succeeds by mistake shows up as "<ok>" in the comparison, instead of error() being
// called on a result that holds a value.
std::string error_of(const Result<AudioDeviceInfo>& result) {
  return result ? "<ok>" : result.error();
}

// WAV fields are little-endian. Each byte passes through uint8_t first, so that a high byte is not
// sign-extended over the others.
uint32_t u32_at(const std::string& bytes, size_t at) {
  return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
         uint32_t(uint8_t(bytes[at + 2])) << 16 | uint32_t(uint8_t(bytes[at + 3])) << 24;
}
int16_t i16_at(const std::string& bytes, size_t at) {
  return int16_t(uint16_t(uint8_t(bytes[at])) | uint16_t(uint8_t(bytes[at + 1])) << 8);
}

TEST_F(AudioEngineTest, StartClampsTheBufferAndAnswersTheDevice) {
  struct Case {
    uint32_t asked, used;
  } cases[] = {{0, 32}, {10, 32}, {256, 256}, {8192, 8192}, {100000, 8192}};
  // The used size stays within 32 to 8192 frames: 10 is raised to 32 and 100000 is cut to 8192.
  // The same engine is started five times with no stop in between.
  for (auto c : cases) {
    auto info = engine().start(std::nullopt, c.asked);
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(record_text(*info), R"({"sample_rate":48000,"channels":2,"buffer_frames":)" +
                                         std::to_string(c.used) + R"(,"device":"Mic"})");
    EXPECT_EQ(backend_->last_input_config().buffer_frames, c.used);
    EXPECT_EQ(backend_->last_input_config().channels, 2);
    EXPECT_EQ(backend_->last_output_config().channels, 2);
    EXPECT_EQ(backend_->last_output_config().sample_rate, 48000u);
  }
  // Each start stopped the engine before it: only the last two streams are alive.
  EXPECT_EQ(backend_->built_streams(), 10);
  EXPECT_EQ(backend_->live_streams(), 2);
  engine().stop();
  EXPECT_EQ(backend_->live_streams(), 0);
  // Stopping an engine that is already stopped has to be accepted.
  engine().stop();

  // Device 1 has no name, so start answers with a general label, without the position that the
  // device list adds.
  backend_->default_input_device = 1;
  auto unnamed = engine().start(std::nullopt, 64);
  ASSERT_TRUE(unnamed);
  EXPECT_EQ(unnamed->device, "入力");
  EXPECT_EQ(unnamed->sample_rate, 44100u);
}

TEST_F(AudioEngineTest, FailedStartsLeaveTheEngineStopped) {
  struct Case {
    const char* what;
    std::function<void(FakeAudioBackend&)> set_up;
    std::optional<std::string> device;
    std::string error;
  } cases[] = {
      {"no default input",
       [](auto& b) { b.default_input_device.reset(); },
       {},
       "入力デバイスがありません"},
      {"unknown name", [](auto&) {}, "Nope", "入力デバイスが見つかりません"},
      {"unreadable name is passed over", [](auto&) {}, "入力 2", "入力デバイスが見つかりません"},
      {"listing fails", [](auto& b) { b.list_error = "no list"; }, "Mic", "no list"},
      {"config fails", [](auto& b) { b.devices[0].input = fail("no config"); }, {}, "no config"},
      {"not float",
       [](auto& b) {
         b.devices[0].input = InputConfig{2, 48000, SampleFormat::i16};
       },
       {},
       "この入力は f32 非対応です (I16)"},
      {"rate 0",
       [](auto& b) {
         b.devices[0].input = InputConfig{2, 0, SampleFormat::f32};
       },
       {},
       "入力デバイスのサンプルレートが 0 です"},
      {"no output",
       [](auto& b) { b.default_output_device.reset(); },
       {},
       "出力デバイスがありません"},
      {"input stream",
       [](auto& b) { b.input_build_error = "busy"; },
       {},
       "入力ストリーム生成失敗: busy"},
      {"output stream",
       [](auto& b) { b.output_build_error = "busy"; },
       {},
       "出力ストリーム生成失敗: busy"},
      {"start", [](auto& b) { b.start_error = "cannot start"; }, {}, "cannot start"},
  };
  // Every case gets a new backend and engine, since set_up damages the backend for good. The
  // backend is replaced before SetUp runs, because SetUp fills in its devices.
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    backend_ = std::make_shared<FakeAudioBackend>();
    engine_.reset();
    SetUp();
    // A good start comes first, so the failing one also has to take down streams that were already
    // running, not merely avoid making new ones.
    ASSERT_TRUE(engine().start(std::nullopt, 256));
    c.set_up(*backend_);
    EXPECT_EQ(error_of(engine().start(c.device, 256)), c.error);
    EXPECT_EQ(backend_->live_streams(), 0);
    // The fake refuses input once no input stream is left.
    EXPECT_FALSE(backend_->feed_input(std::vector<float>(2).data(), 2));
  }
}

TEST_F(AudioEngineTest, InputDevicesAreListedWithTheirNamesOrPositions) {
  auto listed = engine().input_devices();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(record_text(listed[0]), R"({"id":"Mic","label":"Mic"})");
  // The unnamed device is listed by its position counted from one, so index 1 becomes 2. That id
  // is a made-up label, and start does not find a device by it, as the failed starts show.
  EXPECT_EQ(record_text(listed[1]), R"({"id":"入力 2","label":"入力 2"})");
  backend_->list_error = "gone";
  // A listing failure gives an empty list here, while start passes the same error on.
  EXPECT_TRUE(engine().input_devices().empty());
}

TEST_F(AudioEngineTest, MonitorCarriesTheGainedInputOrSilence) {
  ASSERT_TRUE(engine().start("Mic", 256));
  engine().set_gain(2.0f);
  engine().set_monitor(true);
  // Gain is applied before the output side gets the samples: 0.1 times 2 is heard as 0.2.
  feed({0.1f, 0.2f, 0.3f, -0.4f});
  EXPECT_EQ(pull(4), (std::vector<float>{0.2f, 0.4f, 0.6f, -0.8f}));
  EXPECT_EQ(pull(2), (std::vector<float>{0, 0})) << "missing samples are silence";

  engine().set_monitor(false);
  // Input that arrives while monitoring is off must not be heard late, once it is switched on
  // again.
  feed({0.1f, 0.2f});
  EXPECT_EQ(pull(2), (std::vector<float>{0, 0}));
  engine().set_monitor(true);
  EXPECT_EQ(pull(2), (std::vector<float>{0, 0})) << "the queue was emptied while off";

  // Mono: both channels carry the one; four channels: the first two.
  backend_->devices[0].input = InputConfig{1, 48000, SampleFormat::f32};
  ASSERT_TRUE(engine().start("Mic", 256));
  // Gain and monitoring survive the restart, as neither is set again: 0.25 becomes 0.5 on both
  // channels.
  feed({0.25f, -0.125f});
  EXPECT_EQ(pull(4), (std::vector<float>{0.5f, 0.5f, -0.25f, -0.25f}));
  backend_->devices[0].input = InputConfig{4, 48000, SampleFormat::f32};
  ASSERT_TRUE(engine().start("Mic", 256));
  // These are two frames of four channels. The first gives 0.1 and 0.2, the second 0.25 and 0.125;
  // the rest is dropped, and the large 9s would reveal a wrong stride.
  feed({0.1f, 0.2f, 0.3f, 0.4f, 0.25f, 0.125f, 9, 9});
  EXPECT_EQ(pull(4), (std::vector<float>{0.2f, 0.4f, 0.5f, 0.25f}));
}

TEST_F(AudioEngineTest, GainIsClampedAndTheLevelFollowsThePeak) {
  engine().set_gain(7);
  EXPECT_EQ(engine().shared()->gain.load(), MAX_GAIN);
  engine().set_gain(-1);
  EXPECT_EQ(engine().shared()->gain.load(), 0.0f);
  engine().set_gain(1);

  ASSERT_TRUE(engine().start(std::nullopt, 256));
  EXPECT_EQ(engine().level(), 0.0f);
  // Each block keeps 0.6 of the old level and adds 0.4 of the new peak. The peak ignores the sign
  // and is capped at 1: from 0 this gives 0.4, where an uncapped 2 would give 0.8.
  feed({0.5f, -2.0f});
  EXPECT_FLOAT_EQ(engine().level(), 0.4f);
  feed({0, 0});
  EXPECT_FLOAT_EQ(engine().level(), 0.24f);
  // An empty block counts as silence, so the level still falls: 0.24 times 0.6 is 0.144.
  feed({});
  EXPECT_FLOAT_EQ(engine().level(), 0.144f);
  engine().set_gain(0);
  // The peak is taken after the gain, so full-scale input at gain 0 only lets the level fall.
  feed({1, 1});
  EXPECT_FLOAT_EQ(engine().level(), 0.0864f);
  engine().stop();
  EXPECT_FLOAT_EQ(engine().level(), 0.0864f) << "the level stays while stopped";
}

TEST_F(AudioEngineTest, StreamErrorsAreLoggedAndTheStreamGoesOn) {
  ASSERT_TRUE(engine().start(std::nullopt, 256));
  ::testing::internal::CaptureStderr();
  // The captured text is read straight afterwards, with no waiting, so the message must be written
  // before this call returns.
  backend_->report_input_error("overrun");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[audio] stream error: overrun\n");
  engine().set_monitor(true);
  feed({0.5f, 0.5f});
  EXPECT_EQ(pull(2), (std::vector<float>{0.5f, 0.5f}));
}

TEST_F(AudioEngineTest, CallbacksAllocateNothing) {
  ASSERT_TRUE(engine().start(std::nullopt, 256));
  engine().set_monitor(true);
  engine().rec_start();
  // Both buffers are made before the count is taken. The loop calls the backend directly because
  // feed and pull build vectors, whose allocations would be counted too.
  std::vector<float> in(512, 0.5f), out(512);
  long before = allocations;
  for (int block = 0; block < 100; ++block) {
    backend_->feed_input(in.data(), in.size());
    backend_->pull_output(out.data(), out.size());
  }
  EXPECT_EQ(allocations - before, 0);
}

TEST_F(AudioEngineTest, ARecordingBecomesAWavFile) {
  backend_->devices[0].input = InputConfig{2, 44100, SampleFormat::f32};
  // This has to be the first use of the engine, or the fixture's short pauses would apply.
  engine(AudioEngineOptions{});  // the real pauses
  ASSERT_TRUE(engine().start(std::nullopt, 256));
  engine().rec_start();
  std::vector<float> block;
  // One block is 441 stereo frames, or 882 samples. A hundred of them make 88200 samples, one
  // second at 44100 Hz, and at two bytes each the 176400 data bytes expected below.
  for (int frame = 0; frame < 441; ++frame) block.insert(block.end(), {-0.25f, 0.5f});
  for (int i = 0; i < 100; ++i) feed(block);
  wait_recorded(88200);
  auto stopped = engine().rec_stop(plugin_file("rec.wav"));
  ASSERT_TRUE(stopped) << stopped.error();

  std::string wav = testing::read_file(plugin_file("rec.wav"));
  ASSERT_EQ(wav.size(), 44u + 176400u);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  // The RIFF size leaves out its own first 8 bytes: 44 + 176400 - 8 is 176400 + 36.
  EXPECT_EQ(u32_at(wav, 4), 176400u + 36u);
  EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(u32_at(wav, 16), 16u);
  // Two neighbouring 16-bit fields are read as one word, the first in the low half and the second
  // in the high half.
  EXPECT_EQ(u32_at(wav, 20), 1u | 2u << 16);  // PCM, two channels
  EXPECT_EQ(u32_at(wav, 24), 44100u);
  // Bytes per second: 44100 frames of 2 channels with 2 bytes each.
  EXPECT_EQ(u32_at(wav, 28), 176400u);
  EXPECT_EQ(u32_at(wav, 32), 4u | 16u << 16);  // bytes per frame, bits per sample
  EXPECT_EQ(wav.substr(36, 4), "data");
  EXPECT_EQ(u32_at(wav, 40), 176400u);
  // Mismatches are counted, so a broken file gives one failure rather than one for each of 44100
  // frames.
  int wrong = 0;
  for (size_t at = 44; at < wav.size(); at += 4)
    wrong += i16_at(wav, at) != -8191 || i16_at(wav, at + 2) != 16383;
  EXPECT_EQ(wrong, 0);

  // Taken by the stop: a second stop finds nothing.
  EXPECT_EQ(engine().rec_stop(plugin_file("again.wav")).error(), "録音データが空です");
}

TEST_F(AudioEngineTest, SamplesAreClampedAndCutTowardsZero) {
  struct Case {
    float in;
    int16_t out;
  } cases[] = {{1.5f, 32767}, {1.0f, 32767},   {-1.0f, -32767}, {-1.5f, -32767},
               {0.5f, 16383}, {-0.25f, -8191}, {0.0f, 0},       {NAN, 0}};
  // The scale is 32767 on both sides, so -32768 never appears for these inputs. 0.5 gives 16383.5
  // and is cut to 16383, -0.25 gives -8191.75 and becomes -8191, and NaN is written as silence.
  for (auto c : cases) EXPECT_EQ(wav_sample(c.in), c.out) << c.in;
}

TEST_F(AudioEngineTest, ASlowDeviceRateIsWrittenAsTheLowestWavRate) {
  backend_->devices[0].input = InputConfig{2, 6000, SampleFormat::f32};
  ASSERT_TRUE(engine().start(std::nullopt, 256));
  engine().rec_start();
  feed({0.1f, 0.1f});
  wait_recorded(2);
  ASSERT_TRUE(engine().rec_stop(plugin_file("slow.wav")));
  // Byte 24 of the header holds the sample rate.
  EXPECT_EQ(u32_at(testing::read_file(plugin_file("slow.wav")), 24), 8000u);
}

TEST_F(AudioEngineTest, StopRefusesNothingRecordedAndPathsOutsideThePlugins) {
  EXPECT_EQ(engine().rec_stop(plugin_file("a.wav")).error(), "録音データが空です");
  // Starting a recording without a running engine is accepted; the stop is what reports that
  // nothing came in.
  engine().rec_start();
  EXPECT_EQ(engine().rec_stop(plugin_file("a.wav")).error(), "録音データが空です")
      << "no engine ran";

  ASSERT_TRUE(engine().start(std::nullopt, 256));
  // The paths climb out with "..", merely contain ".." in a file name, share the folder's name as
  // a prefix, or are relative. The second shows that any ".." in the text is refused, the third
  // that whole folder names are compared.
  for (std::string path : {plugin_file("../../escape.wav"), plugin_file("x..y.wav"),
                           (profile_.path() / "korvane" / "pluginsX" / "a.wav").string(),
                           std::string("korvane/plugins/a.wav")}) {
    // A refused stop still discards its samples, so each path needs a recording of its own.
    engine().rec_start();
    feed({0.1f, 0.1f});
    wait_recorded(2);
    EXPECT_EQ(engine().rec_stop(path).error(), "path escapes plugins dir") << path;
    EXPECT_EQ(engine().rec_stop(plugin_file("a.wav")).error(), "録音データが空です")
        << "the samples are gone";
  }
  // The path is refused before any folder is created for it.
  EXPECT_FALSE(fs::exists(profile_.path() / "korvane" / "pluginsX"));

  // A link inside the plugins folder does not lead the file out of it.
  TempDir elsewhere;
  fs::create_directories(profile_.path() / "korvane" / "plugins");
  fs::create_directory_symlink(elsewhere.path(), profile_.path() / "korvane" / "plugins" / "link");
  engine().rec_start();
  feed({0.1f, 0.1f});
  wait_recorded(2);
  EXPECT_FALSE(engine().rec_stop(plugin_file("../link/out.wav")));
  engine().rec_start();
  feed({0.1f, 0.1f});
  wait_recorded(2);
  // This path has no ".." in it, so the link itself must be what stops the write.
  auto linked = (profile_.path() / "korvane" / "plugins" / "link" / "out.wav").string();
  EXPECT_FALSE(engine().rec_stop(linked));
  EXPECT_FALSE(fs::exists(elsewhere.path() / "out.wav"));
  // Nor does it lead the creation of the file's folders out.
  engine().rec_start();
  feed({0.1f, 0.1f});
  wait_recorded(2);
  // The folder "made" does not exist yet, so saving here would first have to create it on the far
  // side of the link.
  auto beyond = (profile_.path() / "korvane" / "plugins" / "link" / "made" / "out.wav").string();
  EXPECT_FALSE(engine().rec_stop(beyond));
  EXPECT_FALSE(fs::exists(elsewhere.path() / "made"));
}

TEST_F(AudioEngineTest, ARecordingStopsGrowingAtTheWavLimit) {
  engine({.rec_stop_settle = std::chrono::milliseconds(5),
          .drain_idle = std::chrono::milliseconds(1),
          .wav_sample_limit = 1000});
  ASSERT_TRUE(engine().start(std::nullopt, 256));
  engine().rec_start();
  // The two blocks bring 3200 samples against a limit of 1000, which falls inside the first block.
  // The surplus is dropped, leaving 1000 samples or 2000 data bytes.
  feed(std::vector<float>(1600, 0.5f));
  feed(std::vector<float>(1600, 0.5f));
  wait_recorded(1000);
  // Reaching the limit comes back as an error even though the file was written, so a caller must
  // not take this error to mean that nothing was saved.
  EXPECT_EQ(engine().rec_stop(plugin_file("long.wav")).error(),
            "録音が WAV ファイルの上限 (4 GiB) に達したため、そこまでを保存しました");
  auto wav = testing::read_file(plugin_file("long.wav"));
  EXPECT_EQ(wav.size(), 44u + 2000u);
  EXPECT_EQ(u32_at(wav, 40), 2000u);
  // The RIFF size, data bytes plus 36, has to fit in 32 bits. The limit gives 4294967292, and its
  // 4294967256 data bytes divide evenly into stereo frames of 4 bytes.
  EXPECT_EQ(MAX_WAV_SAMPLES * 2 + 36, uint64_t{UINT32_MAX} - 3);
}

}  // namespace
}  // namespace korvane
