#include "drivers/mmsys_wav/wave_out_stream.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <time.h>

#include <cstring>
#include <thread>
#include <vector>

#include "drivers/backends/render_device.h"
#include "mixing/imix.h"
#include "platform/clock.h"
#include "platform/events.h"
#include "tests/drivers/wave_out_fixture.h"
#include "tests/support/drivers_fixture.h"

namespace calyra {
namespace {

using test::NumberedBlock;

constexpr std::uint32_t kWavHeaderBytes = 44;
// 40 ms: virtual time moves in whole milliseconds per block.
constexpr std::uint32_t kBlockFrames = 1764;
constexpr std::uint32_t kBlockMs = 40;
constexpr std::uint64_t kBlockMicros = kBlockMs * 1000;
constexpr std::uint32_t kBlockBytes = kBlockFrames * 4;

// Stands in for the Mixer behind the IMIX: the n-th block it is asked for is
// NumberedBlock(n), and it notes the virtual time of each request. At one
// request it holds the feeder for a while, as a stalled machine would.
struct NumberedSource {
  VirtualClock* clock = nullptr;
  std::int16_t* left = nullptr;
  std::int16_t* right = nullptr;
  std::uint32_t holdAt = 0;
  std::uint32_t holdMs = 0;
  std::vector<std::uint64_t> requestedAt;  // reserved: the feeder must not allocate

  static NumberedSource* current;

  static void BufferSwitch(std::int32_t /*halfIndex*/, bool /*directProcess*/) {
    NumberedSource& self = *current;
    const auto n = static_cast<std::uint32_t>(self.requestedAt.size());
    self.requestedAt.push_back(self.clock->NowMicros());
    const std::vector<std::uint8_t> block = NumberedBlock(n, kBlockFrames);
    for (std::uint32_t frame = 0; frame < kBlockFrames; ++frame) {
      std::memcpy(&self.left[frame], &block[frame * 4], 2);
      std::memcpy(&self.right[frame], &block[frame * 4 + 2], 2);
    }
    // Asleep on the virtual clock, the feeder counts as idle: the device
    // plays on meanwhile.
    if (n == self.holdAt) self.clock->SleepMs(self.holdMs);
  }
};

NumberedSource* NumberedSource::current = nullptr;

class WaveOutStreamTest : public test::DriversTest {};

TEST_F(WaveOutStreamTest, BlocksFinishedWhileTheFeederWasHeldAreRefilledInRingOrder) {
  constexpr std::uint32_t kHoldAt = 2;
  constexpr std::uint32_t kHeldBlocks = 3;
  constexpr std::uint32_t kPlayedBlocks = 20;
  VirtualClock clock;

  IMIX imix("numbered", kWaveOutRingBlocks, kBlockBytes);
  ASSERT_TRUE(imix.init(nullptr));
  ASIOBufferInfo records[2] = {{false, 0, {}}, {false, 1, {}}};
  ASIOCallbacks callbacks;
  callbacks.bufferSwitch = &NumberedSource::BufferSwitch;
  ASSERT_EQ(imix.createBuffers(records, 2, kBlockFrames, &callbacks), kASIOOk);
  NumberedSource source;
  source.clock = &clock;
  source.left = static_cast<std::int16_t*>(records[0].buffers[0]);
  source.right = static_cast<std::int16_t*>(records[1].buffers[0]);
  source.holdAt = kHoldAt;
  source.holdMs = kHeldBlocks * kBlockMs;
  source.requestedAt.reserve(64);
  NumberedSource::current = &source;

  // Everything on a tracked thread, so the device takes its first block once
  // the stream is set up, and its last when the thread wakes.
  std::thread control = StartTrackedThread([&] {
    WaveOutStream stream(WaveOutGetNumDevs() - 1, kBlockFrames, {.clock = &clock, .wavPath = Path("out.wav")});
    ASSERT_TRUE(stream.Usable());
    ASSERT_TRUE(stream.Open()) << stream.ErrorText();
    EXPECT_EQ(stream.BlockBytes(), kBlockBytes);
    stream.SetSource(&imix);
    ASSERT_TRUE(stream.Start());
    clock.SleepMs(kPlayedBlocks * kBlockMs);
    stream.Stop();
  });
  control.join();
  imix.disposeBuffers();

  // Block n of the ring is refilled once the device has played it. The held
  // request came when block 2 had been played; blocks 3, 4 and 5 were played
  // meanwhile, and were refilled, in that order, before the device took
  // another block.
  const std::vector<std::uint64_t> requested = source.requestedAt;
  ASSERT_GE(requested.size(), kPlayedBlocks - kWaveOutRingBlocks);
  for (std::uint32_t n = 0; n < kPlayedBlocks - kWaveOutRingBlocks; ++n) {
    std::uint32_t playedBefore = n + 1;
    if (n > kHoldAt && n <= kHoldAt + kHeldBlocks) playedBefore = kHoldAt + 1 + kHeldBlocks;
    EXPECT_EQ(requested[n], playedBefore * kBlockMicros) << "request " << n;
  }

  // Eight silent blocks, then every refill in order: nothing skipped,
  // repeated or reordered.
  const std::vector<std::uint8_t> wav = ReadFile("out.wav");
  std::vector<std::uint8_t> expected(std::size_t{kWaveOutRingBlocks} * kBlockBytes, 0);
  for (std::uint32_t n = 0; n < kPlayedBlocks - kWaveOutRingBlocks; ++n) {
    const std::vector<std::uint8_t> block = NumberedBlock(n, kBlockFrames);
    expected.insert(expected.end(), block.begin(), block.end());
  }
  ASSERT_EQ(wav.size(), kWavHeaderBytes + expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), wav.begin() + kWavHeaderBytes));
}

