#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace calyra {

// The sample word a generator writes, fixed at creation.
enum class ToneSampleFormat : int {
  kInt16 = 0,      // signed 16-bit words: RenderSine16 / RenderSweep16
  kInt24In32 = 1,  // 24-bit values in signed 32-bit words: RenderSine32 / RenderSweep32
  kInt32 = 2,      // signed 32-bit words: RenderSine32 / RenderSweep32
};

// Amplitude of a tone attenuated by attenuationDb below the format's full scale;
// 0 dB gives full scale less two, so that a corrected peak stays in range.
double AttenuationToAmplitude(ToneSampleFormat format, std::uint32_t attenuationDb);

// How a sine burst is kept free of DC.
enum class ToneCorrection {
  kNone,      // the dry run summed to zero, or the burst is too long to plan
  kNudges,    // a few samples at block ends are moved by one step each
  kFraction,  // the correction is spread over every sample
};

// The plan of a sine burst, in samples of one channel. Ramp-in on [0, rampFrames),
// steady part on [rampFrames, rampOutStart), ramp-out on [rampOutStart, burstFrames).
struct SinePlan {
  std::uint32_t cycles = 0;
  std::uint32_t rampFrames = 0;
  std::uint32_t rampOutStart = 0;
  std::uint32_t burstFrames = 0;
  std::uint32_t burstBlocks = 0;
  std::uint32_t rampOutBlock = 0;
  std::uint32_t rampOutOffset = 0;
  std::uint32_t wholeSteadyBlocks = 0;
  bool exactLength = false;   // the cycles fill a whole number of samples
  bool rampOutMoved = false;  // moved one sample later to end on a rising zero crossing
  bool dcPlanned = false;     // false for bursts above kMaxPlannedBurstSeconds
  std::int64_t plannedSum = 0;  // sum of the uncorrected burst's samples
  ToneCorrection correction = ToneCorrection::kNone;
  std::int64_t nudges = 0;      // signed count of one-step corrections
  double fractionStep = 0.0;    // correction added per sample in fraction mode
  double amplitude = 0.0;
  double omega = 0.0;           // phase increment per sample, radians
  double rampGainStep = 0.0;

  bool operator==(const SinePlan&) const = default;
};

inline constexpr double kToneRampSeconds = 0.01;
inline constexpr double kMaxPlannedBurstSeconds = 10.0;

// A test-tone source: a click-free, DC-free sine burst or a linear sweep, planned
// by a set-up call and rendered one block at a time by the audio thread.
//
// Threads: SetupSine and SetupSweep may be called from any thread; they take the
// generator's own lock for the length of the set-up only, and refuse or ignore a
// request while a signal plays instead of waiting for it. The render calls, and
// the flags that choose between them, belong to one audio thread; they take no
// lock, allocate nothing and make no system call. A set-up publishes its plan by
// setting an active flag last; the render call that finishes the signal clears it.
class ToneGenerator {
 public:
  // blockFrames is the frames per rendered block. Null when blockFrames is 0, the
  // format is unknown or memory is short.
  static std::unique_ptr<ToneGenerator> Create(std::uint32_t blockFrames, ToneSampleFormat format);

  ToneGenerator(const ToneGenerator&) = delete;
  ToneGenerator& operator=(const ToneGenerator&) = delete;
  ~ToneGenerator();

  // Plans a sine burst of frequencyHz lasting about durationS, a whole number of
  // cycles with ramps of about 10 ms. False, with nothing changed, when a sine or a
  // sweep is active, the burst has fewer than 2 cycles or spans fewer than two
  // blocks, or the values are unusable. channelSelector (low two bits kept) is
  // published with the plan for the caller's routing.
  bool SetupSine(double sampleRate, double frequencyHz, double durationS, std::uint32_t attenuationDb,
                 int channelSelector = 0);

