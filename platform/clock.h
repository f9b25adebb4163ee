#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace calyra {

class AutoResetEvent;

// The time source of the engine and the drivers. Real playback uses SteadyClock;
// tests and offline rendering use VirtualClock, advanced by hand.
// All members are thread-safe.
class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since an arbitrary start, wrapping at 2^32 like a tick counter.
  virtual std::uint32_t NowMs() const = 0;
  virtual std::uint64_t NowMicros() const = 0;
  // Blocks the calling thread until the clock has moved on by durationMs.
  virtual void SleepMs(std::uint32_t durationMs) = 0;
  // Sleeps as SleepMs does, but returns false as soon as `interrupt` is set
  // (taking its signal), so that a thread asleep on a clock that may stop,
  // such as a virtual one, can still be ended; true when the time passed.
  // This default, for clocks that cannot be interrupted, sleeps the whole time.
  virtual bool InterruptibleSleepMs(std::uint32_t durationMs, AutoResetEvent& interrupt);
  // Sets `interrupt`, ending an InterruptibleSleepMs on it (or the next one).
  // Code in a shared object that carries its own copy of the platform library
  // must use this instead of interrupt.Set(): events only wake waiters through
  // the copy of the event code that the clock itself runs.
  virtual void Interrupt(AutoResetEvent& interrupt);
};

class SteadyClock final : public Clock {
 public:
  std::uint32_t NowMs() const override;
  std::uint64_t NowMicros() const override;
  void SleepMs(std::uint32_t durationMs) override;
  bool InterruptibleSleepMs(std::uint32_t durationMs, AutoResetEvent& interrupt) override;
};

// Time stands still until Advance is called; sleepers wake once the time they
// wait for has been reached. A tracked thread (platform/events.h) asleep here
// counts as idle.
class VirtualClock final : public Clock {
 public:
  explicit VirtualClock(std::uint64_t startMicros = 0) : nowMicros_(startMicros) {}

  std::uint32_t NowMs() const override;
  std::uint64_t NowMicros() const override;
  void SleepMs(std::uint32_t durationMs) override;
  bool InterruptibleSleepMs(std::uint32_t durationMs, AutoResetEvent& interrupt) override;

  void AdvanceMicros(std::uint64_t micros);
  void AdvanceMs(std::uint32_t ms) { AdvanceMicros(std::uint64_t{ms} * 1000); }
  // Threads now blocked in SleepMs.
  int Sleepers() const;

 private:
  struct Sleeper {
    std::uint64_t wakeAtMicros;
    AutoResetEvent* due;
  };

  mutable std::mutex mutex_;  // taken before the events' own lock, never after
  std::uint64_t nowMicros_;
  std::vector<Sleeper> sleepers_;
};

}  // namespace calyra
