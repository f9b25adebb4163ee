// The mixer over a real ASIO-style driver: the three sample types, the master
// shift and the peaks it measures, the level word one block late, the tone on
// packed 24-bit output, the driver's refusals and a driver that keeps 48000 Hz.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "mixing/asio_buffers.h"
#include "tests/mixing/buffer_fixtures.h"
#include "tests/support/fake_asio_driver.h"

namespace calyra {
namespace {

using mixing_test::ConstantFrames;
using mixing_test::WriteStorage;
using test::FakeAsioBehaviour;
using test::FakeAsioDriver;

// Eight frames per block keeps each switch small; PlaySong's storage holds four such blocks, so
// the looping song never runs dry.
constexpr std::int32_t kFrames = 8;

// Sample `index` of a half-buffer of the given type, sign-extended.
std::int32_t SampleAt(const std::vector<std::uint8_t>& half, ASIOSampleType type, std::size_t index) {
  // Decodes little-endian samples: two bytes for Int16, three packed bytes for Int24, four bytes
  // for every other type.
  switch (type) {
    case kASIOSampleInt16:
      return static_cast<std::int16_t>(half[2 * index] | (half[2 * index + 1] << 8));
    case kASIOSampleInt24: {
      const std::uint32_t bits = half[3 * index] | (half[3 * index + 1] << 8) | (half[3 * index + 2] << 16);
      // Shifting the 24-bit value up by 8 and arithmetically back down copies bit 23 into the top
      // byte, so bytes 00 E8 03 give 0x03E800 = 256000 and a set top bit gives a negative value.
      return static_cast<std::int32_t>(bits << 8) >> 8;
    }
    default:
      return static_cast<std::int32_t>(half[4 * index] | (half[4 * index + 1] << 8) | (half[4 * index + 2] << 16) |
                                       (static_cast<std::uint32_t>(half[4 * index + 3]) << 24));
  }
}

// Packs the left peak into the high 16 bits and the right peak into the low 16, e.g. Levels(8000,
// 4000) = 0x1F400FA0.
std::uint32_t Levels(std::uint32_t left, std::uint32_t right) { return left << 16 | right; }

class AsioBuffersTest : public ::testing::Test {
 protected:
  // The mixer gets the fake driver and the address of levelWord_, so each reopen must come after
  // the previous mixer is gone. An ASSERT failing here returns only from Open, not from the
  // calling test.
  void Open(FakeAsioBehaviour behaviour, int maxBuffers = 8) {
    driver_ = std::make_unique<FakeAsioDriver>(behaviour);
    mixer_ = std::make_unique<ASIOBuffers>(nullptr, driver_.get(), &levelWord_);
    ASSERT_TRUE(mixer_->InitSuccess());
    ASSERT_TRUE(mixer_->CreatePrimaryBuffers(maxBuffers));
  }

  // A looping stereo song whose every frame is (left, right), playing.
  AudioBuffer* PlaySong(std::int16_t left, std::int16_t right) {
    // 128 bytes: four blocks of eight stereo 16-bit frames, at 4 bytes per frame.
    const std::uint32_t bytes = 4 * kFrames * 4;
    const BufferDescription description{bytes, 44100, 2};
    AudioBuffer* song = mixer_->CreateSoundBuffer(&description);
    if (song == nullptr) return nullptr;
    // bytes / 4 = 32 frames, all holding (left, right).
    WriteStorage(*song, ConstantFrames(bytes / 4, left, right));
    song->Play(true);
    return song;
  }

  // Runs one buffer switch; the samples the driver then holds.
  std::vector<std::int32_t> Switch(int channel, ASIOSampleType type) {
    // The driver fills half_. lastHalf_ keeps that half so the caller can read another channel of
    // the same block after half_ has flipped to the other half.
    driver_->SwitchBlock(half_);
    std::vector<std::int32_t> samples;
    const std::vector<std::uint8_t> bytes = driver_->Half(channel, half_);
    for (std::size_t i = 0; i < static_cast<std::size_t>(kFrames); ++i) samples.push_back(SampleAt(bytes, type, i));
    lastHalf_ = half_;
    half_ ^= 1;
    return samples;
  }