  // Plans a linear sweep from startHz towards endHz over sweepS, ending with a
  // one-block fade-out. Ignored while a sine is active or when the sweep would be
  // shorter than 1.5 blocks. While a sweep is active the request only restarts the
  // running sweep from its beginning at the next block; its own values, the channel
  // selector included, are dropped.
  void SetupSweep(double sampleRate, double startHz, double endHz, double sweepS, std::uint32_t attenuationDb,
                  int channelSelector = 0);

  // Write the next block (blockFrames samples) of the signal into block and, when
  // copy is not null, the same samples into copy. A generator that is idle writes
  // silence. The 16-bit calls serve kInt16 generators and the 32-bit calls the
  // other two formats; a call of the wrong width writes silence and ends the signal.
  void RenderSine16(std::int16_t* block, std::int16_t* copy = nullptr);
  void RenderSine32(std::int32_t* block, std::int32_t* copy = nullptr);
  void RenderSweep16(std::int16_t* block, std::int16_t* copy = nullptr);
  void RenderSweep32(std::int32_t* block, std::int32_t* copy = nullptr);

  bool SineActive() const { return sineActive_.load(std::memory_order_acquire); }
  bool SweepActive() const { return sweepState_.load(std::memory_order_acquire) != SweepState::kIdle; }
  // Channel selector of the signal that is playing; read after seeing an active flag.
  int ChannelSelector() const { return channelSelector_.load(std::memory_order_relaxed); }

  std::uint32_t BlockFrames() const { return blockFrames_; }
  ToneSampleFormat Format() const { return format_; }
  // The last accepted burst's plan; read only where no set-up can run meanwhile.
  const SinePlan& LastSinePlan() const { return sine_; }

 private:
  enum class SweepState : std::uint8_t { kIdle, kRunning, kRestartRequested };

  struct SineCursor {
    double phase = 0.0;
    double rampGain = 0.0;
    double fractionAccumulator = 0.0;
    std::int64_t pendingNudges = 0;
    std::uint32_t blockCounter = 0;
    std::uint32_t rampInDone = 0;
    std::uint32_t rampOutDone = 0;
    bool pastRampIn = false;
    bool rampOutStarted = false;
  };

  struct SweepPlan {
    double amplitude = 0.0;
    double omega = 0.0;
    double omegaStep = 0.0;
    std::uint32_t blocks = 0;
  };

  struct SweepCursor {
    double phase = 0.0;
    double omega = 0.0;
    std::uint32_t blocksLeft = 0;
  };

  ToneGenerator(std::uint32_t blockFrames, ToneSampleFormat format, std::unique_ptr<std::int32_t[]> renderBlock,
                std::unique_ptr<std::int32_t[]> planBlock, std::unique_ptr<double[]> fadeTable);

  std::int64_t DryRun(std::int32_t* beforeRampOut, std::int32_t* lastBeforeRampOut);
  bool RenderSineBlock(SineCursor& cursor, std::int32_t* out) const;
  void RenderSweepBlock(std::int32_t* out);
  std::int32_t NextSample(SineCursor& cursor, double value) const;
  void FinishSine();
  void FinishSweep();

  std::atomic<bool> sineActive_{false};
  std::atomic<SweepState> sweepState_{SweepState::kIdle};
  std::atomic<int> channelSelector_{0};
  std::mutex setupLock_;

  const std::uint32_t blockFrames_;
  const ToneSampleFormat format_;
  const bool sixteenBit_;
  const double fullScale_;
  const std::int64_t wordLimit_;

  SinePlan sine_;
  SineCursor sineCursor_;
  SweepPlan sweep_;
  SweepCursor sweepCursor_;

  // Each holds blockFrames values, sized at creation: the audio thread's block
  // before narrowing, the set-up's dry-run block, and the sweep's fade-out gains.
  std::unique_ptr<std::int32_t[]> renderBlock_;
  std::unique_ptr<std::int32_t[]> planBlock_;
  std::unique_ptr<double[]> fadeTable_;
};

}  // namespace calyra