// Stands in for the Mixer on a live card: the n-th mixed block is a level
// of n + 1 on both channels, so a level word names its block. At each block
// it notes, as the level meters would see them, the level word published just
// before and the stream's heard position, with the time.
struct LevelSource {
  struct Look {
    std::int64_t nanos;
    std::uint32_t levels;
    std::uint64_t heardFrames;
    std::uint64_t mixedFrames;
  };
  const IMIX* imix = nullptr;
  const WaveOutStream* stream = nullptr;
  std::int16_t* left = nullptr;
  std::int16_t* right = nullptr;
  std::uint32_t frames = 0;
  std::vector<Look> looks;  // reserved; the feeder's until the stream is gone
  AutoResetEvent full;      // set once looks has reached its capacity

  static LevelSource* current;

  static std::int64_t Now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
  }

  static void BufferSwitch(std::int32_t /*halfIndex*/, bool /*directProcess*/) {
    LevelSource& self = *current;
    Look look{Now(), self.imix->CurrentLevels(), 0, 0};
    self.stream->GetOutputPosition(look.mixedFrames, look.heardFrames);
    const auto level = static_cast<std::int16_t>(self.looks.size() + 1);
    if (self.looks.size() < self.looks.capacity()) {
      self.looks.push_back(look);
      if (self.looks.size() == self.looks.capacity()) self.full.Set();
    }
    std::fill_n(self.left, self.frames, level);
    std::fill_n(self.right, self.frames, level);
  }
};

LevelSource* LevelSource::current = nullptr;

