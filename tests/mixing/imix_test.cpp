// The emulated device: its ASIO-shaped answers, its buffers, and PrepareBuffer's
// interleaving, master shift, peak metering and one-ring-cycle level delay.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mixing/imix.h"

namespace calyra {
namespace {

// One output block of 576 stereo frames; every frame is two 16-bit samples, so this is the same
// 2304 bytes used by the name test below.
constexpr std::uint32_t kFrames = 576;
constexpr std::uint32_t kBlockBytes = kFrames * kIMIXFrameBytes;
// Number of level slots in the ring: the device reports kRing × 576 frames of output latency, and
// a slot's peaks are published only when that slot is prepared again, eight blocks later.
constexpr int kRing = 8;

// What the host's buffer switch writes into half 0 of the two channels. The
// callback has no context, so the test's source lives here.
struct HostSource {
  // The samples the switch copies into half 0; each vector is kFrames long so the memcpy never
  // reads past its end, and SetChannels keeps that length.
  std::vector<std::int16_t> left = std::vector<std::int16_t>(kFrames);
  std::vector<std::int16_t> right = std::vector<std::int16_t>(kFrames);
  // Filled by createBuffers in SetUp with each channel's two halves; HostBufferSwitch writes
  // through these pointers.
  ASIOBufferInfo records[kIMIXChannels];
  // Read by the tests to see whether PrepareBuffer called back, and with which half and direct
  // flag.
  int switches = 0;
  int lastHalf = -1;
  bool lastDirect = false;
};
// Shared with HostBufferSwitch because the callback receives only the half and the flag; SetUp
// points it at the fixture's source and TearDown clears it.
HostSource* gSource = nullptr;

// Acts as the host: copies kFrames samples (kFrames × 2 bytes) from each channel vector into the
// requested half, which PrepareBuffer then interleaves.
void HostBufferSwitch(std::int32_t half, bool direct) {
  ++gSource->switches;
  gSource->lastHalf = half;
  gSource->lastDirect = direct;
  std::memcpy(gSource->records[0].buffers[half], gSource->left.data(), kFrames * 2);
  std::memcpy(gSource->records[1].buffers[half], gSource->right.data(), kFrames * 2);
}

class ImixTest : public ::testing::Test {
 protected:
  // gSource is set before createBuffers so any bufferSwitch from the device finds the source; the
  // ASSERT stops the test if the device refuses two channels of 576 frames.
  void SetUp() override {
    gSource = &source_;
    callbacks_.bufferSwitch = &HostBufferSwitch;
    ASSERT_EQ(device_.createBuffers(source_.records, kIMIXChannels, kFrames, &callbacks_), kASIOOk);
  }
  // Disposing first means no later PrepareBuffer can call back into a source that is about to go
  // away.
  void TearDown() override {
    device_.disposeBuffers();
    gSource = nullptr;
  }

  // Resizing pads with zeros or cuts to kFrames, so {1000} means 1000 then 575 silent frames and
  // {} means a silent block.
  void SetChannels(std::vector<std::int16_t> left, std::vector<std::int16_t> right) {
    left.resize(kFrames);
    right.resize(kFrames);
    source_.left = left;
    source_.right = right;
  }

  // One block as the feeder thread prepares it, as interleaved samples.
  std::vector<std::int16_t> Prepare(int slot, std::uint32_t bytes = kBlockBytes) {
    // Prefilled with 0xA5 so any byte PrepareBuffer does not write shows up as a nonzero sample
    // instead of passing for silence.
    std::vector<std::uint8_t> block(bytes, 0xA5);
    device_.PrepareBuffer(block.data(), slot, bytes);
    // An odd byte count loses its last byte here; the raw bytes are kept in lastBlockBytes_ for
    // the byte-level checks.
    std::vector<std::int16_t> samples(bytes / 2);
    std::memcpy(samples.data(), block.data(), samples.size() * 2);
    lastBlockBytes_ = block;
    return samples;
  }

