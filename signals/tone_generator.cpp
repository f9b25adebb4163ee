/*
 * Plans and renders test tones: a sine burst whose length, ramps and DC correction are all worked
 * out at set-up, and a linear sweep with a one-block fade-out. SetupSine fills sine_ and then
 * renders the whole burst once through RenderSineBlock into planBlock_ (the dry run), using the
 * sum to choose a correction. The audio thread later runs the same RenderSineBlock on sineCursor_.
 * SetupSweep fills sweep_ and sweepCursor_, which RenderSweepBlock advances one block per call.
 * The atomics sineActive_ and sweepState_ hand each plan from the set-up thread to the audio
 * thread, and the render call that ends the signal clears them.
 */
#include "signals/tone_generator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace calyra {
namespace {

// Radians in one full cycle; the sweep wraps its phase below this once per block.
constexpr double kTwoPi = 6.283185307179586;

// Keeps every sample count of a plan inside 32 bits.
constexpr double kMaxBurstFrames = 2147483648.0;

// Per-format constants, indexed by the ToneSampleFormat value, so the rows must stay in the enum's
// order (kInt16, kInt24In32, kInt32).
struct FormatTraits {
  double fullScale;
  double amplitudeAt0Db;
  double dbReference;       // 20 log10 of the full scale
  std::int64_t wordLimit;   // largest value the format's word holds
};

// The 0 dB amplitude of each row sits two steps below full scale.
constexpr FormatTraits kFormats[] = {
    {32767.0, 32765.0, 90.30873362283398, 32767},
    {8388607.0, 8388605.0, 138.47379696999255, 8388607},
    {2147483647.0, 2147483645.0, 186.63859730762366, 2147483647},
};

// Does not check its argument: only KnownFormat, called from Create, keeps the index inside
// kFormats.
const FormatTraits& Traits(ToneSampleFormat format) { return kFormats[static_cast<int>(format)]; }

bool KnownFormat(ToneSampleFormat format) {
  const int code = static_cast<int>(format);
  return code >= 0 && code < static_cast<int>(std::size(kFormats));
}

// Rounds up in 64 bits, so value + divisor - 1 cannot wrap; for example CeilDiv(1441, 256) = 1696
// / 256 = 6.
std::uint32_t CeilDiv(std::uint64_t value, std::uint32_t divisor) {
  return static_cast<std::uint32_t>((value + divisor - 1) / divisor);
}

// Whole part of a non-negative value, plus one when any fraction is left (>= 0.5
// when halfUp): the rounding the burst's cycle counts use.
std::uint32_t WholeCount(double value, bool halfUp) {
  // Examples: 4.5 with halfUp gives 5, 4.2 with halfUp gives 4, 4.2 without it gives 5, and 4.0
  // gives 4 either way.
  double whole = 0.0;
  const double fraction = std::modf(value, &whole);
  const bool addOne = halfUp ? fraction >= 0.5 : fraction > 0.0;
  return static_cast<std::uint32_t>(whole) + (addOne ? 1u : 0u);
}

std::int32_t ToWord(std::int64_t value, std::int64_t wordLimit) {
  // Clamps to the format's two's-complement range: for kInt16 that is [-32768, 32767].
  return static_cast<std::int32_t>(std::clamp(value, -wordLimit - 1, wordLimit));
}

// Truncates toward zero, so positive and negative half-cycles lose their fractions symmetrically.
std::int64_t TruncateSample(double value) { return static_cast<std::int64_t>(value); }

// Moves the sample one step in the direction of the pending correction and brings the count one
// step nearer zero; a count of zero leaves the sample alone.
void Nudge(std::int64_t& pendingNudges, std::int32_t& sample) {
  if (pendingNudges > 0) {
    ++sample;
    --pendingNudges;
  } else if (pendingNudges < 0) {
    --sample;
    ++pendingNudges;
  }
}

// Places the ramp-out at rampOutStart and derives the counts that depend on it.
void PlaceRampOut(SinePlan& plan, std::uint32_t rampOutStart, std::uint32_t blockFrames) {
  plan.rampOutStart = rampOutStart;
  // The ramp-out has the same length as the ramp-in.
  plan.burstFrames = rampOutStart + plan.rampFrames;
  plan.rampOutBlock = rampOutStart / blockFrames;
  plan.rampOutOffset = rampOutStart % blockFrames;
  plan.burstBlocks = CeilDiv(plan.burstFrames, blockFrames);
  // Index of the block where the ramp-in ends, or the first block after it when rampFrames is a
  // multiple of blockFrames.
  const std::uint32_t rampInBlock = plan.rampFrames / blockFrames;
  if (plan.rampOutBlock < rampInBlock) {
    plan.wholeSteadyBlocks = 0;
  } else {
    const std::uint32_t difference = plan.rampOutBlock - rampInBlock;
    // Counts only blocks that are entirely steady. Example: rampFrames 441, blockFrames 256,
    // rampOutStart 1000 gives rampOutBlock 3 and rampInBlock 1. Block 1 still holds ramp-in, so
    // the difference of 2 becomes 1 whole steady block (block 2).
    plan.wholeSteadyBlocks = difference - (difference != 0 && plan.rampFrames % blockFrames != 0 ? 1 : 0);
  }
}

}  // namespace