  // Starts at a nonzero marker, so a 0 after the first block shows that the mixer wrote the word.
  std::atomic<std::uint32_t> levelWord_{0x12345678};
  std::unique_ptr<FakeAsioDriver> driver_;
  std::unique_ptr<ASIOBuffers> mixer_;
  int half_ = 0;
  int lastHalf_ = 0;
};

struct FinishCase {
  ASIOSampleType type;
  int attenuation;
  std::int16_t left;
  std::int16_t right;
  std::int32_t expectedLeft;
  std::int32_t expectedRight;
  std::uint32_t leftPeak;
  std::uint32_t rightPeak;
};

TEST_F(AsioBuffersTest, EachSampleTypeGetsTheMixShiftedAndMeteredOnTheSixteenBitScale) {
  // The expected peaks are the magnitude of the written sample shifted down to 16 bits. For
  // example, -3 << 15 = -98304 shifts arithmetically to -2, giving a peak of 2, and 24-bit 1 << 5
  // = 32 shifts to 0. The 24-bit shift-3 case keeps (8000 << 8) >> 3 = 8000 << 5 rather than
  // zeroing a small sample first.
  const FinishCase cases[] = {
      {kASIOSampleInt16, 2, 8000, -8000, 2000, -2000, 2000, 2000},
      {kASIOSampleInt16, 0, -32768, 7, -32768, 7, 0, 7},  // -32768 does not count
      {kASIOSampleInt24, 0, 1000, -1000, 256000, -256000, 1000, 1000},
      {kASIOSampleInt24, 3, 8000, 1, 8000 << 5, 1 << 5, 1000, 0},
      {kASIOSampleInt32, 0, -1, 0, -65536, 0, 1, 0},
      {kASIOSampleInt32, 1, 20000, -3, 20000 << 15, -3 << 15, 10000, 2},
  };
  for (const FinishCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "type " << c.type << " shift " << c.attenuation << " sample " << c.left);
    // Open replaces driver_ before it replaces mixer_, so the old mixer has to be destroyed first
    // or it would outlive the driver it points at.
    mixer_.reset();
    Open({.blockFrames = kFrames, .sampleType = c.type});
    mixer_->SetAttenuationLevel(c.attenuation);
    ASSERT_NE(PlaySong(c.left, c.right), nullptr);
    const std::vector<std::int32_t> left = Switch(0, c.type);
    EXPECT_EQ(levelWord_.load(), 0u) << "the first block publishes the levels of none";
    // Switch has already flipped half_, so the right channel of the block just rendered is read
    // from lastHalf_.
    const std::vector<std::uint8_t> rightBytes = driver_->Half(1, lastHalf_);
    EXPECT_TRUE(std::all_of(left.begin(), left.end(), [&](std::int32_t s) { return s == c.expectedLeft; }));
    EXPECT_EQ(SampleAt(rightBytes, c.type, 0), c.expectedRight);
    // The second switch publishes the peaks of the first block, which is what the expected word is
    // checked against.
    Switch(0, c.type);
    EXPECT_EQ(levelWord_.load(), Levels(c.leftPeak, c.rightPeak));
  }
}

// 1000 on 24-bit output is 1000 << 8 = 0x0003E800, stored as the bytes 00 E8 03. Eight frames take
// exactly 3 × 8 = 24 bytes.
TEST_F(AsioBuffersTest, PackedTwentyFourBitBytesAreLittleEndianAndFillTheBlockExactly) {
  Open({.blockFrames = kFrames, .sampleType = kASIOSampleInt24});
  ASSERT_NE(PlaySong(1000, 0), nullptr);
  driver_->SwitchBlock(0);
  const std::vector<std::uint8_t> left = driver_->Half(0, 0);
  ASSERT_EQ(left.size(), static_cast<std::size_t>(3 * kFrames));
  for (std::size_t i = 0; i < left.size(); i += 3) {
    EXPECT_EQ(left[i], 0x00);
    EXPECT_EQ(left[i + 1], 0xE8);
    EXPECT_EQ(left[i + 2], 0x03);
  }
}

// Each block's attenuation is set just before it renders, and the word lags one block. Block 0
// shows 0, block 1 shows block 0's unshifted (8000, 4000), and block 2 shows block 1's (4000,
// 2000) after a shift of 1.
TEST_F(AsioBuffersTest, TheLevelWordAlwaysShowsTheBlockBeforeAndTheEventFollowsEachBlock) {
  Open({.blockFrames = kFrames, .sampleType = kASIOSampleInt16});
  ASSERT_NE(PlaySong(8000, 4000), nullptr);
  AutoResetEvent* event = mixer_->GetVUMeterEventHandle();
  ASSERT_NE(event, nullptr);
  const std::uint32_t a = Levels(8000, 4000);
  const std::uint32_t b = Levels(4000, 2000);
  const std::uint32_t expected[] = {0, a, b};
  for (int block = 0; block < 3; ++block) {
    mixer_->SetAttenuationLevel(block);
    Switch(0, kASIOSampleInt16);
    EXPECT_EQ(levelWord_.load(), expected[block]) << "block " << block;
    // Wait(0) consumes the auto-reset event, so each pass proves that a new signal followed that
    // block.
    EXPECT_TRUE(event->Wait(std::chrono::milliseconds(0)));
  }
}

// The first switch plays only the first song. Once both play, left is 20000 + 20000 = 40000, which
// saturates to 32767 before the << 16. Right is -20000 + 100 = -19900.
TEST_F(AsioBuffersTest, TwoCrossfadingSongsSaturateOnThirtyTwoBitOutput) {
  Open({.blockFrames = kFrames, .sampleType = kASIOSampleInt32});
  ASSERT_NE(PlaySong(20000, -20000), nullptr);
  Switch(0, kASIOSampleInt32);
  ASSERT_NE(PlaySong(20000, 100), nullptr);
  const std::vector<std::int32_t> left = Switch(0, kASIOSampleInt32);
  EXPECT_EQ(left.front(), 32767 << 16);
  EXPECT_EQ(SampleAt(driver_->Half(1, lastHalf_), kASIOSampleInt32, 0), -19900 * 65536);
  Switch(0, kASIOSampleInt32);
  // This third switch publishes the mixed block's peaks, taken from the saturated output.
  EXPECT_EQ(levelWord_.load(), Levels(32767, 19900));
}

TEST_F(AsioBuffersTest, PackedOutputIsSilentOnceTheLastSongStops) {
  Open({.blockFrames = kFrames, .sampleType = kASIOSampleInt24});
  AudioBuffer* song = PlaySong(5000, 5000);
  ASSERT_NE(song, nullptr);
  Switch(0, kASIOSampleInt24);
  song->Stop();
  // Three blocks alternating halves 0, 1, 0, and every byte of both channels must be zero.
  for (int block = 0; block < 3; ++block) {
    driver_->SwitchBlock(block % 2);
    for (int channel = 0; channel < 2; ++channel) {
      const std::vector<std::uint8_t> bytes = driver_->Half(channel, block % 2);
      EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; }))
          << "block " << block << " channel " << channel;
    }
  }
  // half_ is still 1 from the first Switch, which continues the alternation. This switch publishes
  // the levels of a silent block.
  Switch(0, kASIOSampleInt24);
  EXPECT_EQ(levelWord_.load(), 0u);
}

