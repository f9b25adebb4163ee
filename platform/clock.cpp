/*
 * Implements the clocks of clock.h. SteadyClock reads and sleeps on std::chrono::steady_clock,
 * while VirtualClock keeps its own microsecond count that only AdvanceMicros moves. A sleeper on
 * the virtual clock files its wake-up time and a private AutoResetEvent in sleepers_, then blocks
 * on that event. AdvanceMicros sets and drops each entry whose time has come.
 */
#include "platform/clock.h"

#include <chrono>
#include <thread>

#include "platform/events.h"

namespace calyra {

// Sleeps the whole time, then takes any pending interrupt with a zero wait, returning false if one
// was set.
bool Clock::InterruptibleSleepMs(std::uint32_t durationMs, AutoResetEvent& interrupt) {
  SleepMs(durationMs);
  return !interrupt.Wait(std::chrono::milliseconds(0));
}

void Clock::Interrupt(AutoResetEvent& interrupt) { interrupt.Set(); }

std::uint64_t SteadyClock::NowMicros() const {
  const auto sinceEpoch = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(sinceEpoch).count());
}

// Cut to 32 bits, so it wraps every 2^32 ms, about 49.7 days.
std::uint32_t SteadyClock::NowMs() const { return static_cast<std::uint32_t>(NowMicros() / 1000); }

void SteadyClock::SleepMs(std::uint32_t durationMs) {
  std::this_thread::sleep_for(std::chrono::milliseconds(durationMs));
}

bool SteadyClock::InterruptibleSleepMs(std::uint32_t durationMs, AutoResetEvent& interrupt) {
  return !interrupt.Wait(std::chrono::milliseconds(durationMs));
}

std::uint64_t VirtualClock::NowMicros() const {
  std::lock_guard lock(mutex_);
  return nowMicros_;
}

std::uint32_t VirtualClock::NowMs() const { return static_cast<std::uint32_t>(NowMicros() / 1000); }

void VirtualClock::SleepMs(std::uint32_t durationMs) {
  AutoResetEvent due;
  {
    std::lock_guard lock(mutex_);
    // Without this, a zero sleep would block until the next Advance.
    if (durationMs == 0) return;
    // Example: at 5000 microseconds, a 3 ms sleep wakes once the clock reaches 8000.
    sleepers_.push_back({nowMicros_ + std::uint64_t{durationMs} * 1000, &due});
  }
  due.Wait();
}

bool VirtualClock::InterruptibleSleepMs(std::uint32_t durationMs, AutoResetEvent& interrupt) {
  if (durationMs == 0) return !interrupt.Wait(std::chrono::milliseconds(0));
  AutoResetEvent due;
  {
    std::lock_guard lock(mutex_);
    sleepers_.push_back({nowMicros_ + std::uint64_t{durationMs} * 1000, &due});
  }
  AutoResetEvent* const events[] = {&due, &interrupt};
  if (WaitForAny(events) == 0) return true;
  // Under the lock, so that no Advance can set `due` once it is gone.
  std::lock_guard lock(mutex_);
  std::erase_if(sleepers_, [&](const Sleeper& sleeper) { return sleeper.due == &due; });
  return false;
}

int VirtualClock::Sleepers() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(sleepers_.size());
}

void VirtualClock::AdvanceMicros(std::uint64_t micros) {
  std::lock_guard lock(mutex_);
  nowMicros_ += micros;
  std::erase_if(sleepers_, [&](const Sleeper& sleeper) {
    if (sleeper.wakeAtMicros > nowMicros_) return false;
    sleeper.due->Set();
    return true;
  });
}

}  // namespace calyra
