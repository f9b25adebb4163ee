#pragma once

#include <cstdint>
#include <utility>

#include "drivers/backends/render_device.h"
#include "platform/clock.h"

namespace calyra {

// The clock a file-writing ASIO driver paces its buffer switches by when a
// render runs on a virtual clock. The driver sleeps on it once after each
// block, and that sleep is where the render moves on, as the render device
// does after each block it writes: it waits until the engine's tracked threads
// have handled the block, runs the render hook, waits again, then moves the
// virtual clock on to the end of the block (whatever the driver asked for,
// carrying the fractions of a microsecond, so that the clock keeps to the
// frames played). The driver's thread is the only one that moves the clock
// meanwhile.
//
// Threads: SetBlock comes before the driver starts; the sleeps belong to the
// driver's one pacing thread; the queries may come from any thread. The
// virtual clock and the hook's owner must outlive it.
class RenderPacingClock final : public Clock {
 public:
  RenderPacingClock(VirtualClock& clock, RenderBlockHook beforeBlock)
      : clock_(clock), beforeBlock_(std::move(beforeBlock)) {}

  // The driver's block: `frames` at `rateHz`.
  void SetBlock(std::uint32_t frames, std::uint32_t rateHz) {
    blockFrames_ = frames;
    rateHz_ = rateHz;
  }

  std::uint32_t NowMs() const override { return clock_.NowMs(); }
  std::uint64_t NowMicros() const override { return clock_.NowMicros(); }
  void SleepMs(std::uint32_t durationMs) override;
  // False, without moving the clock, when `interrupt` is set before the
  // engine's threads have settled.
  bool InterruptibleSleepMs(std::uint32_t durationMs, AutoResetEvent& interrupt) override;

 private:
  // Waits for the engine's threads, runs the hook and waits again; false,
  // taking its signal, as soon as `interrupt` (when given) is set.
  bool Settle(AutoResetEvent* interrupt);
  void AdvanceOneBlock();

  VirtualClock& clock_;
  const RenderBlockHook beforeBlock_;
  std::uint32_t blockFrames_ = 0;
  std::uint32_t rateHz_ = 0;
  std::uint64_t framesPaced_ = 0;
  std::uint64_t advancedMicros_ = 0;
};

}  // namespace calyra
