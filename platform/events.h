#pragma once

#include <chrono>
#include <cstdint>
#include <span>

namespace calyra {

// An event that releases exactly one waiter per Set and then clears itself, as
// the threads of the engine, the drivers and the window expect of their wake-ups.
//
// All events of the process share one mutex and one condition variable, so a
// thread can wait for any of several events at once (WaitForAny). Every member
// is thread-safe. An event must outlive every wait on it.
class AutoResetEvent {
 public:
  AutoResetEvent() = default;
  AutoResetEvent(const AutoResetEvent&) = delete;
  AutoResetEvent& operator=(const AutoResetEvent&) = delete;

  // Signals the event; a Set while it is already signalled is absorbed.
  void Set();
  // Clears a pending signal without waiting.
  void Reset();
  // True when the event was signalled (and is now cleared), false on timeout.
  bool Wait(std::chrono::milliseconds timeout = kInfinite);
  bool IsSet() const;

  static constexpr std::chrono::milliseconds kInfinite = std::chrono::milliseconds::max();

 private:
  friend int WaitForAny(std::span<AutoResetEvent* const>, std::chrono::milliseconds);
  bool signalled_ = false;  // guarded by the shared event mutex
};

inline constexpr int kWaitTimedOut = -1;

// Waits until one of the events is signalled, clears it and returns its index;
// the lowest index wins when several are set. Returns kWaitTimedOut on timeout.
// Null entries are skipped. Callers that need a wake-up (to end a waiting
// thread) pass one more event for it.
int WaitForAny(std::span<AutoResetEvent* const> events,
               std::chrono::milliseconds timeout = AutoResetEvent::kInfinite);

}  // namespace calyra
