#include "drivers/asio/render_pacing_clock.h"

#include "platform/events.h"

namespace calyra {

bool RenderPacingClock::Settle(AutoResetEvent* interrupt) {
  // The thread that stops the driver may be a busy tracked thread joining
  // this one: only the interrupt can end the wait then.
  const auto idle = [interrupt] {
    if (interrupt == nullptr) {
      WaitUntilTrackedThreadsIdle();
      return true;
    }
    return WaitUntilTrackedThreadsIdleOr(*interrupt);
  };
  if (!idle()) return false;
  if (!beforeBlock_) return true;
  beforeBlock_();
  return idle();
}

void RenderPacingClock::AdvanceOneBlock() {
  if (rateHz_ == 0) return;
  framesPaced_ += blockFrames_;
  const std::uint64_t endMicros = framesPaced_ * 1'000'000 / rateHz_;
  clock_.AdvanceMicros(endMicros - advancedMicros_);
  advancedMicros_ = endMicros;
}

void RenderPacingClock::SleepMs(std::uint32_t /*durationMs*/) {
  Settle(nullptr);
  AdvanceOneBlock();
}

bool RenderPacingClock::InterruptibleSleepMs(std::uint32_t /*durationMs*/, AutoResetEvent& interrupt) {
  if (!Settle(&interrupt)) return false;
  AdvanceOneBlock();
  return true;
}

}  // namespace calyra
