// The engine through the real MMSys Wav driver (Mixer, IMIX, wave-out stream)
// on the render device with a virtual clock: songs from file to the samples of
// the WAV file the device writes.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "drivers/mmsys_wav/mmsys_wav_driver.h"
#include "drivers/mmsys_wav/wave_out.h"
#include "engine/player_engine.h"
#include "platform/events.h"
#include "settings/stored_device_settings.h"
#include "tests/engine/engine_fixtures.h"

namespace calyra {
namespace {

using engine_test::AllSilent;
using engine_test::MakeBlocksSong;
using engine_test::OutputBlocks;
using engine_test::SameSamples;
using engine_test::Song;

constexpr int kBufSize = 576;
// The driver primes its ring with eight silent blocks before the mixer's first.
constexpr std::uint32_t kPrimedFrames = 8 * kBufSize;

template <typename Body>
void RunTracked(Body body) {
  std::thread thread = StartTrackedThread(body);
  thread.join();
}

// What the service thread reported, in order, as the window's threads see it.
struct Report {
  std::int32_t positionBlock;  // GetPositionBlock; -1 for the end of the song
  std::int32_t position;       // GetPosition of the slot then; the end: the ended slot
  bool operator==(const Report&) const = default;
};

class RenderDeviceEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // No ALSA device: the render device is device 0.
    dir_.Write("no_devices.conf", std::vector<std::uint8_t>{});
    ::setenv("ALSA_CONFIG_PATH", dir_.File("no_devices.conf").c_str(), 1);
    ::setenv("CALYRA_USER_HIVE", dir_.File("user.reg").c_str(), 1);
    ASSERT_EQ(WaveOutGetNumDevs(), 1u);
    driver_.SetRenderTarget({.clock = &clock_, .wavPath = dir_.File("out.wav")});
  }
  void TearDown() override {
    engine_.Shutdown();
    ::unsetenv("ALSA_CONFIG_PATH");
    ::unsetenv("CALYRA_USER_HIVE");
  }

  // Opens the engine and plays the songs from the start, on a tracked thread:
  // the device takes no block before they play.
  void InitAndPlay(bool soundEffect, const std::vector<const Song*>& songs) {
    RunTracked([&] {
      ASSERT_EQ(engine_.Init(nullptr, dir_.File(""), soundEffect, {.blockFrames = kBufSize, .deviceIndex = 0}), 0);
      for (const Song* song : songs) {
        const std::int32_t slot = engine_.Load(-1, song->path);
        ASSERT_GE(slot, 0);
        ASSERT_EQ(engine_.PlaySlot(slot), 0);
      }
    });
  }

  // Follows the service thread's position and end events, as the window's
  // threads do, until a song ended; a tracked thread, so every service is seen.
  std::vector<Report> FollowToEnd(std::int32_t slot) {
    std::vector<Report> reports;
    RunTracked([&] {
      AutoResetEvent* const events[] = {&engine_.PositionEvent(), &engine_.EndEvent()};
      for (;;) {
        if (WaitForAny(events) == 1) {
          reports.push_back({-1, engine_.GetEndedSlot()});
          return;
        }
        reports.push_back({engine_.GetPositionBlock(), engine_.GetPosition(slot)});
      }
    });
    return reports;
  }