double AttenuationToAmplitude(ToneSampleFormat format, std::uint32_t attenuationDb) {
  const FormatTraits& traits = Traits(format);
  // The formula would give full scale exactly at 0 dB, so the precomputed value two steps lower is
  // used instead.
  if (attenuationDb == 0) return traits.amplitudeAt0Db;
  // Works out to fullScale * 10^(-dB/20); for kInt16 at 20 dB that is 32767 / 10 = 3276.7.
  return std::pow(10.0, (traits.dbReference - attenuationDb) / 20.0);
}

std::unique_ptr<ToneGenerator> ToneGenerator::Create(std::uint32_t blockFrames, ToneSampleFormat format) {
  // blockFrames of 0 would make every later division by the block size invalid.
  if (blockFrames == 0 || !KnownFormat(format)) return nullptr;
  std::unique_ptr<std::int32_t[]> renderBlock(new (std::nothrow) std::int32_t[blockFrames]);
  std::unique_ptr<std::int32_t[]> planBlock(new (std::nothrow) std::int32_t[blockFrames]);
  std::unique_ptr<double[]> fadeTable(new (std::nothrow) double[blockFrames]);
  // Any failed allocation yields null; the unique_ptrs free whichever buffers did succeed.
  if (!renderBlock || !planBlock || !fadeTable) return nullptr;
  return std::unique_ptr<ToneGenerator>(new (std::nothrow) ToneGenerator(
      blockFrames, format, std::move(renderBlock), std::move(planBlock), std::move(fadeTable)));
}

ToneGenerator::ToneGenerator(std::uint32_t blockFrames, ToneSampleFormat format,
                             std::unique_ptr<std::int32_t[]> renderBlock, std::unique_ptr<std::int32_t[]> planBlock,
                             std::unique_ptr<double[]> fadeTable)
    : blockFrames_(blockFrames),
      format_(format),
      sixteenBit_(format == ToneSampleFormat::kInt16),
      fullScale_(Traits(format).fullScale),
      wordLimit_(Traits(format).wordLimit),
      renderBlock_(std::move(renderBlock)),
      planBlock_(std::move(planBlock)),
      fadeTable_(std::move(fadeTable)) {
  // The fade-out depends only on the format and the block size, so it is built
  // once here rather than at each sweep: the audio thread never frees it.
  const double amplitudeAt0Db = Traits(format).amplitudeAt0Db;
  // The gain drops by an equal step before each entry. With blockFrames 4 the entries are 0.75,
  // 0.5 and 0.25 of amplitudeAt0Db / fullScale, then 0.
  double gain = amplitudeAt0Db;
  for (std::uint32_t k = 0; k + 1 < blockFrames_; ++k) {
    gain -= amplitudeAt0Db / blockFrames_;
    fadeTable_[k] = gain / fullScale_;
  }
  fadeTable_[blockFrames_ - 1] = 0.0;
}

