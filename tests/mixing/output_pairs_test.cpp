// Placement of playing buffers on output pairs from block to block, and the
// saturating sum in the shared pair.

#include "mixing/output_pairs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "tests/mixing/buffer_fixtures.h"

namespace calyra {
namespace {

using mixing_test::Position;

// Each block is eight frames, so a buffer built by Constant holds four blocks (32 frames) and
// wraps back to its start after four switches.
constexpr std::uint32_t kFrames = 8;
// Written into every half-buffer before each run, so any sample the routine leaves unwritten fails
// the check instead of passing as silence.
constexpr std::int32_t kGarbage = 0x5A5A5A5A;

// A device with `pairs` output pairs of kFrames-frame half-buffers, and the
// buffer switch as a mixer runs it: list the playing buffers, pick the routine.
class TestDevice {
 public:
  // Holds pairs * 4 vectors, two channels per pair and two halves per channel; each is kFrames
  // 32-bit slots, which also has room for a 16-bit block.
  TestDevice(int pairs, bool sixteenBit)
      : sixteenBit_(sixteenBit), memory_(static_cast<std::size_t>(pairs) * 4) {
    state_.outputPairCount = pairs;
    state_.preferredBlockFrames = kFrames;
    state_.outputBufferCount = 2 * pairs;
    for (int channel = 0; channel < 2 * pairs; ++channel) {
      for (int half = 0; half < 2; ++half) {
        // Channel c, half h sits at index c * 2 + h; the readers reach it only through
        // bufferInfos, so this order only has to stay one-to-one.
        auto& halfBuffer = memory_[static_cast<std::size_t>(channel * 2 + half)];
        halfBuffer.assign(kFrames, kGarbage);
        state_.bufferInfos[channel].channelNumber = channel;
        // In 16-bit mode the routine writes int16 samples through this pointer, so only the first
        // half of the 32-bit storage is used.
        state_.bufferInfos[channel].buffers[half] = halfBuffer.data();
      }
    }
  }

  // Hands the device's block length and sample width to the fixture helper along with the buffer's
  // format.
  std::unique_ptr<AudioBuffer> Buffer(std::uint32_t bytes, std::uint32_t rate,
                                      std::uint32_t channels) const {
    return mixing_test::MakeBuffer(bytes, rate, channels, kFrames, sixteenBit_);
  }

  // Uses the per-pair routine only while no playing buffer is marked shared and the playing ones
  // fit the pairs. For example, three playing buffers on two pairs take the shared routine. A lone
  // buffer still marked shared also takes it, and that run is where it gets its pair back.
  void Switch(const std::vector<AudioBuffer*>& table, int half = 0) {
    std::vector<AudioBuffer*> playing;
    bool anyShared = false;
    for (AudioBuffer* buffer : table) {
      if (!buffer->IsPlaying()) continue;
      playing.push_back(buffer);
      anyShared = anyShared || buffer->GetOwner() == kOwnerShared;
    }
    if (!anyShared && playing.size() <= static_cast<std::size_t>(state_.outputPairCount)) {
      Run(playing, half, false);
    } else {
      Run(playing, half, true);
    }
  }

  // One routine over a list taken as it is.
  void Run(const std::vector<AudioBuffer*>& listed, int half, bool shared) {
    // Refilled on every run so that a check can only pass on values written by this run.
    for (auto& halfBuffer : memory_) halfBuffer.assign(kFrames, kGarbage);
    if (shared) {
      AssignOutputPairsShared(listed, state_, half);
    } else {
      AssignOutputPairs(listed, state_, half);
    }
  }

  // Sample `frame` of a channel as a 16-bit value (the upper half of 32-bit output).
  std::int32_t Sample(int pair, bool right, std::uint32_t frame, int half = 0) const {
    // Channels are laid out in pairs, so pair p's left channel is 2p and its right channel is 2p +
    // 1.
    const void* data = state_.bufferInfos[2 * pair + (right ? 1 : 0)].buffers[half];
    if (sixteenBit_) return static_cast<const std::int16_t*>(data)[frame];
    const std::int32_t wide = static_cast<const std::int32_t*>(data)[frame];
    // A 16-bit value v is expected as v * 65536; for example 1000 reads back as 65536000 and -1 as
    // -65536, and both divide back exactly.
    EXPECT_EQ(wide % 65536, 0) << "32-bit output carries a 16-bit value";
    return wide / 65536;
  }

