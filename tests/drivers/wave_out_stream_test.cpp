#include "drivers/mmsys_wav/wave_out_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "drivers/backends/render_device.h"
#include "mixing/imix.h"
#include "platform/clock.h"
#include "platform/events.h"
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