ToneGenerator::~ToneGenerator() = default;

bool ToneGenerator::SetupSine(double sampleRate, double frequencyHz, double durationS, std::uint32_t attenuationDb,
                              int channelSelector) {
  // The lock is held for the whole set-up, so concurrent set-ups run one after another. The audio
  // thread never takes it.
  std::lock_guard lock(setupLock_);
  // While a signal plays the audio thread reads sine_ and the cursors, so they must not be
  // rewritten.
  if (SineActive() || SweepActive()) return false;
  if (!std::isfinite(sampleRate) || !std::isfinite(frequencyHz) || !std::isfinite(durationS) || sampleRate <= 0.0 ||
      frequencyHz <= 0.0 || durationS <= 0.0) {
    return false;
  }

  SinePlan plan;
  const double samplesPerCycle = sampleRate / frequencyHz;
  const double cycleCount = frequencyHz * durationS;
  // Written as a negated comparison so that a NaN result is refused as well.
  if (!(cycleCount < kMaxBurstFrames)) return false;
  // Example: 1000 Hz for 0.5 s gives 500 cycles; 2.5 cycles would round up to 3.
  plan.cycles = WholeCount(cycleCount, true);
  if (plan.cycles < 2) return false;

  const double exactFrames = plan.cycles * samplesPerCycle;
  if (!(exactFrames < kMaxBurstFrames)) return false;
  const auto totalFrames = static_cast<std::uint32_t>(std::floor(exactFrames));
  if (CeilDiv(totalFrames, blockFrames_) < 2) return false;
  // True when the whole cycles fill an exact number of samples. At 48000 Hz, 500 cycles of 1000 Hz
  // fill 24000 samples exactly.
  plan.exactLength = std::fmod(exactFrames, totalFrames) == 0.0;

  const std::uint32_t halfCycles = plan.cycles / 2;
  // A burst whose half lasts at most 10 ms ramps over each half. Otherwise each ramp takes about
  // 10 ms of whole cycles, rounded up: 10 cycles at 1000 Hz.
  const std::uint32_t rampCycles = halfCycles / frequencyHz <= kToneRampSeconds
                                       ? halfCycles
                                       : std::min(halfCycles, WholeCount(frequencyHz * kToneRampSeconds, false));
  const auto rampSpan = static_cast<std::uint32_t>(std::floor(rampCycles * samplesPerCycle));
  // A ramp must have at least one sample; only a frequency near or above the
  // sample rate gets here without one.
  if (rampSpan < 2) return false;
  // The ramp-in covers rampSpan - 1 samples, so at 48 samples per cycle 10 ramp cycles give 479.
  plan.rampFrames = rampSpan - 1;
  // A burst with an inexact length keeps one sample more of steady tone.
  const std::uint32_t steadyEnd = static_cast<std::uint32_t>(std::floor((plan.cycles - rampCycles) * samplesPerCycle)) +
                                  (plan.exactLength ? 0u : 1u);
  const std::uint32_t rampOutStart =
      std::uint64_t{2} * rampSpan <= std::uint64_t{plan.rampFrames} + steadyEnd ? steadyEnd : steadyEnd + 1;
  PlaceRampOut(plan, rampOutStart, blockFrames_);
  if (plan.burstBlocks < 2) return false;

  // Ramp-in gains run from step to rampFrames*step, and ramp-out gains run from fullScale - step
  // down to step, so the two ramps mirror each other.
  plan.rampGainStep = fullScale_ / rampSpan;
  plan.amplitude = AttenuationToAmplitude(format_, attenuationDb);
  plan.omega = kTwoPi / samplesPerCycle;

  // Accepted: nothing below refuses, so the plan can be written in place.
  sine_ = plan;
  // Longer bursts keep kNone; the dry run would render every block of the burst while the lock is
  // held.
  if (durationS <= kMaxPlannedBurstSeconds) {
    sine_.dcPlanned = true;
    std::int32_t beforeLast = 0;
    std::int32_t last = 0;
    // Sum over every rendered block, the trailing zeros of the last block included.
    sine_.plannedSum = DryRun(&beforeLast, &last);
    // An exact burst should leave its steady part on a rising zero crossing so
    // that the ramp-out starts a fresh cycle; one sample later it does.
    if (sine_.exactLength && !(beforeLast <= 0 && last >= 1)) {
      // Lengthens the burst by one sample and redoes the block counts, so the sum has to be
      // measured again.
      PlaceRampOut(sine_, sine_.rampOutStart + 1, blockFrames_);
      sine_.rampOutMoved = true;
      sine_.plannedSum = DryRun(nullptr, nullptr);
    }
    const std::int64_t sum = sine_.plannedSum;
    const std::int64_t magnitude = sum < 0 ? -sum : sum;
    if (sum == 0) {
      sine_.correction = ToneCorrection::kNone;
    } else if (magnitude <= std::int64_t{sine_.wholeSteadyBlocks} + 3) {
      sine_.correction = ToneCorrection::kNudges;
      sine_.nudges = -sum;
    } else {
      sine_.correction = ToneCorrection::kFraction;
      // Spreads the opposite of the sum evenly: a sum of 2400 over 24000 frames gives -0.1 per
      // sample.
      sine_.fractionStep = -static_cast<double>(sum) / sine_.burstFrames;
    }
  }

  // A fresh cursor starts the burst at phase zero with zero ramp gain.
  sineCursor_ = SineCursor{};
  sineCursor_.pendingNudges = sine_.nudges;
  channelSelector_.store(channelSelector & 3, std::memory_order_relaxed);
  // Published last with release, so an audio thread that sees the flag also sees the plan, the
  // cursor and the selector.
  sineActive_.store(true, std::memory_order_release);
  return true;
}