  // Every frame of the pair holds (left, right).
  void ExpectPair(int pair, std::int32_t left, std::int32_t right) const {
    for (std::uint32_t f = 0; f < kFrames; ++f) {
      ASSERT_EQ(Sample(pair, false, f), left) << "pair " << pair << " frame " << f;
      ASSERT_EQ(Sample(pair, true, f), right) << "pair " << pair << " frame " << f;
    }
  }

 private:
  bool sixteenBit_;
  std::vector<std::vector<std::int32_t>> memory_;
  DeviceState state_{};
};

// A looping stereo buffer of four blocks, every frame (left, right).
std::unique_ptr<AudioBuffer> Constant(const TestDevice& device, std::int16_t left,
                                      std::int16_t right, std::uint32_t channels = 2) {
  auto buffer = device.Buffer(4 * kFrames * 2 * channels, 44100, channels);
  if (channels == 1) {
    mixing_test::WriteStorage(*buffer, std::vector<std::int16_t>(4 * kFrames, left));
  } else {
    mixing_test::WriteStorage(*buffer, mixing_test::ConstantFrames(4 * kFrames, left, right));
  }
  buffer->Play(true);
  return buffer;
}

TEST(OutputPairs, ABufferJoinsIsSummedAndTheLastOneTakesThePairBack) {
  for (bool sixteenBit : {true, false}) {
    SCOPED_TRACE(sixteenBit ? "16-bit" : "32-bit");
    TestDevice device(1, sixteenBit);
    auto a = Constant(device, 1000, 2000);
    // b is filled but not started, so the first switch lists a alone and a takes pair 0.
    auto b = device.Buffer(4 * kFrames * 4, 44100, 2);
    mixing_test::WriteStorage(*b, mixing_test::ConstantFrames(4 * kFrames, 100, 200));
    const std::vector<AudioBuffer*> table{a.get(), b.get()};

    device.Switch(table);
    EXPECT_EQ(a->GetOwner(), 0);
    device.ExpectPair(0, 1000, 2000);

    // Two playing buffers on one pair: a keeps pair 0 and b is summed in through the shared
    // routine.
    b->Play(true);
    for (int block = 0; block < 2; ++block) {
      device.Switch(table);
      EXPECT_EQ(a->GetOwner(), 0);
      EXPECT_EQ(b->GetOwner(), kOwnerShared);
      device.ExpectPair(0, 1100, 2200);
    }
    // a has run three blocks (3 * 32 bytes) and b two; b's first block came only after it joined.
    EXPECT_EQ(Position(*a), 3 * kFrames * 4);
    EXPECT_EQ(Position(*b), 2 * kFrames * 4);

    a->Stop();
    // b is still marked shared, so this run takes the shared routine and hands pair 0 back to b.
    device.Switch(table);
    EXPECT_EQ(b->GetOwner(), 0);
    device.ExpectPair(0, 100, 200);
    device.Switch(table);
    EXPECT_EQ(b->GetOwner(), 0);
    device.ExpectPair(0, 100, 200);
    // b has now played four 32-byte blocks, the whole 128-byte buffer.
    EXPECT_EQ(Position(*b), 0u);  // four blocks: wrapped back to the start
  }
}

TEST(OutputPairs, EachBufferGetsTheLowestFreePairAndUnusedPairsAreSilent) {
  TestDevice device(3, true);
  auto a = Constant(device, 1, 2);
  auto b = Constant(device, 3, 4);
  device.Switch({a.get(), b.get()});
  EXPECT_EQ(a->GetOwner(), 0);
  EXPECT_EQ(b->GetOwner(), 1);
  device.ExpectPair(0, 1, 2);
  device.ExpectPair(1, 3, 4);
  // The unused third pair must read zero rather than kGarbage.
  device.ExpectPair(2, 0, 0);

  a->Stop();
  auto c = Constant(device, 5, 6);
  // With a stopped, pair 0 is the lowest free one, so the newcomer c takes it while b stays on
  // pair 1; this switch writes half 1.
  device.Switch({a.get(), b.get(), c.get()}, 1);
  EXPECT_EQ(b->GetOwner(), 1);
  EXPECT_EQ(c->GetOwner(), 0);
  EXPECT_EQ(device.Sample(0, false, 0, 1), 5);
  EXPECT_EQ(device.Sample(1, false, 0, 1), 3);
  EXPECT_EQ(device.Sample(2, true, kFrames - 1, 1), 0);
}

TEST(OutputPairs, WithMoreBuffersThanPairsTheLastPairIsShared) {
  TestDevice device(2, true);
  auto a = Constant(device, 1000, 1000);
  auto b = Constant(device, 20, 20);
  auto c = Constant(device, 300, 300);
  device.Switch({a.get(), b.get(), c.get()});
  EXPECT_EQ(a->GetOwner(), 0);
  // When every buffer is new, only the first gets its own pair and the rest share the last pair.
  EXPECT_EQ(b->GetOwner(), kOwnerShared);
  EXPECT_EQ(c->GetOwner(), kOwnerShared);
  device.ExpectPair(0, 1000, 1000);
  device.ExpectPair(1, 320, 320);  // the buffer with a pair of its own is not summed

  c->Stop();
  device.Switch({a.get(), b.get(), c.get()});
  EXPECT_EQ(b->GetOwner(), 1);
  device.ExpectPair(1, 20, 20);

  // A newcomer with no pair free is summed with the buffer that owns the shared pair.
  auto d = Constant(device, 4000, 4000);
  device.Switch({a.get(), b.get(), c.get(), d.get()});
  // b keeps the pair it owned, unlike at the first switch, where the second and third buffers were
  // both marked shared.
  EXPECT_EQ(b->GetOwner(), 1);
  EXPECT_EQ(d->GetOwner(), kOwnerShared);
  device.ExpectPair(0, 1000, 1000);
  device.ExpectPair(1, 4020, 4020);
}

struct SaturationCase {
  // The left and right samples of the two buffers, then the expected left and right of their sum.
  std::int16_t l1, r1, l2, r2;
  std::int32_t left, right;
};

TEST(OutputPairs, SumsSaturateWithoutScaling) {
  // The rows clamp as follows: 20000 + 20000 gives 32767, -40000 gives -32768, 32767 + 32767 gives
  // 32767 and -32769 gives -32768. The sums that fit, such as -19900 and 0, come out exact and are
  // not halved.
  const SaturationCase cases[] = {
      {20000, -20000, 20000, 100, 32767, -19900},
      {-20000, 32767, -20000, 32767, -32768, 32767},
      {-32768, 5, -1, -5, -32768, 0},
  };
  for (const auto& c : cases) {
    for (bool sixteenBit : {true, false}) {
      TestDevice device(1, sixteenBit);
      auto x = Constant(device, c.l1, c.r1);
      auto y = Constant(device, c.l2, c.r2);
      // x plays alone first so that it owns pair 0; y then joins through the shared routine.
      device.Switch({x.get()});
      device.Switch({x.get(), y.get()});
      device.ExpectPair(0, c.left, c.right);
    }
  }
}

TEST(OutputPairs, AMonoBufferAddsItsSampleToBothChannels) {
  TestDevice device(1, true);
  auto mono = Constant(device, 1000, 0, 1);
  auto stereo = Constant(device, 200, -300);
  device.Switch({mono.get(), stereo.get()});
  // The mono 1000 lands on both sides: left 1000 + 200, right 1000 - 300.
  device.ExpectPair(0, 1200, 700);
  // One block moves the mono buffer eight 2-byte frames and the stereo buffer eight 4-byte frames.
  EXPECT_EQ(Position(*mono), kFrames * 2);
  EXPECT_EQ(Position(*stereo), kFrames * 4);
}

TEST(OutputPairs, HalfRateBuffersRepeatEachFrameInTheSumAcrossTheirWrap) {
  TestDevice device(1, true);
  auto monoHalf = device.Buffer(6, 22050, 1);
  mixing_test::WriteStorage(*monoHalf, std::vector<std::int16_t>{10, 20, 30});
  // Starts at byte 2, which is stored sample 1 (value 20), so the first output frames are 20, 20,
  // then 30.
  ASSERT_TRUE(monoHalf->SetAudioPosition(2));
  auto stereoHalf = device.Buffer(8, 22050, 2);
  mixing_test::WriteStorage(*stereoHalf, std::vector<std::int16_t>{1000, 2000, 3000, 4000});
  auto ramp = device.Buffer(4 * kFrames * 4, 44100, 2);
  std::vector<std::int16_t> rampSamples(4 * kFrames * 2);
  for (std::size_t f = 0; f < 4 * kFrames; ++f) {
    rampSamples[2 * f] = static_cast<std::int16_t>(f);
    rampSamples[2 * f + 1] = static_cast<std::int16_t>(-static_cast<int>(f));
  }
  mixing_test::WriteStorage(*ramp, rampSamples);
  for (AudioBuffer* buffer : {monoHalf.get(), stereoHalf.get(), ramp.get()}) buffer->Play(true);
  const std::vector<AudioBuffer*> table{monoHalf.get(), stereoHalf.get(), ramp.get()};

  const std::int32_t mono1[kFrames] = {20, 20, 30, 30, 10, 10, 20, 20};
  const std::int32_t mono2[kFrames] = {30, 30, 10, 10, 20, 20, 30, 30};
  // The stereo half-rate buffer gives 1000 and 3000 on the left and 2000 and 4000 on the right,
  // which is why the right-hand check adds 1000.
  const std::int32_t half[kFrames] = {1000, 1000, 3000, 3000, 1000, 1000, 3000, 3000};
  for (int block = 0; block < 2; ++block) {
    device.Switch(table);
    const std::int32_t* mono = block == 0 ? mono1 : mono2;
    for (std::uint32_t f = 0; f < kFrames; ++f) {
      const std::int32_t r = static_cast<std::int32_t>(block * kFrames + f);
      EXPECT_EQ(device.Sample(0, false, f), mono[f] + half[f] + r) << block << "/" << f;
      EXPECT_EQ(device.Sample(0, true, f), mono[f] + half[f] + 1000 - r) << block << "/" << f;
    }
  }
  // Eight stored frames starting from sample 1 of 3 end at (1 + 8) mod 3 = 0; the two-frame stereo
  // buffer wraps four times and also ends at 0.
  EXPECT_EQ(Position(*monoHalf), 0u);  // 8 stored frames from sample 1 of 3
  EXPECT_EQ(Position(*stereoHalf), 0u);
  EXPECT_EQ(Position(*ramp), 2 * kFrames * 4);
}

TEST(OutputPairs, AtMostEightBuffersAreSummedAndTheRestStandStill) {
  TestDevice device(1, true);
  std::vector<std::unique_ptr<AudioBuffer>> owned;
  std::vector<AudioBuffer*> table;
  for (int i = 0; i < 9; ++i) {
    // Left samples are powers of two, so the sum shows which buffers were added: the first eight
    // give 1 + 2 + ... + 128 = 255, and buffer 8 would add 256.
    owned.push_back(Constant(device, static_cast<std::int16_t>(1 << i), 1));
    table.push_back(owned.back().get());
  }
  device.Switch(table);
  device.ExpectPair(0, 255, 8);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(table[i]->GetOwner(), kOwnerShared);
    EXPECT_EQ(Position(*table[i]), kFrames * 4);
  }
  // The ninth buffer gets no pair and its position stays at 0.
  EXPECT_EQ(table[8]->GetOwner(), kOwnerNone);
  EXPECT_EQ(Position(*table[8]), 0u);
}

TEST(OutputPairs, SummingAppliesEachBuffersLevelAtSixteenBitPrecision) {
  TestDevice device(1, false);
  auto quiet = Constant(device, -1, 1000);
  auto fading = Constant(device, 10000, 10000);
  quiet->SetAttenuation(12);   // rendered alone in 32 bits, -1 would be -16384
  fading->ProgramFade(20, 0);  // shorter than a block: settles at once
  device.Switch({quiet.get(), fading.get()});
  // Read as quiet giving (-1, 250) plus the settled fade giving 1000 on each side.
  device.ExpectPair(0, -1 + 1000, 250 + 1000);
}

TEST(OutputPairs, SummedBuffersNotifyAndOneShotBuffersFallSilentAtTheirEnd) {
  TestDevice device(1, true);
  auto loop = Constant(device, 7, 7);
  auto oneShot = device.Buffer(2 * kFrames * 4, 44100, 2);
  mixing_test::WriteStorage(*oneShot, mixing_test::ConstantFrames(2 * kFrames, 100, 100));
  oneShot->Play(false);
  AutoResetEvent atEnd;
  AutoResetEvent afterBlock;
  oneShot->SetNotify(&atEnd, 0, kNotifyAtEnd);
  // Notifies once when the looping buffer passes byte 32, the end of its first block.
  loop->SetNotify(&afterBlock, kFrames * 4, kNotifyOnce);
  const std::vector<AudioBuffer*> table{loop.get(), oneShot.get()};
  device.Switch(table);
  EXPECT_TRUE(afterBlock.Wait(std::chrono::milliseconds(0)));
  EXPECT_FALSE(atEnd.IsSet());
  device.ExpectPair(0, 107, 107);
  // The second block takes the one-shot to its 64-byte end, which sets atEnd.
  device.Switch(table);
  EXPECT_TRUE(atEnd.Wait(std::chrono::milliseconds(0)));
  device.Switch(table);
  device.ExpectPair(0, 7, 7);
  // The finished one-shot stays at its end and does not wrap back to 0.
  EXPECT_EQ(Position(*oneShot), 2 * kFrames * 4);
}

TEST(OutputPairs, NothingToSumGivesSilence) {
  std::vector<std::int16_t> left(kFrames, 9), right(kFrames, 9);
  // The last argument is the byte length of each channel's block: 2 bytes per frame here and 4 in
  // the 32-bit call below.
  MixSharedPair16Bits({}, left.data(), right.data(), kFrames * 2);
  EXPECT_EQ(left, std::vector<std::int16_t>(kFrames, 0));
  EXPECT_EQ(right, std::vector<std::int16_t>(kFrames, 0));
  std::vector<std::int32_t> wideLeft(kFrames, 9), wideRight(kFrames, 9);
  MixSharedPair({}, wideLeft.data(), wideRight.data(), kFrames * 4);
  EXPECT_EQ(wideLeft, std::vector<std::int32_t>(kFrames, 0));
}

TEST(OutputPairs, ABufferStoppedWhileItWasBeingPlacedRestartsUnplaced) {
  TestDevice device(3, true);
  auto a = Constant(device, 1, 1);
  auto b = Constant(device, 2, 2);
  const std::vector<AudioBuffer*> listedBeforeTheStop{a.get(), b.get()};
  b->Stop();
  // Run takes the list as given, so b is placed even though it was already stopped.
  device.Run(listedBeforeTheStop, 0, false);  // places b on pair 1 after its Stop
  EXPECT_EQ(b->GetOwner(), 1);
  auto c = Constant(device, 3, 3);
  device.Switch({a.get(), b.get(), c.get()});
  // b is no longer playing, so pair 1 counts as free and c takes it, because a holds pair 0.
  EXPECT_EQ(c->GetOwner(), 1);
  b->Play(true);
  // Play clears the stale pair, so on the next switch b takes the lowest free pair, pair 2.
  EXPECT_EQ(b->GetOwner(), kOwnerNone);
  device.Switch({a.get(), b.get(), c.get()});
  EXPECT_EQ(b->GetOwner(), 2);
  device.ExpectPair(0, 1, 1);
  device.ExpectPair(1, 3, 3);
  device.ExpectPair(2, 2, 2);
}

// The mixer lists the playing buffers before it renders them; a Stop in between
// hands the storage back to the writer, so the block must not touch it.
TEST(OutputPairs, ABufferStoppedAfterItWasListedIsNeitherRenderedNorAdvanced) {
  for (const bool sixteenBit : {true, false}) {
    SCOPED_TRACE(sixteenBit ? "16-bit" : "32-bit");
    TestDevice device(1, sixteenBit);
    auto alone = Constant(device, 5, 6);
    alone->Stop();
    // alone was listed but is stopped, so its pair must read silence and its position must stay at
    // 0.
    device.Run({alone.get()}, 0, false);
    device.ExpectPair(0, 0, 0);
    EXPECT_EQ(Position(*alone), 0u);

    auto first = Constant(device, 1, 2);
    auto second = Constant(device, 10, 20);
    device.Switch({first.get()});
    // first owns pair 0 and second has joined as a shared buffer.
    device.Switch({first.get(), second.get()});
    const std::uint32_t secondPosition = Position(*second);
    second->Stop();
    // Both are listed, but only first's samples may appear and second's position must not move.
    device.Run({first.get(), second.get()}, 0, true);
    device.ExpectPair(0, 1, 2);
    EXPECT_EQ(Position(*second), secondPosition);
  }
}

}  // namespace
}  // namespace calyra
