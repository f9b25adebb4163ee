#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <thread>

namespace calyra {

// An event that releases exactly one waiter per Set and then clears itself, as
// the threads of the engine, the drivers and the window expect of their wake-ups.
//
// All events of the process share one mutex, so a thread can wait for any of
// several events at once (WaitForAny); a Set wakes only the threads waiting on
// that event. Every member is thread-safe. An event must outlive every wait on it.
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
  friend bool WaitUntilTrackedThreadsIdleOr(AutoResetEvent&);
  bool signalled_ = false;  // guarded by the shared event mutex
};

inline constexpr int kWaitTimedOut = -1;

// Waits until one of the events is signalled, clears it and returns its index;
// the lowest index wins when several are set. Returns kWaitTimedOut on timeout.
// Null entries are skipped. Callers that need a wake-up (to end a waiting
// thread) pass one more event for it.
int WaitForAny(std::span<AutoResetEvent* const> events,
               std::chrono::milliseconds timeout = AutoResetEvent::kInfinite);

// Tracked threads make offline rendering deterministic: the render device
// plays its next block only once every tracked thread has finished reacting to
// the last one. A tracked thread counts as busy except while it is blocked in
// a wait of this header (or in VirtualClock::SleepMs) with nothing signalled for
// it; a Set that wakes it makes it busy at once, before it even runs.
//
// Starts a tracked thread; it counts as busy from this call on, so work handed
// to it before it first waits is not missed.
std::thread StartTrackedThread(std::function<void()> body);
// Blocks until no tracked thread is busy. Called from a tracked thread (a device
// thread that plays offline), it waits for every other tracked thread; only one
// tracked thread at a time may wait here.
void WaitUntilTrackedThreadsIdle();
// As WaitUntilTrackedThreadsIdle, but gives up as soon as `interrupt` is set,
// taking its signal: false then, true once idle. For an untracked thread that
// a busy tracked thread may be waiting to end, such as the pacing thread of a
// device that the thread closing it joins.
bool WaitUntilTrackedThreadsIdleOr(AutoResetEvent& interrupt);

}  // namespace calyra
