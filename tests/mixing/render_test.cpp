// Rendering one buffer into its own output pair: every combination of reading,
// layout, rate and output width against a frame-by-frame model, the end of
// one-shot storage, wrapping, and static attenuation.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "mixing/audio_buffer.h"
#include "tests/mixing/buffer_fixtures.h"

namespace calyra {
namespace {

using mixing_test::MakeBuffer;
using mixing_test::Position;
using mixing_test::Render16;
using mixing_test::Render32;

// What one block should contain, worked out one output frame at a time with a
// repeat toggle for half-rate material.
struct Expected {
  std::vector<std::int32_t> left;
  std::vector<std::int32_t> right;
  std::size_t cursor;  // in samples
};

Expected ModelBlock(const std::vector<std::int16_t>& storage, std::size_t cursor, bool looping,
                    bool stereo, bool loRes, std::size_t frames) {
  const std::size_t step = stereo ? 2 : 1;
  const std::size_t end = storage.size();
  Expected out{std::vector<std::int32_t>(frames), std::vector<std::int32_t>(frames), cursor};
  std::size_t& c = out.cursor;
  bool repeatPending = false;
  for (std::size_t i = 0; i < frames; ++i) {
    if (end - c < step) {
      if (looping && end >= step) {
        c = 0;
      } else {
        c = end;
        continue;  // silence
      }
    }
    out.left[i] = storage[c];
    out.right[i] = storage[c + step - 1];
    if (loRes && !repeatPending) {
      repeatPending = true;
    } else {
      repeatPending = false;
      c += step;
    }
  }
  if (repeatPending) c += step;
  if (looping && end - c < step) c = 0;
  return out;
}

struct FillCase {
  bool looping;
  bool stereo;
  bool loRes;
  bool sixteenBit;
};

class FillFamily : public testing::TestWithParam<FillCase> {};

// Small storage and blocks so that wraps and the end of storage fall in the middle
// of blocks, at odd frames and after the first of two repeated frames.
TEST_P(FillFamily, MatchesTheFrameModelOverManyBlocks) {
  const FillCase c = GetParam();
  const std::uint32_t sampleRate = c.loRes ? 22050 : 44100;
  for (std::uint32_t storageBytes : {40u, 42u, 6u}) {
    for (std::uint32_t blockFrames : {7u, 8u, 16u}) {
      for (std::uint32_t startBytes : {0u, 2u, 34u}) {
        if (startBytes >= storageBytes) continue;
        SCOPED_TRACE(testing::Message() << "storage " << storageBytes << " block " << blockFrames
                                        << " start " << startBytes);
        auto buffer =
            MakeBuffer(storageBytes, sampleRate, c.stereo ? 2 : 1, blockFrames, c.sixteenBit);
        std::vector<std::int16_t> storage(storageBytes / 2);
        for (std::size_t i = 0; i < storage.size(); ++i) {
          storage[i] =
              static_cast<std::int16_t>((i % 2 == 0 ? 1 : -1) * (1000 + 37 * static_cast<int>(i)));
        }
        mixing_test::WriteStorage(*buffer, storage);
        ASSERT_TRUE(buffer->SetAudioPosition(startBytes));
        buffer->Play(c.looping);
        std::size_t cursor = startBytes / 2;
        for (int block = 0; block < 6; ++block) {
          const Expected want =
              ModelBlock(storage, cursor, c.looping, c.stereo, c.loRes, blockFrames);
          if (c.sixteenBit) {
            const auto got = Render16(*buffer, blockFrames);
            for (std::size_t i = 0; i < blockFrames; ++i) {
              ASSERT_EQ(got.left[i], want.left[i]) << "block " << block << " frame " << i;
              ASSERT_EQ(got.right[i], want.right[i]) << "block " << block << " frame " << i;
            }
          } else {
            const auto got = Render32(*buffer, blockFrames);
            for (std::size_t i = 0; i < blockFrames; ++i) {
              ASSERT_EQ(got.left[i], want.left[i] * 65536) << "block " << block << " frame " << i;
              ASSERT_EQ(got.right[i], want.right[i] * 65536) << "block " << block << " frame " << i;
            }
          }
          cursor = want.cursor;
          ASSERT_EQ(Position(*buffer), cursor * 2) << "block " << block;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    AllSixteen, FillFamily,
    testing::Values(FillCase{false, true, false, true}, FillCase{false, true, true, true},
                    FillCase{false, false, false, true}, FillCase{false, false, true, true},
                    FillCase{true, true, false, true}, FillCase{true, true, true, true},
                    FillCase{true, false, false, true}, FillCase{true, false, true, true},
                    FillCase{false, true, false, false}, FillCase{false, true, true, false},
                    FillCase{false, false, false, false}, FillCase{false, false, true, false},
                    FillCase{true, true, false, false}, FillCase{true, true, true, false},
                    FillCase{true, false, false, false}, FillCase{true, false, true, false}),
    [](const testing::TestParamInfo<FillCase>& param) {
      const FillCase& c = param.param;
      return std::string(c.looping ? "Streaming" : "OneShot") + (c.stereo ? "Stereo" : "Mono") +
             (c.loRes ? "LoRes" : "") + (c.sixteenBit ? "16" : "32");
    });

TEST(Render, OneShotEndsWithSilenceAndStaysAtTheEnd) {
  auto buffer = MakeBuffer(4608, 44100, 2);
  mixing_test::WriteStorage(*buffer, mixing_test::ConstantFrames(1152, 1234, -1234));
  ASSERT_TRUE(buffer->SetAudioPosition(4608 - 1000));
  buffer->Play(false);
  auto block = Render16(*buffer);
  for (std::size_t i = 0; i < mixing_test::kBlockFrames; ++i) {
    ASSERT_EQ(block.left[i], i < 250 ? 1234 : 0) << i;
    ASSERT_EQ(block.right[i], i < 250 ? -1234 : 0) << i;
  }
  EXPECT_EQ(Position(*buffer), 4608u);
  block = Render16(*buffer);
  EXPECT_EQ(block.left, std::vector<std::int16_t>(mixing_test::kBlockFrames, 0));
  EXPECT_EQ(block.right, std::vector<std::int16_t>(mixing_test::kBlockFrames, 0));
  EXPECT_EQ(Position(*buffer), 4608u);
}

TEST(Render, LoopingContinuesAtTheStartInTheMiddleOfABlock) {
  auto buffer = MakeBuffer(4608, 44100, 2);
  std::vector<std::int16_t> storage(2304);
  for (std::size_t i = 0; i < storage.size(); ++i) storage[i] = static_cast<std::int16_t>(i);
  mixing_test::WriteStorage(*buffer, storage);
  ASSERT_TRUE(buffer->SetAudioPosition(4608 - 1000));
  buffer->Play(true);
  const auto block = Render16(*buffer);
  EXPECT_EQ(block.left[249], 2302);
  EXPECT_EQ(block.right[249], 2303);
  EXPECT_EQ(block.left[250], 0);
  EXPECT_EQ(block.right[250], 1);
  EXPECT_EQ(block.left[575], 650);
  EXPECT_EQ(Position(*buffer), 1304u);
}

TEST(Render, HalfRateRepetitionContinuesSeamlesslyAcrossTheWrap) {
  auto buffer = MakeBuffer(6, 22050, 1, 8);
  const std::vector<std::int16_t> storage{10, 20, 30};
  mixing_test::WriteStorage(*buffer, storage);
  ASSERT_TRUE(buffer->SetAudioPosition(2));
  buffer->Play(true);
  const auto block = Render16(*buffer, 8);
  EXPECT_EQ(block.left, (std::vector<std::int16_t>{20, 20, 30, 30, 10, 10, 20, 20}));
  EXPECT_EQ(block.right, block.left);
  EXPECT_EQ(Position(*buffer), 4u);
}

struct LevelCase {
  std::uint32_t db;
  std::int16_t stored;
  std::int16_t out16;
  std::int32_t out32;
};

TEST(Render, StaticAttenuationShiftsWholeSixDecibelStepsAndMultipliesTheRest) {
  const LevelCase cases[] = {
      {0, 1000, 1000, 1000 * 65536},
      {0, -32768, -32768, -32768 * 65536},
      {12, 1000, 250, 1000 * 16384},
      {12, -1, -1, -16384},
      {10, 1000, 316, 316 * 65536},
      {10, -1000, -316, -316 * 65536},
      {10, 3, 0, 0},
      {90, 1000, 0, 2000},
      {90, -1000, -1, -2000},
      {96, -1000, -1, -1000},
      {102, -1000, 0, 0},
      {4000000000u, 32767, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.db << " dB, stored " << c.stored);
    for (bool sixteenBit : {true, false}) {
      auto buffer = MakeBuffer(2304, 44100, 2, mixing_test::kBlockFrames, sixteenBit);
      mixing_test::WriteStorage(*buffer, mixing_test::ConstantFrames(576, c.stored, c.stored));
      buffer->SetAttenuation(c.db);
      buffer->Play(true);
      if (sixteenBit) {
        const auto block = Render16(*buffer);
        EXPECT_EQ(block.left[0], c.out16);
        EXPECT_EQ(block.right[575], c.out16);
      } else {
        const auto block = Render32(*buffer);
        EXPECT_EQ(block.left[0], c.out32);
        EXPECT_EQ(block.right[575], c.out32);
      }
    }
  }
}

TEST(Render, AttenuationWorksOnTheStoredBlockAboutToBeRead) {
  // The level changes the storage in place, block by block ahead of the cursor,
  // and only the next block's worth of it.
  auto buffer = MakeBuffer(4608, 44100, 2);
  mixing_test::WriteStorage(*buffer, mixing_test::ConstantFrames(1152, 800, 800));
  buffer->SetAttenuation(6);
  buffer->Play(true);
  EXPECT_EQ(Render16(*buffer).left[0], 400);
  buffer->SetAttenuation(0);
  EXPECT_EQ(Render16(*buffer).left[0], 800);
}

TEST(Render, ALoopingStorageShorterThanABlockIsAttenuatedOncePerBlock) {
  auto buffer = MakeBuffer(6, 44100, 1, 8);
  mixing_test::WriteStorage(*buffer, std::vector<std::int16_t>{800, -800, 400});
  buffer->SetAttenuation(6);
  buffer->Play(true);
  EXPECT_EQ(Render16(*buffer, 8).left,
            (std::vector<std::int16_t>{400, -400, 200, 400, -400, 200, 400, -400}));
}

TEST(Render, ThirtyTwoBitFormRefusesAShortChannelBuffer) {
  auto buffer = MakeBuffer(4608, 44100, 2, mixing_test::kBlockFrames, false);
  buffer->Play(true);
  std::vector<std::int32_t> left(4, 7), right(4, 7);
  buffer->ProcessBuffers(left.data(), right.data(), 16);
  EXPECT_EQ(left, std::vector<std::int32_t>(4, 7));
  EXPECT_EQ(Position(*buffer), 0u);
}

}  // namespace
}  // namespace calyra