std::int64_t ToneGenerator::DryRun(std::int32_t* beforeRampOut, std::int32_t* lastBeforeRampOut) {
  SineCursor cursor;
  std::int64_t sum = 0;
  // rampOutStart is at least rampFrames + 2, so this index cannot underflow.
  const std::uint64_t beforeIndex = std::uint64_t{sine_.rampOutStart} - 2;
  for (std::uint32_t block = 0; block < sine_.burstBlocks; ++block) {
    RenderSineBlock(cursor, planBlock_.get());
    const std::uint64_t first = std::uint64_t{block} * blockFrames_;
    for (std::uint32_t i = 0; i < blockFrames_; ++i) {
      sum += planBlock_[i];
      if (beforeRampOut != nullptr && first + i == beforeIndex) *beforeRampOut = planBlock_[i];
      if (lastBeforeRampOut != nullptr && first + i == beforeIndex + 1) *lastBeforeRampOut = planBlock_[i];
    }
  }
  return sum;
}

std::int32_t ToneGenerator::NextSample(SineCursor& cursor, double value) const {
  // Truncation happens before any correction, just as in the dry run.
  std::int64_t sample = TruncateSample(value);
  if (sine_.correction == ToneCorrection::kFraction) {
    cursor.fractionAccumulator += sine_.fractionStep;
    if (std::fabs(cursor.fractionAccumulator) >= 1.0) {
      // A large correction (32-bit words at 0 dB) can meet a sample at the peak
      // with no room for it; it then waits in the accumulator for the next sample
      // rather than wrapping or clipping, so the burst still sums to zero.
      const double whole = std::trunc(cursor.fractionAccumulator);
      const std::int64_t corrected = sample + static_cast<std::int64_t>(whole);
      // Only a correction that stays inside the word is applied; otherwise the accumulator keeps
      // it for a later sample.
      if (corrected >= -wordLimit_ - 1 && corrected <= wordLimit_) {
        sample = corrected;
        cursor.fractionAccumulator -= whole;
      }
    }
  }
  return ToWord(sample, wordLimit_);
}

