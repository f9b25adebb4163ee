#include "drivers/asio/render_pacing_clock.h"

#include <chrono>

#include "platform/events.h"

namespace calyra {

void RenderPacingClock::Settle() {
  WaitUntilTrackedThreadsIdle();
  if (beforeBlock_) {
    beforeBlock_();
    WaitUntilTrackedThreadsIdle();
  }
}

void RenderPacingClock::AdvanceOneBlock() {
  if (rateHz_ == 0) return;
  framesPaced_ += blockFrames_;
  const std::uint64_t endMicros = framesPaced_ * 1'000'000 / rateHz_;
  clock_.AdvanceMicros(endMicros - advancedMicros_);
  advancedMicros_ = endMicros;
}

void RenderPacingClock::SleepMs(std::uint32_t /*durationMs*/) {
  Settle();
  AdvanceOneBlock();
}

bool RenderPacingClock::InterruptibleSleepMs(std::uint32_t /*durationMs*/, AutoResetEvent& interrupt) {
  if (interrupt.Wait(std::chrono::milliseconds(0))) return false;
  Settle();
  if (interrupt.Wait(std::chrono::milliseconds(0))) return false;
  AdvanceOneBlock();
  return true;
}

}  // namespace calyra
