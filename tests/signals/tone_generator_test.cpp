#include "signals/tone_generator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <thread>
#include <vector>

namespace calyra {
namespace {

constexpr double kRate = 44100.0;
constexpr std::uint32_t kBlock = 576;

enum class Signal { kSine, kSweep };

bool Active(const ToneGenerator& gen, Signal signal) {
  return signal == Signal::kSine ? gen.SineActive() : gen.SweepActive();
}

// One block through the render call of the generator's width; when copy is given
// it receives what the call copies.
std::vector<std::int64_t> RenderBlock(ToneGenerator& gen, Signal signal, std::vector<std::int64_t>* copy = nullptr) {
  const std::uint32_t frames = gen.BlockFrames();
  std::vector<std::int64_t> out(frames);
  if (gen.Format() == ToneSampleFormat::kInt16) {
    std::vector<std::int16_t> block(frames, 0x5555);
    std::vector<std::int16_t> copied(frames, 0x5555);
    std::int16_t* copyTarget = copy != nullptr ? copied.data() : nullptr;
    if (signal == Signal::kSine) {
      gen.RenderSine16(block.data(), copyTarget);
    } else {
      gen.RenderSweep16(block.data(), copyTarget);
    }
    std::copy(block.begin(), block.end(), out.begin());
    if (copy != nullptr) copy->assign(copied.begin(), copied.end());
  } else {
    std::vector<std::int32_t> block(frames, 0x55555555);
    std::vector<std::int32_t> copied(frames, 0x55555555);
    std::int32_t* copyTarget = copy != nullptr ? copied.data() : nullptr;
    if (signal == Signal::kSine) {
      gen.RenderSine32(block.data(), copyTarget);
    } else {
      gen.RenderSweep32(block.data(), copyTarget);
    }
    std::copy(block.begin(), block.end(), out.begin());
    if (copy != nullptr) copy->assign(copied.begin(), copied.end());
  }
  return out;
}

struct Output {
  std::vector<std::int64_t> samples;
  int blocks = 0;
};

// Renders until the signal ends (or maxBlocks), appending every block.
Output Drain(ToneGenerator& gen, Signal signal, int maxBlocks = 1000000) {
  Output out;
  while (Active(gen, signal) && out.blocks < maxBlocks) {
    const auto block = RenderBlock(gen, signal);
    out.samples.insert(out.samples.end(), block.begin(), block.end());
    ++out.blocks;
  }
  return out;
}

std::int64_t Sum(const std::vector<std::int64_t>& samples) {
  return std::accumulate(samples.begin(), samples.end(), std::int64_t{0});
}

std::int64_t Peak(const std::vector<std::int64_t>& samples) {
  std::int64_t peak = 0;
  for (const auto s : samples) peak = std::max(peak, s < 0 ? -s : s);
  return peak;
}

std::unique_ptr<ToneGenerator> Make(std::uint32_t block = kBlock, ToneSampleFormat format = ToneSampleFormat::kInt16) {
  auto gen = ToneGenerator::Create(block, format);
  EXPECT_NE(gen, nullptr);
  return gen;
}

TEST(ToneGeneratorSine, ThousandHertzForOneSecondEndsOnTheZeroItWasPlannedFor) {
  auto gen = Make();
  ASSERT_TRUE(gen->SetupSine(kRate, 1000.0, 1.0, 0));
  const SinePlan plan = gen->LastSinePlan();
  EXPECT_EQ(plan.cycles, 1000u);
  EXPECT_TRUE(plan.exactLength);
  EXPECT_EQ(plan.rampFrames, 440u);
  // The steady part first ended at 43659, on a sample that is exactly zero, so
  // the ramp-out moved one sample later and the burst fills its 44100 samples.
  EXPECT_TRUE(plan.rampOutMoved);
  EXPECT_EQ(plan.rampOutStart, 43660u);
  EXPECT_EQ(plan.burstFrames, 44100u);
  EXPECT_EQ(plan.burstBlocks, 77u);
  EXPECT_TRUE(plan.dcPlanned);

  const Output out = Drain(*gen, Signal::kSine);
  EXPECT_EQ(out.blocks, 77);
  EXPECT_FALSE(gen->SineActive());
  EXPECT_EQ(Sum(out.samples), 0);
  EXPECT_EQ(out.samples[43658], 0) << "the sample the ramp-out was moved past";
  // Click-free: both ends sit near zero, the block's tail after the burst is silent.
  EXPECT_LE(std::abs(out.samples[0]), 75);
  EXPECT_LE(std::abs(out.samples[44099]), 2);
  EXPECT_TRUE(std::all_of(out.samples.begin() + 44100, out.samples.end(), [](auto s) { return s == 0; }));
}

TEST(ToneGeneratorSine, CyclesAndMinimumLengthDecideWhetherABurstIsPlanned) {
  struct Case {
    double frequency;
    double duration;
    std::uint32_t block;
    bool accepted;
    std::uint32_t cycles;
  };
  const Case cases[] = {
      {10.0, 0.1, kBlock, false, 0},     // one cycle
      {10.0, 0.14, kBlock, false, 0},    // 1.4 rounds down to one cycle
      {10.0, 0.25, kBlock, true, 3},     // 2.5 rounds up
      {5000.0, 0.01, kBlock, false, 0},  // 441 samples do not span two blocks of 576
      {5000.0, 0.01, 440, false, 0},     // 441 would, but the planned burst is 440 long
      {5000.0, 0.01, 400, true, 50},     // and spans two blocks of 400
      {22050.0, 0.02, kBlock, true, 441},
      {1000.0, 60.0, kBlock, true, 60000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.frequency << " Hz for " << c.duration << " s, block " << c.block);
    auto gen = Make(c.block);
    EXPECT_EQ(gen->SetupSine(kRate, c.frequency, c.duration, 6), c.accepted);
    EXPECT_EQ(gen->SineActive(), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(gen->LastSinePlan().cycles, c.cycles);
    }
  }
}

// Every burst of up to 10 s must sum to exactly zero and keep its envelope: ramps
// that rise and fall linearly over rampFrames + 1 steps and nothing after the burst.
TEST(ToneGeneratorSine, BurstsUpToTenSecondsSumToZeroInEveryFormat) {
  struct Case {
    double frequency;
    double duration;
    std::uint32_t attenuation;
    std::uint32_t block;
  };
  const Case cases[] = {
      {10.0, 0.25, 6, kBlock},       {27.5, 1.0, 0, kBlock},      {100.0, 0.5, 12, kBlock},
      {440.0, 1.0, 6, kBlock},       {441.0, 2.5, 0, kBlock},     {1234.5, 0.3, 20, kBlock},
      {3000.0, 7.3, 3, 512},         {7777.0, 0.25, 0, kBlock},   {7777.0, 0.5, 0, 2304},
      {11025.0, 0.05, 0, kBlock},    {15000.0, 1.0, 40, 512},     {20000.0, 0.1, 6, kBlock},
      {261.63, 10.0, 6, kBlock},     {1000.0, 1.0, 0, 4608},      {55.0, 3.0, 60, 2304},
      // Nudges that use every checkpoint: |sum| equals the whole steady blocks + 3.
      {100.0, 0.05, 0, kBlock},      // ramp-in ends inside a block
      {400.0, 0.03, 5, 440},         // ramp-in ends exactly on a block boundary
      {100.0, 0.05, 19, 440},        // the same, with whole steady blocks after it
      {137.5, 0.03, 2, kBlock},      // ramp-out starts in the block the ramp-in ends in
      {100.0, 0.03, 6, kBlock},      // ramp-out starts in the block after it
  };
  const ToneSampleFormat formats[] = {ToneSampleFormat::kInt16, ToneSampleFormat::kInt24In32,
                                      ToneSampleFormat::kInt32};
  int corrections[3] = {};
  for (const ToneSampleFormat format : formats) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "format " << static_cast<int>(format) << ", " << c.frequency << " Hz for "
                                      << c.duration << " s at " << c.attenuation << " dB, block " << c.block);
      auto gen = Make(c.block, format);
      ASSERT_TRUE(gen->SetupSine(kRate, c.frequency, c.duration, c.attenuation));
      const SinePlan plan = gen->LastSinePlan();
      ++corrections[static_cast<int>(plan.correction)];
      const Output out = Drain(*gen, Signal::kSine);
      ASSERT_EQ(out.blocks, static_cast<int>(plan.burstBlocks));
      EXPECT_EQ(Sum(out.samples), 0);