// One block of the burst, shared by the dry run (with a fresh cursor and no
// correction) and the audio thread, so that both see the same arithmetic.
// Returns true when the burst ended in this block.
bool ToneGenerator::RenderSineBlock(SineCursor& cursor, std::int32_t* out) const {
  const SinePlan& plan = sine_;
  const std::uint32_t frames = blockFrames_;
  std::uint32_t pos = 0;

  const auto rampIn = [&] {
    cursor.rampGain += plan.rampGainStep;
    cursor.phase += plan.omega;
    // The gain is raised before the sample is computed, so the first ramp-in sample is already one
    // step above silence.
    return NextSample(cursor, std::sin(cursor.phase) * plan.amplitude * (cursor.rampGain / fullScale_));
  };
  const auto steady = [&] {
    cursor.phase += plan.omega;
    return NextSample(cursor, std::sin(cursor.phase) * plan.amplitude);
  };
  const auto rampOut = [&] {
    cursor.rampGain -= plan.rampGainStep;
    cursor.phase += plan.omega;
    return NextSample(cursor, std::sin(cursor.phase) * plan.amplitude * (cursor.rampGain / fullScale_));
  };
  // Nudges at the block's checkpoints leave at least one for the last sample.
  const auto nudgeIfMany = [&](std::int32_t& sample) {
    // A single remaining nudge is always kept for the final sample of the burst.
    if (cursor.pendingNudges >= 2 || cursor.pendingNudges <= -2) Nudge(cursor.pendingNudges, sample);
  };

  bool steadyBeganHere = false;
  if (!cursor.pastRampIn) {
    // Resumes a ramp-in that spans several blocks, using rampInDone as the position.
    const std::uint32_t count = std::min(frames, plan.rampFrames - cursor.rampInDone);
    while (pos < count) out[pos++] = rampIn();
    cursor.rampInDone += count;
    if (cursor.rampInDone < plan.rampFrames) {
      ++cursor.blockCounter;
      return false;
    }
    if (count > 0) nudgeIfMany(out[pos - 1]);
    // A ramp-in that fills the block exactly ends the block here. The next call then begins its
    // steady part at position 0, having already taken this nudge.
    if (pos == frames) {
      ++cursor.blockCounter;
      return false;
    }
    cursor.pastRampIn = true;
    steadyBeganHere = true;
  }

  // Blocks before the ramp-out block are steady from pos to the end.
  if (cursor.blockCounter < plan.rampOutBlock) {
    const bool wholeBlock = pos == 0;
    while (pos < frames) out[pos++] = steady();
    // Only an entirely steady block gets a checkpoint, which matches the wholeSteadyBlocks count
    // used to choose kNudges.
    if (wholeBlock) nudgeIfMany(out[frames - 1]);
    ++cursor.blockCounter;
    return false;
  }

  if (!cursor.rampOutStarted) {
    const std::uint32_t steadyStart = pos;
    while (pos < plan.rampOutOffset) out[pos++] = steady();
    if (steadyBeganHere && pos > steadyStart) nudgeIfMany(out[pos - 1]);
    // The ramp-in stops one step short of full scale; the ramp-out starts from full scale and
    // steps down before each sample.
    cursor.rampGain = fullScale_;
    cursor.rampOutStarted = true;
  }

  const bool firstChunk = cursor.rampOutDone == 0;
  const std::uint32_t chunkStart = pos;
  // A ramp-out may spill into the following blocks; rampOutDone carries the position between
  // calls.
  const std::uint32_t count = std::min(frames - pos, plan.rampFrames - cursor.rampOutDone);
  while (pos < chunkStart + count) out[pos++] = rampOut();
  cursor.rampOutDone += count;
  if (firstChunk) nudgeIfMany(out[chunkStart]);
  if (cursor.rampOutDone < plan.rampFrames) {
    ++cursor.blockCounter;
    return false;
  }

  std::int32_t& lastSample = out[pos - 1];
  if (plan.correction == ToneCorrection::kFraction) {
    const double remainder = cursor.fractionAccumulator;
    // The 0.1 absorbs rounding drift: a remainder of -0.95 adds -1, and one of 0.5 adds nothing.
    const auto rounded = static_cast<std::int64_t>(std::floor(std::fabs(remainder) + 0.1));
    lastSample = ToWord(std::int64_t{lastSample} + (remainder < 0.0 ? -rounded : rounded), wordLimit_);
  } else {
    Nudge(cursor.pendingNudges, lastSample);
  }
  // Frames after the burst are silence, and the dry run sums them as zeros.
  std::fill(out + pos, out + frames, 0);
  ++cursor.blockCounter;
  return true;
}