  // The WAV file's samples, interleaved stereo, once the engine is shut down.
  std::vector<std::int16_t> Output() {
    engine_.Shutdown();
    std::ifstream in(dir_.File("out.wav"), std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_GE(bytes.size(), 44u);
    std::vector<std::int16_t> samples((std::max<std::size_t>(bytes.size(), 44) - 44) / 2);
    std::memcpy(samples.data(), bytes.data() + 44, samples.size() * 2);
    return samples;
  }

  test::TempDir dir_;
  VirtualClock clock_;
  MmsysWavDriver driver_{OptionsKeyDeviceSettings()};
  PlayerEngine engine_{driver_, clock_};
};

TEST_F(RenderDeviceEngineTest, ATenBlockSongEndsItselfAfterPrimingAndTenServices) {
  const Song song = MakeBlocksSong(dir_, "ten.wav", 10);
  InitAndPlay(false, {&song});
  EXPECT_EQ(engine_.GetLatency(), static_cast<std::uint32_t>(kBufSize)) << "the block size Init was given";
  // Priming leaves blockCounter at 4; each of the ten services moves it on by
  // one, and the tenth (blockCounter 14) finds the song heard to its end. The
  // driver's eight queued blocks of 576 frames are one song block: the block
  // being heard at each service is the one before the mixer's.
  std::vector<Report> expected;
  for (int block = 1; block <= 9; ++block) expected.push_back({block - 1, block + 1});
  expected.push_back({-1, 0});
  EXPECT_EQ(FollowToEnd(0), expected);
  EXPECT_EQ(engine_.GetState(0), static_cast<std::int32_t>(SlotState::Free));

  const std::vector<std::int16_t> output = Output();
  EXPECT_TRUE(AllSilent(engine_test::Frames(output, 0, kPrimedFrames)));
  const std::vector<std::int16_t> played = engine_test::Frames(output, kPrimedFrames, 11 * kBlockFrames);
  EXPECT_TRUE(SameSamples(OutputBlocks(played, 0, 10), song.Blocks(0, 10)));
  EXPECT_TRUE(AllSilent(OutputBlocks(played, 10, 1)));
}

TEST_F(RenderDeviceEngineTest, SongsPlayingTogetherAreSummedByTheMixer) {
  const Song first = MakeBlocksSong(dir_, "first.wav", 6, 2, 1);
  const Song second = engine_test::MakeSong(dir_, "second.wav", 3 * kBlockFrames + 100, 1, 2);
  InitAndPlay(false, {&first, &second});
  EXPECT_EQ(FollowToEnd(1).back(), (Report{-1, 1})) << "the shorter song ends first";
  EXPECT_EQ(FollowToEnd(0).back(), (Report{-1, 0}));

  const std::vector<std::int16_t> played = engine_test::Frames(Output(), kPrimedFrames, 7 * kBlockFrames);
  std::vector<std::int16_t> sum = first.Blocks(0, 7);
  const std::vector<std::int16_t> other = second.Blocks(0, 7);
  // Both stay within +-8000: no saturation.
  for (std::size_t i = 0; i < sum.size(); ++i) sum[i] = static_cast<std::int16_t>(sum[i] + other[i]);
  EXPECT_TRUE(SameSamples(played, sum));
}

TEST_F(RenderDeviceEngineTest, SeeksPastTheEndPlayTheLastFourBlocksAndEnd) {
  const Song song = MakeBlocksSong(dir_, "ten.wav", 10);
  RunTracked([&] {
    ASSERT_EQ(engine_.Init(nullptr, dir_.File(""), false, {.blockFrames = kBufSize, .deviceIndex = 0}), 0);
    ASSERT_EQ(engine_.Load(0, song.path), 0);
    EXPECT_EQ(engine_.Seek(0, 100), 6) << "blockCount - 4";
    ASSERT_EQ(engine_.PlaySlot(0), 0);
  });
  const std::vector<Report> reports = FollowToEnd(0);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back(), (Report{-1, 0}));

  const std::vector<std::int16_t> played = engine_test::Frames(Output(), kPrimedFrames, 5 * kBlockFrames);
  EXPECT_TRUE(SameSamples(OutputBlocks(played, 0, 4), song.Blocks(6, 4)));
  EXPECT_TRUE(AllSilent(OutputBlocks(played, 4, 1)));
}

TEST_F(RenderDeviceEngineTest, ShutdownPlaysTheSweepAndClosesTheDevice550MsLaterInVirtualTime) {
  InitAndPlay(true, {});
  std::uint64_t shutdownAt = 0;
  RunTracked([&] {
    clock_.SleepMs(1000);
    shutdownAt = clock_.NowMicros();
    engine_.Shutdown();
  });
  const std::vector<std::int16_t> output = Output();
  const std::uint64_t frames = output.size() / 2;
  // The device took blocks until the clock had moved on by 550 ms.
  const std::uint64_t stopFrame = shutdownAt * kTargetRate / 1000000;
  const std::uint64_t closedAt = stopFrame + 550 * kTargetRate / 1000;
  EXPECT_GE(frames, closedAt);
  EXPECT_LT(frames, closedAt + kBufSize);
  // The start-up sweep (0.45 s), silence, and the shut-down sweep once the
  // ring has played out.
  const auto at = [&](double seconds) { return static_cast<std::uint64_t>(seconds * kTargetRate); };
  EXPECT_FALSE(AllSilent(engine_test::Frames(output, kPrimedFrames, kBufSize))) << "the start-up sweep";
  EXPECT_TRUE(AllSilent(engine_test::Frames(output, at(0.6), stopFrame + kPrimedFrames - at(0.6))));
  EXPECT_FALSE(AllSilent(engine_test::Frames(output, stopFrame + kPrimedFrames, kBufSize))) << "the farewell";
}

}  // namespace
}  // namespace calyra
