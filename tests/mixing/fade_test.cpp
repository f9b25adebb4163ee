// Programmed fades: linear in dB per rendered block, landing exactly on the
// target, holding it, and fading back to no attenuation at all.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "mixing/audio_buffer.h"
#include "tests/mixing/buffer_fixtures.h"

namespace calyra {
namespace {

constexpr std::int16_t kStored = 30000;
constexpr double kBlockMs = 576 * 1000.0 / 44100;

// One looping block of storage, rewritten with kStored before every render as
// the engine rewrites what was played; 32-bit output shows whether a level was
// applied by shifting (exact power of two) or by multiplying (truncated product).
class FadeTest : public testing::Test {
 protected:
  void SetUp() override {
    buffer_ = mixing_test::MakeBuffer(2304, 44100, 2, mixing_test::kBlockFrames, false);
    buffer_->Play(true);
  }

  std::int32_t RenderBlock() {
    mixing_test::WriteStorage(*buffer_, mixing_test::ConstantFrames(576, kStored, -kStored));
    const auto block = mixing_test::Render32(*buffer_);
    EXPECT_EQ(block.left[575], block.left[0]);
    EXPECT_EQ(block.right[0], -block.left[0]);
    return block.left[0];
  }

  static std::int32_t Multiplied(double db) {
    return static_cast<std::int32_t>(kStored * std::pow(10.0, -db / 20.0)) * 65536;
  }

  // A multiplied level within one stored unit of `db` (the running dB value is
  // a sum of steps, so the last bit of the product may differ).
  static void ExpectNear(std::int32_t got, double db) {
    EXPECT_NEAR(got / 65536.0, Multiplied(db) / 65536.0, 1.0) << db << " dB";
    EXPECT_EQ(got % 65536, 0);
  }

  std::unique_ptr<AudioBuffer> buffer_;
};

TEST_F(FadeTest, FadesOutLinearlyInDbAndSettlesOnTheTargetByShifting) {
  buffer_->ProgramFade(30, 1000);  // 76 blocks of 30/76 dB
  std::int32_t previous = kStored * 65536;
  for (int block = 1; block <= 75; ++block) {
    const std::int32_t got = RenderBlock();
    ExpectNear(got, 30.0 * block / 76);
    EXPECT_LT(got, previous) << "block " << block;
    previous = got;
  }
  EXPECT_EQ(RenderBlock(), kStored * 2048);  // 30 dB: five shifts, shiftBits 11
  for (int block = 0; block < 5; ++block) EXPECT_EQ(RenderBlock(), kStored * 2048);
}

TEST_F(FadeTest, FadesBackFromTheSettledTargetToNoAttenuation) {
  buffer_->ProgramFade(30, 1000);
  for (int block = 0; block < 80; ++block) RenderBlock();
  buffer_->ProgramFade(0, 500);  // 38 blocks of -30/38 dB from 30 dB
  std::int32_t previous = kStored * 2048;
  for (int block = 1; block <= 37; ++block) {
    const std::int32_t got = RenderBlock();
    ExpectNear(got, 30.0 - 30.0 * block / 38);
    EXPECT_GT(got, previous) << "block " << block;
    previous = got;
  }
  for (int block = 0; block < 4; ++block) EXPECT_EQ(RenderBlock(), kStored * 65536);
}

TEST_F(FadeTest, FadeBackWhileStillFadingStartsFromTheWholeDbReached) {
  buffer_->ProgramFade(30, 1000);
  for (int block = 0; block < 10; ++block) RenderBlock();
  const double reached = 30.0 * 10 / 76;  // 3.95 dB; the fade back spans 3 dB
  buffer_->ProgramFade(0, 100);           // 7 blocks
  for (int block = 1; block <= 6; ++block) ExpectNear(RenderBlock(), reached - 3.0 * block / 7);
  EXPECT_EQ(RenderBlock(), kStored * 65536);
}

TEST_F(FadeTest, ANewFadeOutRestartsFromZeroDb) {
  buffer_->ProgramFade(30, 1000);
  for (int block = 0; block < 20; ++block) RenderBlock();
  buffer_->ProgramFade(15, 130);  // 9 blocks from 0 dB, not from the 7.9 dB reached
  ExpectNear(RenderBlock(), 15.0 / 9);
  for (int block = 2; block <= 8; ++block) RenderBlock();
  EXPECT_EQ(RenderBlock(), Multiplied(15));
}

TEST_F(FadeTest, AFadeShorterThanABlockSettlesOnTheNextBlock) {
  ASSERT_LT(5, kBlockMs);
  buffer_->ProgramFade(20, 5);
  EXPECT_EQ(RenderBlock(), Multiplied(20));  // 20 dB is not whole shifts: multiplied
  EXPECT_EQ(Multiplied(20), 3000 * 65536);
  EXPECT_EQ(RenderBlock(), Multiplied(20));
}

TEST_F(FadeTest, FadingBackDiscardsAStaticLevelSetBefore) {
  buffer_->SetAttenuation(12);
  EXPECT_EQ(RenderBlock(), kStored * 16384);
  buffer_->ProgramFade(24, 50);  // from 0 dB, not from 12
  ExpectNear(RenderBlock(), 8.0);
  for (int block = 0; block < 5; ++block) RenderBlock();
  EXPECT_EQ(RenderBlock(), kStored * 4096);
  buffer_->ProgramFade(0, 30);
  RenderBlock();
  EXPECT_EQ(RenderBlock(), kStored * 65536);
}

TEST_F(FadeTest, SetAttenuationCancelsARunningFade) {
  buffer_->ProgramFade(30, 1000);
  for (int block = 0; block < 5; ++block) RenderBlock();
  buffer_->SetAttenuation(6);
  for (int block = 0; block < 80; ++block) EXPECT_EQ(RenderBlock(), kStored * 32768);
}

TEST(Fade, SixteenBitOutputSettlesByShiftingTheStoredSamples) {
  auto buffer = mixing_test::MakeBuffer(2304, 44100, 2);
  buffer->Play(true);
  buffer->ProgramFade(30, 1000);
  std::int16_t last = 0;
  for (int block = 0; block < 76; ++block) {
    mixing_test::WriteStorage(*buffer, mixing_test::ConstantFrames(576, kStored, kStored));
    last = mixing_test::Render16(*buffer).left[0];
  }
  EXPECT_EQ(last, kStored >> 5);  // 937, where multiplying would give 948
}

}  // namespace
}  // namespace calyra