      const double ramp = plan.rampFrames + 1.0;
      const double slack = 3.0 + 3.0 * std::fabs(plan.fractionStep);
      const double wordLimit = format == ToneSampleFormat::kInt16      ? 32767.0
                               : format == ToneSampleFormat::kInt24In32 ? 8388607.0
                                                                        : 2147483647.0;
      for (std::uint32_t i = 0; i < out.samples.size(); ++i) {
        double bound = plan.amplitude;
        if (i < plan.rampFrames) bound = plan.amplitude * (i + 1) / ramp;
        if (i >= plan.rampOutStart) bound = plan.amplitude * (1.0 - (i - plan.rampOutStart + 1) / ramp);
        if (i >= plan.burstFrames) bound = 0.0;
        const double magnitude = std::fabs(static_cast<double>(out.samples[i]));
        ASSERT_LE(magnitude, std::min(bound + (i < plan.burstFrames ? slack : 0.0), wordLimit)) << "sample " << i;
      }
    }
  }
  // The table reaches all three ways of removing the DC.
  EXPECT_GT(corrections[static_cast<int>(ToneCorrection::kNone)], 0);
  EXPECT_GT(corrections[static_cast<int>(ToneCorrection::kNudges)], 0);
  EXPECT_GT(corrections[static_cast<int>(ToneCorrection::kFraction)], 0);
}