void ToneGenerator::FinishSine() { sineActive_.store(false, std::memory_order_release); }

void ToneGenerator::RenderSine16(std::int16_t* block, std::int16_t* copy) {
  const bool active = SineActive();
  // A sine on a 32-bit generator cannot be rendered here, so the block is silent and the signal
  // ends.
  if (!active || !sixteenBit_) {
    std::fill(block, block + blockFrames_, std::int16_t{0});
    if (copy != nullptr) std::fill(copy, copy + blockFrames_, std::int16_t{0});
    if (active) FinishSine();
    return;
  }
  const bool finished = RenderSineBlock(sineCursor_, renderBlock_.get());
  // The narrowing keeps every value, because ToWord has already clamped kInt16 samples to the
  // 16-bit range.
  for (std::uint32_t i = 0; i < blockFrames_; ++i) block[i] = static_cast<std::int16_t>(renderBlock_[i]);
  if (copy != nullptr) std::memcpy(copy, block, blockFrames_ * sizeof(std::int16_t));
  if (finished) FinishSine();
}

void ToneGenerator::RenderSine32(std::int32_t* block, std::int32_t* copy) {
  const bool active = SineActive();
  if (!active || sixteenBit_) {
    std::fill(block, block + blockFrames_, 0);
    if (copy != nullptr) std::fill(copy, copy + blockFrames_, 0);
    if (active) FinishSine();
    return;
  }
  // Renders straight into the caller's block, which already has the 32-bit width.
  const bool finished = RenderSineBlock(sineCursor_, block);
  if (copy != nullptr) std::memcpy(copy, block, blockFrames_ * sizeof(std::int32_t));
  if (finished) FinishSine();
}

void ToneGenerator::SetupSweep(double sampleRate, double startHz, double endHz, double sweepS,
                               std::uint32_t attenuationDb, int channelSelector) {
  std::lock_guard lock(setupLock_);
  if (SineActive()) return;
  // A restart only marks the state. The audio thread resets the cursor, and the new arguments are
  // never read.
  SweepState state = sweepState_.load(std::memory_order_acquire);
  while (state != SweepState::kIdle) {
    if (state == SweepState::kRestartRequested) return;
    // On failure the weak exchange reloads state. If the audio thread meanwhile set kIdle, the
    // loop exits and a full set-up follows.
    if (sweepState_.compare_exchange_weak(state, SweepState::kRestartRequested, std::memory_order_acq_rel)) return;
  }

  if (!std::isfinite(sampleRate) || !std::isfinite(startHz) || !std::isfinite(endHz) || !std::isfinite(sweepS) ||
      sampleRate <= 0.0) {
    return;
  }
  // Rounded to whole blocks: 48000 Hz for 1 s in blocks of 256 is 187.5, which rounds to 188.
  const double blocks = std::floor(sampleRate * sweepS / blockFrames_ + 0.5);
  if (!(blocks >= 2.0) || !(blocks < kMaxBurstFrames)) return;

  // One block more than the sweep time holds: the last block fades out.
  sweep_.blocks = static_cast<std::uint32_t>(blocks) + 1;
  const double startOmega = kTwoPi * startHz / sampleRate;
  const double endOmega = kTwoPi * endHz / sampleRate;
  sweep_.omega = startOmega;
  // omega falls by this step each sample over blocks * blockFrames samples. The fade block holds
  // omega still, so a sweep of 189 blocks ends 188/189 of the way to endHz.
  sweep_.omegaStep = (startOmega - endOmega) / (static_cast<double>(sweep_.blocks) * blockFrames_);
  sweep_.amplitude = AttenuationToAmplitude(format_, attenuationDb);
  // sweep_ and the cursor are written only while the sweep is idle, since the audio thread reads
  // them only while it runs.
  sweepCursor_ = SweepCursor{0.0, sweep_.omega, sweep_.blocks};
  channelSelector_.store(channelSelector & 3, std::memory_order_relaxed);
  sweepState_.store(SweepState::kRunning, std::memory_order_release);
}

