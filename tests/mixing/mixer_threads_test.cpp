// The mixer under real threads, as the player runs it: the driver's feeder thread
// pulls blocks through the device while engine threads create, play, stop and
// release sound buffers, the level-meter thread reads the levels and the signal
// generator makes tone requests. Run under ThreadSanitizer too.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "mixing/imix.h"
#include "mixing/mixer.h"
#include "tests/mixing/buffer_fixtures.h"

namespace calyra {
namespace {

constexpr std::uint32_t kFrames = 576;
constexpr std::uint32_t kBlockBytes = kFrames * kIMIXFrameBytes;
constexpr std::uint32_t kSongBytes = 4 * kBlockBytes;
constexpr int kRing = 8;
constexpr std::int16_t kSongLevel = 1000;
constexpr int kMaxSongs = 3;

// The feeder: prepares ring blocks until told to stop and hands each to `check`.
template <typename Check>
std::thread StartFeeder(IMIX& device, std::atomic<bool>& stop, std::atomic<int>& blocks, Check check) {
  return std::thread([&device, &stop, &blocks, check] {
    std::vector<std::int16_t> block(kFrames * 2);
    for (int slot = 0; !stop.load(); slot = (slot + 1) % kRing) {
      device.PrepareBuffer(block.data(), slot, kBlockBytes);
      check(block);
      blocks.fetch_add(1);
    }
  });
}

// Waits until the feeder has prepared another block, so the threads interleave.
void AwaitBlock(const std::atomic<int>& blocks) {
  const int seen = blocks.load();
  while (blocks.load() == seen) std::this_thread::yield();
}

// The engine's part: songs come and go, start and stop, at most kMaxSongs at once.
void ChurnSongs(Mixer& mixer, const std::atomic<int>& blocks, int rounds) {
  std::vector<AudioBuffer*> songs;
  for (int round = 0; round < rounds; ++round) {
    if (songs.size() < kMaxSongs && round % 3 != 2) {
      const BufferDescription description{kSongBytes, 44100, 2};
      AudioBuffer* song = mixer.CreateSoundBuffer(&description);
      ASSERT_NE(song, nullptr);
      mixing_test::WriteStorage(*song, mixing_test::ConstantFrames(kSongBytes / 4, kSongLevel, -kSongLevel));
      song->Play(true);
      songs.push_back(song);
    } else if (!songs.empty()) {
      AudioBuffer* song = songs[static_cast<std::size_t>(round) % songs.size()];
      if (round % 2 == 0) {
        mixer.ReleaseSoundBuffer(song);
        songs.erase(songs.begin() + round % static_cast<int>(songs.size()));
      } else if (song->IsPlaying()) {
        song->Stop();
      } else {
        song->Play(true);
      }
    }
    AwaitBlock(blocks);
  }
  for (AudioBuffer* song : songs) mixer.ReleaseSoundBuffer(song);
}

TEST(MixerThreads, FeederEngineMeterAndToneThreadsShareTheMixer) {
  IMIX device("DirectX", kRing, kBlockBytes);
  Mixer mixer(&device, nullptr);
  ASSERT_TRUE(mixer.InitSuccess());
  ASSERT_TRUE(mixer.CreatePrimaryBuffers(8));

  // Stage 1, songs only: every block is the sum of the songs playing for the
  // whole block, so each is uniform and a multiple of the song level.
  {
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::atomic<int> badBlocks{0};
    std::atomic<int> badLevels{0};
    std::thread feeder = StartFeeder(device, stop, blocks, [&](const std::vector<std::int16_t>& block) {
      const std::int16_t left = block[0];
      bool ok = left % kSongLevel == 0 && left >= 0 && left <= kMaxSongs * kSongLevel;
      for (std::uint32_t f = 0; f < kFrames && ok; ++f) ok = block[2 * f] == left && block[2 * f + 1] == -left;
      if (!ok) ++badBlocks;
    });
    std::thread meter([&] {
      while (!stop.load()) {
        if (!device.BlockEvent()->Wait(std::chrono::milliseconds(5))) continue;
        const std::uint32_t levels = device.CurrentLevels();
        const std::uint32_t left = levels >> 16;
        if (left != (levels & 0xFFFF) || left % kSongLevel != 0 || left > kMaxSongs * kSongLevel) ++badLevels;
      }
    });
    std::thread engine([&] { ChurnSongs(mixer, blocks, 600); });
    engine.join();
    stop = true;
    feeder.join();
    meter.join();
    EXPECT_EQ(badBlocks.load(), 0);
    EXPECT_EQ(badLevels.load(), 0);
    EXPECT_GE(blocks.load(), 600);
    EXPECT_EQ(mixer.BufferCount(), 0);
  }

  // Stage 2: tones, melody voices, music and wav switches and the master level
  // change meanwhile from the signal generator's thread.
  {
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::thread feeder = StartFeeder(device, stop, blocks, [](const std::vector<std::int16_t>&) {});
    std::atomic<bool> engineDone{false};
    std::thread engine([&] {
      ChurnSongs(mixer, blocks, 400);
      engineDone = true;
    });
    std::thread generator([&] {
      for (int round = 0; !engineDone.load(); ++round) {
        switch (round % 6) {
          case 0:
            mixer.GenerateSineWav(round, 1000.0, 0.05, 6);
            break;
          case 1:
            mixer.GenerateSweepWav(round, 100.0, 5000.0, 0.1, 12);
            break;
          case 2:
            mixer.EnableMusic(round % 12 == 2);
            break;
          case 3:
            mixer.GenerateSineWavA(440.0, 0.05, 0);
            mixer.GenerateSweepWavB(200.0, 400.0, 0.1, 0);
            break;
          case 4:
            mixer.EnableWav(round % 24 != 4);
            mixer.SetAttenuationLevel(round % 9);
            break;
          default:
            mixer.GetSampleRate();
            break;
        }
        AwaitBlock(blocks);
      }
    });
    engine.join();
    generator.join();
    stop = true;
    feeder.join();
  }

  // Afterwards the mixer is back to plain mixing once the tones have ended.
  mixer.EnableMusic(false);
  mixer.EnableWav(true);
  mixer.SetAttenuationLevel(0);
  EXPECT_EQ(mixer.BufferCount(), 0);
  std::vector<std::int16_t> block(kFrames * 2);
  for (int i = 0; i < 20; ++i) device.PrepareBuffer(block.data(), i % kRing, kBlockBytes);
  const BufferDescription description{kSongBytes, 44100, 2};
  AudioBuffer* song = mixer.CreateSoundBuffer(&description);
  ASSERT_NE(song, nullptr);
  mixing_test::WriteStorage(*song, mixing_test::ConstantFrames(kSongBytes / 4, 77, -77));
  song->Play(true);
  device.PrepareBuffer(block.data(), 0, kBlockBytes);
  EXPECT_EQ(block[0], 77);
  EXPECT_EQ(block[2 * kFrames - 1], -77);
}

}  // namespace
}  // namespace calyra