TEST(ToneGeneratorSine, BurstsAboveTenSecondsAreNotPlanned) {
  auto planned = Make();
  ASSERT_TRUE(planned->SetupSine(kRate, 440.0, 10.0, 6));
  EXPECT_TRUE(planned->LastSinePlan().dcPlanned);

  auto unplanned = Make();
  ASSERT_TRUE(unplanned->SetupSine(kRate, 440.0, 10.5, 6));
  const SinePlan plan = unplanned->LastSinePlan();
  EXPECT_FALSE(plan.dcPlanned);
  EXPECT_EQ(plan.correction, ToneCorrection::kNone);
  EXPECT_EQ(plan.plannedSum, 0);
  EXPECT_NEAR(plan.burstFrames, 10.5 * kRate, 100.0);
  EXPECT_EQ(Drain(*unplanned, Signal::kSine).blocks, static_cast<int>(plan.burstBlocks));
}

TEST(ToneGeneratorSine, PeakIsTwoBelowFullScaleAtZeroDecibelsAndHalfAtSix) {
  struct Case {
    ToneSampleFormat format;
    std::int64_t peakAt0Db;
    double fullScale;
  };
  const Case cases[] = {
      {ToneSampleFormat::kInt16, 32765, 32767.0},
      {ToneSampleFormat::kInt24In32, 8388605, 8388607.0},
      {ToneSampleFormat::kInt32, 2147483645, 2147483647.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << static_cast<int>(c.format));
    // 441 Hz has exactly 100 samples per cycle, so samples fall on the crests.
    auto gen = Make(kBlock, c.format);
    ASSERT_TRUE(gen->SetupSine(kRate, 441.0, 1.0, 0));
    EXPECT_EQ(Peak(Drain(*gen, Signal::kSine).samples), c.peakAt0Db);
    ASSERT_TRUE(gen->SetupSine(kRate, 441.0, 1.0, 6));
    EXPECT_NEAR(static_cast<double>(Peak(Drain(*gen, Signal::kSine).samples)), c.fullScale * std::pow(10.0, -0.3),
                1.0);
  }
  auto gen = Make();
  ASSERT_TRUE(gen->SetupSine(kRate, 441.0, 1.0, 6));
  EXPECT_EQ(Peak(Drain(*gen, Signal::kSine).samples), 16422);
}