// The master shift of 4 would cap a full-scale sample at 32767 >> 4 = 2047, so a loudest peak
// above 30000 proves the tone bypasses it.
TEST_F(AsioBuffersTest, AToneOnBothChannelsOfPackedOutputIsIdenticalAndNotAttenuated) {
  constexpr std::int32_t kToneFrames = 576;
  Open({.blockFrames = kToneFrames, .sampleType = kASIOSampleInt24});
  mixer_->SetAttenuationLevel(4);
  mixer_->GenerateSineWav(kToneBoth, 1000.0, 0.5, 0);
  std::uint32_t loudest = 0;
  for (int block = 0; block < 6; ++block) {
    driver_->SwitchBlock(block % 2);
    EXPECT_EQ(driver_->Half(0, block % 2), driver_->Half(1, block % 2)) << "block " << block;
    const std::uint32_t levels = levelWord_.load();
    // With identical channels, the left and right halves of the level word must match.
    EXPECT_EQ(levels >> 16, levels & 0xFFFF);
    loudest = std::max(loudest, levels >> 16);
  }
  // A 0 dB tone reaches nearly full scale; shifted by 4 it could not pass 2048.
  EXPECT_GT(loudest, 30000u);
}

// A full-scale voice shifted by 1 can reach at most 32768 >> 1 = 16384. That is the upper bound
// checked for each sample type.
TEST_F(AsioBuffersTest, ATwoVoiceMelodyIsAttenuatedOnEachTypeAndItsPeaksFollow) {
  for (const ASIOSampleType type : {kASIOSampleInt16, kASIOSampleInt24, kASIOSampleInt32}) {
    SCOPED_TRACE(type);
    // Destroys the previous mixer before Open swaps the driver, as in the first test.
    mixer_.reset();
    Open({.blockFrames = 576, .sampleType = type});
    mixer_->SetAttenuationLevel(1);
    mixer_->EnableMusic(true);
    mixer_->GenerateSineWavA(1000.0, 0.5, 0);
    std::uint32_t loudestLeft = 0;
    std::uint32_t loudestRight = 0;
    for (int block = 0; block < 6; ++block) {
      driver_->SwitchBlock(block % 2);
      loudestLeft = std::max(loudestLeft, levelWord_.load() >> 16);
      loudestRight = std::max(loudestRight, levelWord_.load() & 0xFFFF);
    }
    // Voice A alone plays (left); the master shift halves it.
    EXPECT_GT(loudestLeft, 15000u);
    EXPECT_LE(loudestLeft, 16384u);
    EXPECT_EQ(loudestRight, 0u);
  }
}

