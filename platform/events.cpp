#include "platform/events.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace calyra {
namespace {

// A thread blocked in WaitForAny. A Set wakes only the waiters whose events
// include it, and claims one tracked waiter: it counts busy again before it runs.
struct Waiter {
  std::span<AutoResetEvent* const> events;
  std::condition_variable wake;
  bool tracked = false;
  bool claimed = false;
  Waiter* next = nullptr;

  bool WaitsFor(const AutoResetEvent* event) const {
    return std::ranges::find(events, event) != events.end();
  }
};

struct EventHub {
  std::mutex mutex;
  std::condition_variable idle;
  Waiter* blockedWaiters = nullptr;
  int busyTrackedThreads = 0;

  void MarkBusy() { ++busyTrackedThreads; }
  void MarkIdle() {
    // At 1 the only busy thread may be a tracked waiter for the others.
    if (--busyTrackedThreads <= 1) idle.notify_all();
  }
  void Link(Waiter* waiter) {
    waiter->next = blockedWaiters;
    blockedWaiters = waiter;
  }
  void Unlink(Waiter* waiter) {
    Waiter** link = &blockedWaiters;
    while (*link != waiter) link = &(*link)->next;
    *link = waiter->next;
  }
};

thread_local bool currentThreadTracked = false;

EventHub& Hub() {
  static EventHub hub;
  return hub;
}

}  // namespace

void AutoResetEvent::Set() {
  auto& hub = Hub();
  std::lock_guard lock(hub.mutex);
  if (signalled_) return;
  signalled_ = true;
  bool claimed = false;
  // Every waiter on this event is woken: the first to run takes it, and one
  // that also waits on another event may take that one instead.
  for (Waiter* waiter = hub.blockedWaiters; waiter != nullptr; waiter = waiter->next) {
    if (!waiter->WaitsFor(this)) continue;
    if (waiter->tracked && !waiter->claimed && !claimed) {
      waiter->claimed = claimed = true;
      hub.MarkBusy();
    }
    waiter->wake.notify_one();
  }
  // A thread in WaitUntilTrackedThreadsIdleOr may wait for this event.
  hub.idle.notify_all();
}

void AutoResetEvent::Reset() {
  std::lock_guard lock(Hub().mutex);
  signalled_ = false;
}

bool AutoResetEvent::IsSet() const {
  std::lock_guard lock(Hub().mutex);
  return signalled_;
}

bool AutoResetEvent::Wait(std::chrono::milliseconds timeout) {
  AutoResetEvent* self = this;
  return WaitForAny(std::span(&self, 1), timeout) == 0;
}

int WaitForAny(std::span<AutoResetEvent* const> events, std::chrono::milliseconds timeout) {
  auto& hub = Hub();
  std::unique_lock lock(hub.mutex);
  const auto takeSignalled = [&]() -> int {
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (events[i] != nullptr && events[i]->signalled_) {
        events[i]->signalled_ = false;
        return static_cast<int>(i);
      }
    }
    return kWaitTimedOut;
  };
  const bool forever = timeout == AutoResetEvent::kInfinite;
  const auto deadline = forever ? std::chrono::steady_clock::time_point::max()
                                : std::chrono::steady_clock::now() + timeout;
  Waiter self;
  self.events = events;
  self.tracked = currentThreadTracked;
  bool blocked = false;
  bool timedOut = false;
  for (;;) {
    const int taken = takeSignalled();
    if (taken != kWaitTimedOut || timedOut) {
      if (blocked) {
        hub.Unlink(&self);
        if (self.tracked && !self.claimed) hub.MarkBusy();
      }
      return taken;
    }
    if (!blocked) {
      blocked = true;
      hub.Link(&self);
      if (self.tracked) hub.MarkIdle();
    } else if (self.claimed) {
      // Woken for an event that another waiter took or that was reset.
      self.claimed = false;
      hub.MarkIdle();
    }
    if (forever) {
      self.wake.wait(lock);
    } else {
      timedOut = self.wake.wait_until(lock, deadline) == std::cv_status::timeout;
    }
  }
}

std::thread StartTrackedThread(std::function<void()> body) {
  auto& hub = Hub();
  {
    std::lock_guard lock(hub.mutex);
    hub.MarkBusy();
  }
  const auto endTracking = [] {
    auto& threadHub = Hub();
    std::lock_guard lock(threadHub.mutex);
    threadHub.MarkIdle();
  };
  try {
    return std::thread([body = std::move(body), endTracking] {
      currentThreadTracked = true;
      body();
      endTracking();
    });
  } catch (...) {
    endTracking();  // the thread never ran: it must not count as busy forever
    throw;
  }
}

void WaitUntilTrackedThreadsIdle() {
  auto& hub = Hub();
  const int busyCaller = currentThreadTracked ? 1 : 0;
  std::unique_lock lock(hub.mutex);
  hub.idle.wait(lock, [&] { return hub.busyTrackedThreads == busyCaller; });
}

bool WaitUntilTrackedThreadsIdleOr(AutoResetEvent& interrupt) {
  auto& hub = Hub();
  const int busyCaller = currentThreadTracked ? 1 : 0;
  std::unique_lock lock(hub.mutex);
  hub.idle.wait(lock, [&] { return interrupt.signalled_ || hub.busyTrackedThreads == busyCaller; });
  if (!interrupt.signalled_) return true;
  interrupt.signalled_ = false;
  return false;
}

}  // namespace calyra