// Routes one block as the mixers do for the main generator's channel selector.
void RouteBlock(ToneGenerator& gen, std::vector<std::int64_t>& left, std::vector<std::int64_t>& right) {
  switch (gen.ChannelSelector()) {
    case 1:
      left = RenderBlock(gen, Signal::kSine);
      right.assign(gen.BlockFrames(), 0);
      break;
    case 2:
      right = RenderBlock(gen, Signal::kSine);
      left.assign(gen.BlockFrames(), 0);
      break;
    default:
      left = RenderBlock(gen, Signal::kSine, &right);
      break;
  }
}

TEST(ToneGeneratorSine, ChannelSelectorTravelsWithThePlanAndTheCopyDuplicatesTheBlock) {
  struct Case {
    int selector;
    int kept;
    bool leftSounds;
    bool rightSounds;
  };
  const Case cases[] = {{0, 0, true, true}, {1, 1, true, false}, {2, 2, false, true},
                        {3, 3, true, true}, {5, 1, true, false}, {6, 2, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "selector " << c.selector);
    auto gen = Make();
    ASSERT_TRUE(gen->SetupSine(kRate, 1000.0, 0.2, 6, c.selector));
    EXPECT_EQ(gen->ChannelSelector(), c.kept);
    // A refused request does not re-route the burst that is playing.
    EXPECT_FALSE(gen->SetupSine(kRate, 500.0, 0.2, 6, (c.selector + 1) & 3));
    EXPECT_EQ(gen->ChannelSelector(), c.kept);
    std::vector<std::int64_t> left, right, allLeft, allRight;
    while (gen->SineActive()) {
      RouteBlock(*gen, left, right);
      allLeft.insert(allLeft.end(), left.begin(), left.end());
      allRight.insert(allRight.end(), right.begin(), right.end());
    }
    EXPECT_EQ(Peak(allLeft) > 0, c.leftSounds);
    EXPECT_EQ(Peak(allRight) > 0, c.rightSounds);
    if (c.leftSounds && c.rightSounds) {
      EXPECT_EQ(allLeft, allRight);
    }
    EXPECT_EQ(Sum(allLeft) + Sum(allRight), 0);
  }
}

TEST(ToneGeneratorSine, RefusedRequestsChangeNothing) {
  // Idle: requests that are too short leave the last plan and the flags alone, and
  // the next accepted burst is the one a fresh generator would play.
  auto gen = Make();
  ASSERT_TRUE(gen->SetupSine(kRate, 880.0, 0.3, 6, 2));
  Drain(*gen, Signal::kSine);
  const SinePlan before = gen->LastSinePlan();
  EXPECT_FALSE(gen->SetupSine(kRate, 10.0, 0.1, 0, 1));    // one cycle
  EXPECT_FALSE(gen->SetupSine(kRate, 5000.0, 0.01, 0, 1)); // shorter than two blocks
  EXPECT_FALSE(gen->SetupSine(kRate, std::nan(""), 1.0, 0, 1));
  EXPECT_FALSE(gen->SetupSine(kRate, 1000.0, -1.0, 0, 1));
  gen->SetupSweep(kRate, 100.0, 1000.0, 0.01, 0, 1);       // shorter than 1.5 blocks
  EXPECT_EQ(gen->LastSinePlan(), before);
  EXPECT_FALSE(gen->SineActive());
  EXPECT_FALSE(gen->SweepActive());
  EXPECT_EQ(gen->ChannelSelector(), 2);
  ASSERT_TRUE(gen->SetupSine(kRate, 1234.0, 0.4, 9));
  auto fresh = Make();
  ASSERT_TRUE(fresh->SetupSine(kRate, 1234.0, 0.4, 9));
  EXPECT_EQ(Drain(*gen, Signal::kSine).samples, Drain(*fresh, Signal::kSine).samples);

  // Busy: requests while a burst plays return at once and the burst plays on
  // exactly as it would have without them.
  auto busy = Make();
  auto undisturbed = Make();
  ASSERT_TRUE(busy->SetupSine(kRate, 700.0, 0.5, 3));
  ASSERT_TRUE(undisturbed->SetupSine(kRate, 700.0, 0.5, 3));
  const SinePlan playing = busy->LastSinePlan();
  std::vector<std::int64_t> heard = RenderBlock(*busy, Signal::kSine);
  EXPECT_FALSE(busy->SetupSine(kRate, 1000.0, 1.0, 0));
  busy->SetupSweep(kRate, 100.0, 1000.0, 1.0, 0);
  EXPECT_FALSE(busy->SweepActive());
  EXPECT_EQ(busy->LastSinePlan(), playing);
  const auto rest = Drain(*busy, Signal::kSine).samples;
  heard.insert(heard.end(), rest.begin(), rest.end());
  EXPECT_EQ(heard, Drain(*undisturbed, Signal::kSine).samples);
}