// With a driver that answers kASIONotPresent, a switch makes no further outputReady calls. The
// counts are taken after Open so that calls made while opening are excluded; the default driver
// gets exactly one call per switch.
TEST_F(AsioBuffersTest, TheDriverIsCalledForOutputReadyOnlyWhenItAsksForIt) {
  Open({.blockFrames = kFrames, .outputReadyResult = kASIONotPresent});
  const int atStart = driver_->outputReadyCalls;
  driver_->SwitchBlock(0);
  EXPECT_EQ(driver_->outputReadyCalls, atStart);
  mixer_.reset();
  Open({.blockFrames = kFrames});
  const int asked = driver_->outputReadyCalls;
  driver_->SwitchBlock(0);
  driver_->SwitchBlock(1);
  EXPECT_EQ(driver_->outputReadyCalls, asked + 2);
}

TEST_F(AsioBuffersTest, ADriverThatKeepsFortyEightKilohertzSetsTheMixersRate) {
  Open({.blockFrames = 256, .keptRate = 48000.0});
  // The mixer first requests 44100 and then takes the 48000 the driver kept. The latency it
  // reports equals the 256-frame block.
  EXPECT_EQ(driver_->rateRequests.front(), 44100.0);
  EXPECT_EQ(mixer_->GetSampleRate(), 48000u);
  EXPECT_EQ(mixer_->GetLatency(), 256u);
  // A song at the driver's rate is played one stored frame per output frame.
  const BufferDescription description{4 * 256 * 4, 48000, 2};
  AudioBuffer* song = mixer_->CreateSoundBuffer(&description);
  ASSERT_NE(song, nullptr);
  std::vector<std::int16_t> ramp(4 * 256 * 2);
  // ramp[i] = i / 2 stores frame f as (f, f), so left output sample i equals i only if no frame is
  // skipped or repeated.
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<std::int16_t>(i / 2);
  WriteStorage(*song, ramp);
  song->Play(true);
  driver_->SwitchBlock(0);
  const std::vector<std::uint8_t> left = driver_->Half(0, 0);
  for (std::size_t i = 0; i < 256; ++i) ASSERT_EQ(SampleAt(left, kASIOSampleInt16, i), static_cast<std::int32_t>(i));
}

struct RefusalCase {
  const char* what;
  FakeAsioBehaviour behaviour;
  bool initSuccess;
  bool primaryBuffers;
};

TEST(AsioBuffers, ADriverThatRefusesFailsInTheStepItRefuses) {
  // The first three refusals fail construction, so both steps fail. A refused createBuffers passes
  // construction and fails only CreatePrimaryBuffers.
  const RefusalCase cases[] = {
      {"init refused", {.initResult = false}, false, false},
      {"no output channel", {.outputs = 0}, false, false},
      {"32-bit float", {.sampleType = kASIOSampleFloat32}, false, false},
      {"createBuffers refused", {.createResult = kASIONoMemory}, true, false},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::atomic<std::uint32_t> word{7};
    FakeAsioDriver driver(c.behaviour);
    ASIOBuffers mixer(nullptr, &driver, &word);
    EXPECT_EQ(mixer.InitSuccess(), c.initSuccess);
    EXPECT_EQ(mixer.CreatePrimaryBuffers(8), c.primaryBuffers);
    // The driver's error text is checked only when init itself was refused.
    if (!c.behaviour.initResult) {
      EXPECT_EQ(mixer.ErrorText(), test::kFakeAsioErrorMessage);
    }
  }
}

// Primary buffers succeed, but a start failure makes CreateSoundBuffer return nullptr and leaves
// the buffer count at 0.
TEST(AsioBuffers, ADriverThatWillNotStartGivesNoSoundBufferAndKeepsNone) {
  std::atomic<std::uint32_t> word{0};
  FakeAsioDriver driver({.startResult = kASIOHardwareFault});
  ASIOBuffers mixer(nullptr, &driver, &word);
  ASSERT_TRUE(mixer.CreatePrimaryBuffers(8));
  const BufferDescription description{4096, 44100, 2};
  EXPECT_EQ(mixer.CreateSoundBuffer(&description), nullptr);
  EXPECT_EQ(mixer.BufferCount(), 0);
}

TEST(AsioBuffers, DestructionStopsThenDisposes) {
  std::atomic<std::uint32_t> word{0};
  FakeAsioDriver driver;
  {
    ASIOBuffers mixer(nullptr, &driver, &word);
    ASSERT_TRUE(mixer.CreatePrimaryBuffers(8));
    const BufferDescription description{4096, 44100, 2};
    ASSERT_NE(mixer.CreateSoundBuffer(&description), nullptr);
  }
  // Destruction must stop the driver before disposing its buffers.
  const std::vector<std::string> expected = {"init", "createBuffers", "start", "stop", "disposeBuffers"};
  EXPECT_EQ(driver.calls, expected);
}

}  // namespace
}  // namespace calyra