void ToneGenerator::RenderSweepBlock(std::int32_t* out) {
  // Acquire pairs with the release of the set-up thread's compare-exchange.
  if (sweepState_.load(std::memory_order_acquire) == SweepState::kRestartRequested) {
    sweepCursor_ = SweepCursor{0.0, sweep_.omega, sweep_.blocks};
    // Only this thread leaves the restart state, so a plain store cannot lose a request.
    sweepState_.store(SweepState::kRunning, std::memory_order_relaxed);
  }
  SweepCursor& cursor = sweepCursor_;
  // The final block uses fadeTable_ at a fixed frequency and ends on an exact zero.
  if (cursor.blocksLeft == 1) {
    for (std::uint32_t k = 0; k + 1 < blockFrames_; ++k) {
      out[k] = ToWord(TruncateSample(std::sin(cursor.phase) * sweep_.amplitude * fadeTable_[k]), wordLimit_);
      cursor.phase += cursor.omega;
    }
    out[blockFrames_ - 1] = 0;
  } else {
    for (std::uint32_t k = 0; k < blockFrames_; ++k) {
      out[k] = ToWord(TruncateSample(std::sin(cursor.phase) * sweep_.amplitude), wordLimit_);
      cursor.phase += cursor.omega;
      cursor.omega -= sweep_.omegaStep;
    }
  }
  // Wrapped once per block, which keeps the phase small enough for sin to stay precise over long
  // sweeps.
  if (cursor.phase >= kTwoPi) cursor.phase = std::fmod(cursor.phase, kTwoPi);
  --cursor.blocksLeft;
}

// After the last block the sweep goes idle, unless a restart was requested while
// that block was being rendered: then the next block starts the sweep again.
void ToneGenerator::FinishSweep() {
  if (sweepCursor_.blocksLeft != 0) return;
  SweepState expected = SweepState::kRunning;
  // A restart request makes this exchange fail. The state then stays kRestartRequested, so the
  // next block restarts the sweep.
  sweepState_.compare_exchange_strong(expected, SweepState::kIdle, std::memory_order_acq_rel);
}

void ToneGenerator::RenderSweep16(std::int16_t* block, std::int16_t* copy) {
  const bool active = SweepActive();
  if (!active || !sixteenBit_) {
    std::fill(block, block + blockFrames_, std::int16_t{0});
    if (copy != nullptr) std::fill(copy, copy + blockFrames_, std::int16_t{0});
    // A wrong-width call stops the sweep outright, and any pending restart is lost with it.
    if (active) sweepState_.store(SweepState::kIdle, std::memory_order_release);
    return;
  }
  RenderSweepBlock(renderBlock_.get());
  for (std::uint32_t i = 0; i < blockFrames_; ++i) block[i] = static_cast<std::int16_t>(renderBlock_[i]);
  if (copy != nullptr) std::memcpy(copy, block, blockFrames_ * sizeof(std::int16_t));
  FinishSweep();
}

void ToneGenerator::RenderSweep32(std::int32_t* block, std::int32_t* copy) {
  const bool active = SweepActive();
  if (!active || sixteenBit_) {
    std::fill(block, block + blockFrames_, 0);
    if (copy != nullptr) std::fill(copy, copy + blockFrames_, 0);
    if (active) sweepState_.store(SweepState::kIdle, std::memory_order_release);
    return;
  }
  // Written in place; on this path the 32-bit words need no narrowing copy.
  RenderSweepBlock(block);
  if (copy != nullptr) std::memcpy(copy, block, blockFrames_ * sizeof(std::int32_t));
  FinishSweep();
}

}  // namespace calyra
