#include "platform/clock.h"

#include <chrono>
#include <thread>

namespace calyra {

std::uint64_t SteadyClock::NowMicros() const {
  const auto sinceEpoch = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(sinceEpoch).count());
}

std::uint32_t SteadyClock::NowMs() const { return static_cast<std::uint32_t>(NowMicros() / 1000); }

void SteadyClock::SleepMs(std::uint32_t durationMs) {
  std::this_thread::sleep_for(std::chrono::milliseconds(durationMs));
}

std::uint64_t VirtualClock::NowMicros() const {
  std::lock_guard lock(mutex_);
  return nowMicros_;
}

std::uint32_t VirtualClock::NowMs() const { return static_cast<std::uint32_t>(NowMicros() / 1000); }

void VirtualClock::SleepMs(std::uint32_t durationMs) {
  std::unique_lock lock(mutex_);
  const std::uint64_t wakeAt = nowMicros_ + std::uint64_t{durationMs} * 1000;
  ++sleepers_;
  advanced_.wait(lock, [&] { return nowMicros_ >= wakeAt; });
  --sleepers_;
}

int VirtualClock::Sleepers() const {
  std::lock_guard lock(mutex_);
  return sleepers_;
}

void VirtualClock::AdvanceMicros(std::uint64_t micros) {
  {
    std::lock_guard lock(mutex_);
    nowMicros_ += micros;
  }
  advanced_.notify_all();
}

}  // namespace calyra