// On the paced test card, which plays a period at a time: the level word
// published is that of the block the card is playing (its last frame
// played), never of one the card still holds, and the heard position that
// positions are reported by agrees with it.
TEST_F(WaveOutStreamTest, TheLevelWordIsPublishedOnceTheCardHasPlayedItsBlock) {
  constexpr std::uint32_t kFrames = 512;
  constexpr std::size_t kBlocks = 120;  // 1.4 s
  IMIX imix("levels", kWaveOutRingBlocks, kFrames * 4);
  ASSERT_TRUE(imix.init(nullptr));
  ASIOBufferInfo records[2] = {{false, 0, {}}, {false, 1, {}}};
  ASIOCallbacks callbacks;
  callbacks.bufferSwitch = &LevelSource::BufferSwitch;
  ASSERT_EQ(imix.createBuffers(records, 2, kFrames, &callbacks), kASIOOk);
  LevelSource source;
  source.imix = &imix;
  source.left = static_cast<std::int16_t*>(records[0].buffers[0]);
  source.right = static_cast<std::int16_t*>(records[1].buffers[0]);
  source.frames = kFrames;
  source.looks.reserve(kBlocks);
  LevelSource::current = &source;

  std::int64_t startNanos = 0;
  std::uint64_t periodFrames = 0;
  std::uint64_t startsBefore = 0;
  std::uint64_t starts = 0;
  std::uint64_t underruns = 0;
  bool full = false;
  {
    WaveOutStream stream(test::DeviceId("calyra_card"), kFrames);
    source.stream = &stream;
    ASSERT_TRUE(stream.Open()) << stream.ErrorText();
    void* plugin = dlopen(CALYRA_TEST_PCM_PLUGIN, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(plugin, nullptr) << "the card's plug-in is loaded by the open";
    using Timeline = void (*)(std::int64_t*, std::uint64_t*, std::uint64_t*);
    const auto timeline = reinterpret_cast<Timeline>(dlsym(plugin, "calyra_test_card_timeline"));
    ASSERT_NE(timeline, nullptr);
    timeline(&startNanos, &periodFrames, &startsBefore);
    stream.SetSource(&imix);
    ASSERT_TRUE(stream.Start());
    full = source.full.Wait(std::chrono::seconds(30));
    timeline(&startNanos, &periodFrames, &starts);
    stream.Stop();
    underruns = stream.Underruns();
    dlclose(plugin);
  }
  imix.disposeBuffers();
  ASSERT_TRUE(full) << "the card played too few blocks";
  ASSERT_EQ(starts - startsBefore, 1u) << "the card started once and never ran dry";
  ASSERT_EQ(underruns, 0u);
  ASSERT_GT(periodFrames, 0u);

  // Frames of block b are all played once the card has played the period
  // that holds its last frame: at start + that many periods.
  const auto periodNanos = static_cast<std::int64_t>(periodFrames * 1000000000 / 44100);
  const auto playedAt = [&](std::uint64_t block) {
    const std::uint64_t periods = ((block + 1) * kFrames + periodFrames - 1) / periodFrames;
    return startNanos + static_cast<std::int64_t>(periods) * periodNanos;
  };
  const auto playedBy = [&](std::int64_t nanos) {
    return nanos < startNanos ? 0 : static_cast<std::uint64_t>((nanos - startNanos) / periodNanos) * periodFrames;
  };
  std::size_t published = 0;
  std::size_t beforeTheNext = 0;
  for (std::size_t n = 0; n < source.looks.size(); ++n) {
    const LevelSource::Look& look = source.looks[n];
    SCOPED_TRACE(testing::Message() << "at mixed block " << n);
    EXPECT_EQ(look.mixedFrames, (kWaveOutRingBlocks + n + 1) * kFrames) << "the block being mixed ends there";
    const std::uint32_t level = look.levels & 0xFFFF;
    EXPECT_EQ(look.levels >> 16, level) << "both channels";
    if (level == 0) {
      EXPECT_LE(look.heardFrames, kWaveOutRingBlocks * kFrames) << "a silent primed block";
      continue;
    }
    // The word of mixed block level - 1, which followed the eight primed ones.
    const std::uint64_t block = kWaveOutRingBlocks + level - 1;
    ++published;
    EXPECT_GE((look.heardFrames - 1) / kFrames, block) << "the heard position is at that block or on";
    EXPECT_LE(look.heardFrames, playedBy(look.nanos)) << "and never ahead of the card";
    EXPECT_GE(look.nanos, playedAt(block)) << "published " << (playedAt(block) - look.nanos) / 1000
                                            << " us before the card played block " << block;
    beforeTheNext += look.nanos < playedAt(block + 1) ? 1 : 0;
  }
  EXPECT_GT(published, kBlocks / 2);
  // Published as the card plays the block: before it has played the next one,
  // unless the machine held the feeder back for a whole period.
  EXPECT_GE(beforeTheNext * 10, published * 9);
}

TEST_F(WaveOutStreamTest, AStreamOnAnUnknownDeviceIsUnusableAndOpensNothing) {
  WaveOutStream stream(WaveOutGetNumDevs(), 576);
  EXPECT_FALSE(stream.Usable());
  EXPECT_FALSE(stream.Open());
  EXPECT_FALSE(stream.Start());
  stream.Stop();
  EXPECT_EQ(stream.Underruns(), 0u);
}

}  // namespace
}  // namespace calyra