TEST(ToneGeneratorSweep, RunsOneBlockMoreThanItsTimeAndFadesOutInTheLast) {
  auto gen = Make();
  // 0.1 s is 7.66 blocks of 576, rounded to 8, plus the fade-out block.
  gen->SetupSweep(kRate, 200.0, 5000.0, 0.1, 0);
  ASSERT_TRUE(gen->SweepActive());
  EXPECT_FALSE(gen->SineActive());
  const Output out = Drain(*gen, Signal::kSweep);
  EXPECT_EQ(out.blocks, 9);
  EXPECT_FALSE(gen->SweepActive());
  EXPECT_EQ(out.samples.front(), 0);
  EXPECT_EQ(out.samples.back(), 0);

  // The fade-out: entry k of the last block is scaled by about 1 - (k + 1) / B.
  const std::size_t last = 8 * kBlock;
  for (std::uint32_t k = 0; k < kBlock; ++k) {
    const double bound = 32765.0 * (1.0 - (k + 1.0) / kBlock) + 1.0;
    ASSERT_LE(std::abs(out.samples[last + k]), bound) << "fade sample " << k;
  }
  EXPECT_GT(Peak(std::vector<std::int64_t>(out.samples.begin() + last, out.samples.begin() + last + 50)), 16000);

  // A rising sweep crosses zero more and more often.
  const auto crossings = [&](std::size_t block) {
    int count = 0;
    for (std::size_t i = block * kBlock + 1; i < (block + 1) * kBlock; ++i) {
      if ((out.samples[i - 1] < 0) != (out.samples[i] < 0)) ++count;
    }
    return count;
  };
  EXPECT_LT(crossings(0), crossings(3));
  EXPECT_LT(crossings(3), crossings(7));
  EXPECT_LE(Peak(out.samples), 32765);
  EXPECT_GT(Peak(out.samples), 32000);
}

TEST(ToneGeneratorSweep, SweepShorterThanOneAndAHalfBlocksIsIgnored) {
  auto gen = Make();
  gen->SetupSweep(kRate, 100.0, 1000.0, 0.01, 0);  // 0.77 blocks
  EXPECT_FALSE(gen->SweepActive());
  gen->SetupSweep(kRate, 100.0, 1000.0, 0.019, 0);  // 1.45 blocks
  EXPECT_FALSE(gen->SweepActive());
  gen->SetupSweep(kRate, 100.0, 1000.0, 0.02, 0);  // 1.53 blocks: two, plus the fade-out
  EXPECT_TRUE(gen->SweepActive());
  EXPECT_EQ(Drain(*gen, Signal::kSweep).blocks, 3);
}

