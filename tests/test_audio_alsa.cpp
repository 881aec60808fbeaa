// One recording through the real device layer: PortAudio over ALSA, whose default
// device is the null device behind the file plugin (capture read from a file of known
// samples, playback written to a file), set up in a temporary ~/.asoundrc. No sound
// server and no sound card are needed.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/paths.hpp"
#include "support.hpp"
#include "plugins/audio_engine.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(AudioAlsa, RecordsAndMonitorsThroughTheNullDevice) {
  TempDir home;
  // Ten seconds of stereo float samples at 0.25, read by the capture side.
  std::string samples;
  float quarter = 0.25f;
  for (int i = 0; i < 10 * 48000 * 2; ++i) samples.append(reinterpret_cast<char*>(&quarter), 4);
  testing::write_file(home.path() / "in.raw", samples);
  auto out = (home.path() / "out.raw").string();
  testing::write_file(home.path() / ".asoundrc",
                      "pcm.!default { type asym playback.pcm \"korvane_out\" "
                      "capture.pcm \"korvane_in\" }\n"
                      "pcm.korvane_out { type file slave.pcm \"null\" file \"" +
                          out +
                          "\" format \"raw\" }\n"
                          "pcm.korvane_in { type file slave.pcm \"null\" file \"/dev/null\" "
                          "infile \"" +
                          (home.path() / "in.raw").string() + "\" format \"raw\" }\n");
  // ALSA reads ~/.asoundrc when PortAudio first starts, below, in this test's process.
  ::setenv("HOME", home.path().c_str(), 1);

  AudioEngine engine(make_portaudio_backend());
  EXPECT_FALSE(engine.input_devices().empty());
  auto info = engine.start(std::nullopt, 256);
  ASSERT_TRUE(info) << info.error();
  EXPECT_GT(info->sample_rate, 0u);
  engine.set_monitor(true);
  engine.rec_start();
  auto shared = engine.shared();
  ASSERT_TRUE(testing::wait_until([&] { return shared->recording_buffer.samples() >= 2048; }));
  auto path = home.path() / "korvane" / "plugins" / "rec" / "take.wav";
  auto stopped = engine.rec_stop(path.string());
  ASSERT_TRUE(stopped) << stopped.error();
  engine.stop();

  std::string wav = testing::read_file(path);
  ASSERT_GT(wav.size(), 44u);
  uint32_t rate = 0;
  std::memcpy(&rate, wav.data() + 24, 4);
  EXPECT_EQ(rate, std::max(info->sample_rate, MIN_WAV_RATE));
  // The capture side read the file's samples: 0.25 is written as 8191.
  size_t other = 0;
  for (size_t at = 44; at + 1 < wav.size(); at += 2) {
    int16_t sample = 0;
    std::memcpy(&sample, wav.data() + at, 2);
    other += sample != 8191;
  }
  EXPECT_EQ(other, 0u) << "of " << (wav.size() - 44) / 2;
  EXPECT_GT(fs::file_size(out), 0u) << "the output stream ran";
  EXPECT_GT(engine.level(), 0.0f);
}

}  // namespace
}  // namespace korvane