  HostSource source_;
  ASIOCallbacks callbacks_;
  // Declared after source_ and callbacks_, so it is destroyed before them.
  IMIX device_{"DirectX", kRing, kBlockBytes};
  std::vector<std::uint8_t> lastBlockBytes_;
};

// The constructor takes name, ring slots and block bytes; 2304 bytes gives the single 576-frame
// buffer size reported as minimum, maximum and preferred.
TEST(Imix, AnswersAsAFixedTwoChannelSixteenBitDeviceAt44100) {
  IMIX device("MMSys Wav", kRing, 2304);
  EXPECT_TRUE(device.init(nullptr));
  char name[kASIODriverNameChars] = {};
  device.getDriverName(name);
  EXPECT_STREQ(name, "MMSys Wav");
  EXPECT_EQ(device.getDriverVersion(), 1);
  EXPECT_EQ(device.start(), kASIOOk);
  EXPECT_EQ(device.stop(), kASIOOk);
  EXPECT_EQ(device.outputReady(), kASIOOk);

  std::int32_t inputs = -1, outputs = -1;
  EXPECT_EQ(device.getChannels(&inputs, &outputs), kASIOOk);
  EXPECT_EQ(inputs, 0);
  EXPECT_EQ(outputs, 2);

  std::int32_t minimum = 0, maximum = 0, preferred = 0, granularity = -1;
  EXPECT_EQ(device.getBufferSize(&minimum, &maximum, &preferred, &granularity), kASIOOk);
  EXPECT_EQ(minimum, 576);
  EXPECT_EQ(maximum, 576);
  EXPECT_EQ(preferred, 576);
  EXPECT_EQ(granularity, 0);

  std::int32_t inputLatency = -1, outputLatency = -1;
  EXPECT_EQ(device.getLatencies(&inputLatency, &outputLatency), kASIOOk);
  EXPECT_EQ(inputLatency, 0);
  // 8 slots × 576 frames = 4608 frames of latency.
  EXPECT_EQ(outputLatency, kRing * 576);

  EXPECT_EQ(device.canSampleRate(48000.0), kASIONotPresent);
  EXPECT_EQ(device.canSampleRate(44100.0), kASIOOk);
  EXPECT_EQ(device.setSampleRate(48000.0), kASIONotPresent);
  EXPECT_EQ(device.setSampleRate(44100.0), kASIOOk);
  double rate = 0.0;
  EXPECT_EQ(device.getSampleRate(&rate), kASIOOk);
  EXPECT_EQ(rate, 44100.0);

  std::int32_t count = 1;
  std::int64_t position = 0, stamp = 0;
  // Clock sources, sample position, control panel and future calls are all answered as not
  // present.
  EXPECT_EQ(device.getClockSources(nullptr, &count), kASIONotPresent);
  EXPECT_EQ(device.setClockSource(0), kASIONotPresent);
  EXPECT_EQ(device.getSamplePosition(&position, &stamp), kASIONotPresent);
  EXPECT_EQ(device.controlPanel(), kASIONotPresent);
  EXPECT_EQ(device.future(1, nullptr), kASIONotPresent);
}

// isInput is set true first to show getChannelInfo overwrites it; the channel number is kept and
// the name is "Chn" followed by that number.
TEST(Imix, DescribesItsTwoChannelsAndRefusesOthers) {
  IMIX device("DirectX", kRing, kBlockBytes);
  ASIOChannelInfo info;
  info.channelNumber = 1;
  info.isInput = true;  // ignored: the device only has outputs
  ASSERT_EQ(device.getChannelInfo(&info), kASIOOk);
  EXPECT_EQ(info.channelNumber, 1);
  EXPECT_FALSE(info.isInput);
  EXPECT_TRUE(info.isActive);
  EXPECT_EQ(info.channelGroup, 0);
  EXPECT_EQ(info.sampleType, kASIOSampleInt16);
  EXPECT_STREQ(info.name, "Chn1");

  info.channelNumber = 0;
  ASSERT_EQ(device.getChannelInfo(&info), kASIOOk);
  EXPECT_STREQ(info.name, "Chn0");

  // Channels 2 and -1 are out of range for two outputs and return kASIOInvalidParameter, with
  // isActive false and an empty name afterwards.
  for (std::int32_t channel : {2, -1}) {
    ASIOChannelInfo other;
    other.channelNumber = channel;
    EXPECT_EQ(device.getChannelInfo(&other), kASIOInvalidParameter) << channel;
    EXPECT_FALSE(other.isActive);
    EXPECT_STREQ(other.name, "");
  }
  EXPECT_EQ(device.getChannelInfo(nullptr), kASIOInvalidParameter);
}

TEST(Imix, KeepsAtMost31CharactersOfItsName) {
  const std::string longName(40, 'x');
  // A 40-character name is cut to its first 31 characters.
  IMIX device(longName.c_str(), kRing, kBlockBytes);
  char name[kASIODriverNameChars];
  device.getDriverName(name);
  EXPECT_EQ(std::string(name), std::string(31, 'x'));
}

TEST(Imix, WithoutLevelSlotsInitFailsAndSaysWhy) {
  // Zero level slots: init reports failure and getErrorMessage gives a nonempty text.
  IMIX device("DirectX", 0, kBlockBytes);
  EXPECT_FALSE(device.init(nullptr));
  char message[kASIOErrorMessageChars] = {};
  device.getErrorMessage(message);
  EXPECT_STRNE(message, "");
}

TEST(Imix, CreateBuffersRefusesWhatCannotWork) {
  // noSwitch has no bufferSwitch; like a null callbacks pointer it gives kASIONoMemory and leaves
  // the records' buffer pointers null.
  ASIOCallbacks noSwitch;
  ASIOBufferInfo records[2];
  IMIX device("DirectX", kRing, kBlockBytes);
  EXPECT_EQ(device.createBuffers(records, 2, kFrames, &noSwitch), kASIONoMemory);
  EXPECT_EQ(device.createBuffers(records, 2, kFrames, nullptr), kASIONoMemory);
  EXPECT_EQ(records[0].buffers[0], nullptr);

  ASIOCallbacks callbacks;
  callbacks.bufferSwitch = &HostBufferSwitch;
  // Fewer than two channels or a null record array is an invalid parameter rather than a memory
  // failure.
  EXPECT_EQ(device.createBuffers(records, 1, kFrames, &callbacks), kASIOInvalidParameter);
  EXPECT_EQ(device.createBuffers(nullptr, 2, kFrames, &callbacks), kASIOInvalidParameter);

  // A device whose block holds no frame has no buffers to give.
  for (std::uint32_t bytes : {0u, 3u}) {
    // 0 and 3 bytes each hold less than one 4-byte frame, so no buffers can be made.
    IMIX empty("DirectX", kRing, bytes);
    EXPECT_EQ(empty.createBuffers(records, 2, 0, &callbacks), kASIONoMemory) << bytes;
    EXPECT_EQ(records[0].buffers[0], nullptr);
  }
}

// With no buffers, PrepareBuffer zeroes the whole block, still signals the block event and
// publishes no levels.
TEST(Imix, WithoutBuffersABlockIsSilentAndStillCounts) {
  IMIX device("DirectX", kRing, kBlockBytes);
  std::vector<std::uint8_t> block(kBlockBytes, 0xA5);
  device.PrepareBuffer(block.data(), 0, kBlockBytes);
  EXPECT_EQ(block, std::vector<std::uint8_t>(kBlockBytes, 0));
  // A zero timeout only checks whether the event is signalled, so the test cannot hang.
  EXPECT_TRUE(device.BlockEvent()->Wait(std::chrono::milliseconds(0)));
  EXPECT_EQ(device.CurrentLevels(), 0u);
}

// Each of the four halves must be non-null and differ from every earlier one; after disposeBuffers
// a prepared block is all zeros and the host switch is never called.
TEST_F(ImixTest, CreateBuffersHandsOutFourDistinctHalvesAndDisposeTakesThemBack) {
  const void* halves[] = {source_.records[0].buffers[0], source_.records[0].buffers[1],
                          source_.records[1].buffers[0], source_.records[1].buffers[1]};
  for (int i = 0; i < 4; ++i) {
    ASSERT_NE(halves[i], nullptr);
    for (int j = 0; j < i; ++j) EXPECT_NE(halves[i], halves[j]);
  }
  EXPECT_FALSE(source_.records[0].isInput);
  EXPECT_EQ(source_.records[1].channelNumber, 1);

  EXPECT_EQ(device_.disposeBuffers(), kASIOOk);
  SetChannels({1000}, {1000});
  const auto silent = Prepare(0);
  EXPECT_EQ(source_.switches, 0);
  EXPECT_EQ(silent, std::vector<std::int16_t>(kFrames * 2, 0));
}

TEST_F(ImixTest, InterleavesLeftThenRightAfterASwitchOfHalfZero) {
  std::vector<std::int16_t> left(kFrames), right(kFrames);
  // Left counts up from 0 and right down from -1, so no two samples are equal and a swapped
  // channel or shifted frame fails at its own index.
  for (std::uint32_t f = 0; f < kFrames; ++f) {
    left[f] = static_cast<std::int16_t>(f);
    right[f] = static_cast<std::int16_t>(-static_cast<int>(f) - 1);
  }
  SetChannels(left, right);
  const auto block = Prepare(0);
  // One PrepareBuffer makes exactly one switch, of half 0, with direct set.
  EXPECT_EQ(source_.switches, 1);
  EXPECT_EQ(source_.lastHalf, 0);
  EXPECT_TRUE(source_.lastDirect);
  for (std::uint32_t f = 0; f < kFrames; ++f) {
    ASSERT_EQ(block[2 * f], left[f]) << f;
    ASSERT_EQ(block[2 * f + 1], right[f]) << f;
  }
  // Little-endian bytes: frame 1 is left 0x0001, right 0xFFFE.
  EXPECT_EQ(lastBlockBytes_[4], 0x01);
  EXPECT_EQ(lastBlockBytes_[5], 0x00);
  EXPECT_EQ(lastBlockBytes_[6], 0xFE);
  EXPECT_EQ(lastBlockBytes_[7], 0xFF);
}

// -1 >> 2 stays -1 and 1 >> 2 is 0, so the shift rounds toward minus infinity rather than toward
// zero; 1000 >> 2 is 250.
TEST_F(ImixTest, MasterShiftIsAnArithmeticRightShiftAndPeaksFollowIt) {
  SetChannels({1000, -1}, {-1000, 1});
  device_.SetOutputShift(2);
  const auto block = Prepare(0);
  EXPECT_EQ(block[0], 250);
  EXPECT_EQ(block[2], -1);
  EXPECT_EQ(block[1], -250);
  EXPECT_EQ(block[3], 0);

  // Both extremes, small values either side of zero and odd magnitudes, checked at every shift
  // from 0 to kMaxOutputShift.
  const std::vector<std::int16_t> samples = {32767, -32768, 1000, -1000, -1, 1, 12345, -7};
  for (int shift = 0; shift <= kMaxOutputShift; ++shift) {
    SetChannels(samples, samples);
    device_.SetOutputShift(shift);
    const auto shifted = Prepare(0);
    int peak = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const auto expected = static_cast<std::int16_t>(samples[i] >> shift);
      ASSERT_EQ(shifted[2 * i], expected) << "shift " << shift << " sample " << samples[i];
      ASSERT_EQ(shifted[2 * i + 1], expected) << "shift " << shift << " sample " << samples[i];
      // -32768 is left out of the expected peak: at shift 0 the peak is 32767, at shift 1 it is
      // 16384 from -32768 >> 1.
      if (expected != -32768) peak = std::max(peak, std::abs(static_cast<int>(expected)));
    }
    // Whatever this ring position held before is now published; prepare it again
    // to see this block's peaks.
    for (int slot = 1; slot < kRing; ++slot) Prepare(slot);
    // The repeat of slot 0 stores a silent block, so the next shift's first Prepare(0) publishes
    // nothing left over from this one.
    SetChannels({}, {});
    Prepare(0);
    // Levels pack the left peak into the upper 16 bits and the right peak into the lower 16.
    EXPECT_EQ(device_.CurrentLevels(), static_cast<std::uint32_t>(peak) * 65536u + static_cast<std::uint32_t>(peak))
        << "shift " << shift;
  }
}

TEST_F(ImixTest, OutputShiftOutsideItsRangeIsClamped) {
  // 9 is cut to kMaxOutputShift and -3 is raised to 0.
  device_.SetOutputShift(9);
  EXPECT_EQ(device_.OutputShift(), kMaxOutputShift);
  device_.SetOutputShift(-3);
  EXPECT_EQ(device_.OutputShift(), 0);
}

TEST_F(ImixTest, LevelsArePublishedOneRingCycleLate) {
  std::vector<std::int16_t> left(kFrames, 0), right(kFrames, 0);
  left[17] = -12000;
  right[500] = 300;
  SetChannels(left, right);
  // Slot 0 held nothing yet, so it publishes 0 but still signals the block event; slots 1 to 7
  // below behave the same.
  Prepare(0);
  EXPECT_EQ(device_.CurrentLevels(), 0u);
  EXPECT_TRUE(device_.BlockEvent()->Wait(std::chrono::milliseconds(0)));

  SetChannels({5}, {6});
  for (int slot = 1; slot < kRing; ++slot) {
    Prepare(slot);
    EXPECT_EQ(device_.CurrentLevels(), 0u) << slot;
    EXPECT_TRUE(device_.BlockEvent()->Wait(std::chrono::milliseconds(0))) << slot;
  }
  // Slot 0 comes round again and publishes the first block's peaks: |-12000| on the left, 300 on
  // the right.
  Prepare(0);
  EXPECT_EQ(device_.CurrentLevels(), 786432300u);  // 12000 × 65536 + 300
  // Slot 1 publishes the peaks of the {5}, {6} block stored one cycle earlier.
  Prepare(1);
  EXPECT_EQ(device_.CurrentLevels(), 5u * 65536u + 6u);
}

// A driver that knows which block is being heard keeps the peaks that
// PrepareBuffer returns and publishes the heard block's own.
TEST_F(ImixTest, ADriverOutsideTheRingPublishesThePeaksOfTheBlockItHears) {
  // A slot of -1 makes PrepareBuffer return the block's packed peaks instead of keeping them; the
  // caller chooses when to publish them with PublishLevels.
  constexpr int kNoSlot = -1;
  SetChannels({0, -12000}, {300});
  std::vector<std::uint8_t> block(kBlockBytes);
  const std::uint32_t first = device_.PrepareBuffer(block.data(), kNoSlot, kBlockBytes);
  EXPECT_EQ(first, 786432300u);  // 12000 × 65536 + 300
  EXPECT_EQ(device_.CurrentLevels(), 0u) << "nothing published by preparing";
  EXPECT_TRUE(device_.BlockEvent()->Wait(std::chrono::milliseconds(0)));
  SetChannels({5}, {6});
  EXPECT_EQ(device_.PrepareBuffer(block.data(), kNoSlot, kBlockBytes), 5u * 65536u + 6u);
  EXPECT_TRUE(device_.BlockEvent()->Wait(std::chrono::milliseconds(0)));
  device_.PublishLevels(first);
  EXPECT_EQ(device_.CurrentLevels(), 786432300u);
  EXPECT_FALSE(device_.BlockEvent()->Wait(std::chrono::milliseconds(0))) << "signalled by the next block";
}

TEST_F(ImixTest, MinusFullScaleDoesNotRaiseThePeak) {
  // The loop prepares slots 4, 5, 6, 7, 0, 1, 2, 3, so slot 3 is prepared last and publishes what
  // Prepare(3) stored: left peak 100, right 0.
  SetChannels({-32768, 100, -32768}, {-32768});
  Prepare(3);
  for (int i = 0; i < kRing; ++i) Prepare((4 + i) % kRing);
  // Slot 3 came round again: left peak 100, right 0.
  EXPECT_EQ(device_.CurrentLevels(), 100u * 65536u);

  // Shifted, the same sample is an ordinary -16384.
  device_.SetOutputShift(1);
  // With shift 1, -32768 becomes -16384 and counts, so each side peaks at 16384.
  Prepare(3);
  for (int i = 0; i < kRing; ++i) Prepare((4 + i) % kRing);
  EXPECT_EQ(device_.CurrentLevels(), 16384u * 65536u + 16384u);
}

TEST_F(ImixTest, ABlockLongerThanAHalfBufferEndsInSilenceAndAStraySlotLeavesTheLevels) {
  SetChannels(std::vector<std::int16_t>(kFrames, 7), std::vector<std::int16_t>(kFrames, 8));
  const std::uint32_t bytes = kBlockBytes + 6;  // one more frame and a stray half frame
  // Slot kRing is one past the last slot: the block is still written and the event signalled, but
  // nothing is published and levels stay 0.
  const auto block = Prepare(kRing, bytes);
  EXPECT_EQ(block[2 * kFrames - 2], 7);
  EXPECT_EQ(block[2 * kFrames - 1], 8);
  // Frame 576 onward has no source in the half buffer and comes out as zeros, and the trailing
  // half frame's two bytes are zeroed too.
  EXPECT_EQ(block[2 * kFrames], 0);
  EXPECT_EQ(block[2 * kFrames + 1], 0);
  EXPECT_EQ(lastBlockBytes_[bytes - 2], 0);
  EXPECT_EQ(lastBlockBytes_[bytes - 1], 0);
  EXPECT_EQ(device_.CurrentLevels(), 0u);
  EXPECT_TRUE(device_.BlockEvent()->Wait(std::chrono::milliseconds(0)));
}

}  // namespace
}  // namespace calyra