TEST(ToneGeneratorSweep, SecondRequestRestartsTheRunningSweepWithItsOwnValues) {
  auto gen = Make();
  auto reference = Make();
  gen->SetupSweep(kRate, 300.0, 3000.0, 0.1, 6, 1);
  reference->SetupSweep(kRate, 300.0, 3000.0, 0.1, 6, 1);
  const Output whole = Drain(*reference, Signal::kSweep);
  ASSERT_EQ(whole.blocks, 9);

  std::vector<std::int64_t> heard;
  for (int i = 0; i < 4; ++i) {
    const auto block = RenderBlock(*gen, Signal::kSweep);
    heard.insert(heard.end(), block.begin(), block.end());
  }
  gen->SetupSweep(kRate, 5000.0, 100.0, 1.0, 20, 2);
  gen->SetupSweep(kRate, 6000.0, 200.0, 2.0, 30, 3);  // a second request before the restart is the same restart
  EXPECT_EQ(gen->ChannelSelector(), 1);
  const Output after = Drain(*gen, Signal::kSweep);
  EXPECT_EQ(after.blocks, 9);
  EXPECT_EQ(after.samples, whole.samples);
  EXPECT_EQ(heard, std::vector<std::int64_t>(whole.samples.begin(), whole.samples.begin() + 4 * kBlock));
}

TEST(ToneGeneratorSweep, SineAndSweepExcludeEachOther) {
  auto gen = Make();
  gen->SetupSweep(kRate, 100.0, 1000.0, 0.2, 0);
  ASSERT_TRUE(gen->SweepActive());
  EXPECT_FALSE(gen->SetupSine(kRate, 1000.0, 1.0, 0));
  EXPECT_FALSE(gen->SineActive());
  Drain(*gen, Signal::kSweep);

  ASSERT_TRUE(gen->SetupSine(kRate, 1000.0, 0.1, 0));
  gen->SetupSweep(kRate, 100.0, 1000.0, 0.2, 0);
  EXPECT_FALSE(gen->SweepActive());
  Drain(*gen, Signal::kSine);
  EXPECT_FALSE(gen->SweepActive()) << "the ignored sweep does not start after the burst";

  // Idle generators render silence through every call.
  for (const Signal signal : {Signal::kSine, Signal::kSweep}) {
    std::vector<std::int64_t> copy;
    EXPECT_EQ(Peak(RenderBlock(*gen, signal, &copy)), 0);
    EXPECT_EQ(Peak(copy), 0);
  }
}

TEST(ToneGeneratorFormats, EachFormatRendersThroughItsOwnWidth) {
  EXPECT_EQ(ToneGenerator::Create(0, ToneSampleFormat::kInt16), nullptr);
  EXPECT_EQ(ToneGenerator::Create(kBlock, static_cast<ToneSampleFormat>(3)), nullptr);

  // The three formats play the same burst at their own scale (at 6 dB the
  // amplitude is the same fraction of each full scale).
  std::vector<std::vector<std::int64_t>> bursts;
  for (const auto format : {ToneSampleFormat::kInt16, ToneSampleFormat::kInt24In32, ToneSampleFormat::kInt32}) {
    auto gen = Make(kBlock, format);
    EXPECT_EQ(gen->Format(), format);
    ASSERT_TRUE(gen->SetupSine(kRate, 441.0, 0.2, 6));
    bursts.push_back(Drain(*gen, Signal::kSine).samples);
  }
  ASSERT_EQ(bursts[0].size(), bursts[1].size());
  ASSERT_EQ(bursts[0].size(), bursts[2].size());
  for (std::size_t i = 0; i < bursts[0].size(); i += 7) {
    EXPECT_NEAR(static_cast<double>(bursts[1][i]) / 256.0, static_cast<double>(bursts[0][i]), 2.0) << i;
    EXPECT_NEAR(static_cast<double>(bursts[2][i]) / 65536.0, static_cast<double>(bursts[0][i]), 2.0) << i;
  }

  // A render call of the other width writes silence and ends the signal rather
  // than writing words of the wrong size.
  auto sixteen = Make(kBlock, ToneSampleFormat::kInt16);
  ASSERT_TRUE(sixteen->SetupSine(kRate, 1000.0, 1.0, 0));
  std::vector<std::int32_t> wide(kBlock, 7);
  sixteen->RenderSine32(wide.data());
  EXPECT_TRUE(std::all_of(wide.begin(), wide.end(), [](auto s) { return s == 0; }));
  EXPECT_FALSE(sixteen->SineActive());

  auto wideSweep = Make(kBlock, ToneSampleFormat::kInt32);
  wideSweep->SetupSweep(kRate, 100.0, 1000.0, 1.0, 0);
  std::vector<std::int16_t> narrow(kBlock, 7);
  std::vector<std::int16_t> narrowCopy(kBlock, 7);
  wideSweep->RenderSweep16(narrow.data(), narrowCopy.data());
  EXPECT_TRUE(std::all_of(narrow.begin(), narrow.end(), [](auto s) { return s == 0; }));
  EXPECT_TRUE(std::all_of(narrowCopy.begin(), narrowCopy.end(), [](auto s) { return s == 0; }));
  EXPECT_FALSE(wideSweep->SweepActive());
}

// Two request threads (sines and sweeps, as two tone buttons pressed together)
// and an audio thread, as in the player: every accepted burst is rendered whole,
// so the audio thread never saw a half-written plan, every burst sums to zero,
// and a sine and a sweep are never active together.
TEST(ToneGeneratorThreads, RequestsWhileTheAudioThreadRenders) {
  auto gen = Make();
  std::atomic<bool> stop{false};
  std::int64_t sineBlocks = 0;
  std::int64_t sineSum = 0;
  int bothActive = 0;
  std::thread audio([&] {
    std::vector<std::int16_t> left(kBlock), right(kBlock);
    while (!stop.load(std::memory_order_acquire) || gen->SineActive() || gen->SweepActive()) {
      if (gen->SineActive() && gen->SweepActive()) ++bothActive;
      if (gen->SineActive()) {
        gen->RenderSine16(left.data(), right.data());
        ++sineBlocks;
        for (std::uint32_t i = 0; i < kBlock; ++i) sineSum += left[i] + right[i];
      } else if (gen->SweepActive()) {
        gen->RenderSweep16(left.data());
      } else {
        std::this_thread::yield();
      }
    }
  });
  std::atomic<bool> sinesDone{false};
  std::thread sweeps([&] {
    // A request and its restart, then a gap: back-to-back requests would keep
    // restarting the sweep and no sine could ever start.
    for (int i = 0; !sinesDone.load(std::memory_order_acquire); ++i) {
      gen->SetupSweep(kRate, 100.0 + i % 500, 4000.0, 0.02 + 0.001 * (i % 10), 6, i);
      gen->SetupSweep(kRate, 300.0, 200.0, 0.05, 6, i + 1);
      while (gen->SweepActive() && !sinesDone.load(std::memory_order_acquire)) std::this_thread::yield();
      std::this_thread::sleep_for(std::chrono::microseconds(20 * (i % 5)));
    }
  });

  std::int64_t plannedBlocks = 0;
  int accepted = 0;
  for (int i = 0; accepted < 40; ++i) {
    if (gen->SetupSine(kRate, 200.0 + 37.0 * i, 0.03 + 0.002 * (i % 50), i % 24, i)) {
      ++accepted;
      plannedBlocks += gen->LastSinePlan().burstBlocks;
    }
    std::this_thread::yield();
  }
  sinesDone.store(true, std::memory_order_release);
  sweeps.join();
  stop.store(true, std::memory_order_release);
  audio.join();

  EXPECT_EQ(sineBlocks, plannedBlocks);
  EXPECT_EQ(sineSum, 0);
  EXPECT_EQ(bothActive, 0);
  EXPECT_FALSE(gen->SineActive());
  EXPECT_FALSE(gen->SweepActive());
}

}  // namespace
}  // namespace calyra
