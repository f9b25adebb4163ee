#include "platform/events.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace calyra {
namespace {

// A tracked thread blocked in WaitForAny. A Set that can wake it claims it,
// counting it busy again before it runs.
struct TrackedWaiter {
  std::span<AutoResetEvent* const> events;
  bool claimed = false;
  TrackedWaiter* next = nullptr;
};

struct EventHub {
  std::mutex mutex;
  std::condition_variable changed;
  std::condition_variable idle;
  TrackedWaiter* blockedWaiters = nullptr;
  int busyTrackedThreads = 0;

  void MarkBusy() { ++busyTrackedThreads; }
  void MarkIdle() {
    // At 1 the only busy thread may be a tracked waiter for the others.
    if (--busyTrackedThreads <= 1) idle.notify_all();
  }
  void Unlink(TrackedWaiter* waiter) {
    TrackedWaiter** link = &blockedWaiters;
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
  {
    std::lock_guard lock(hub.mutex);
    if (signalled_) return;
    signalled_ = true;
    for (TrackedWaiter* waiter = hub.blockedWaiters; waiter != nullptr; waiter = waiter->next) {
      if (!waiter->claimed && std::ranges::find(waiter->events, this) != waiter->events.end()) {
        waiter->claimed = true;
        hub.MarkBusy();
        break;
      }
    }
  }
  hub.changed.notify_all();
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
  TrackedWaiter self{events};
  bool blocked = false;
  bool timedOut = false;
  for (;;) {
    const int taken = takeSignalled();
    if (taken != kWaitTimedOut || timedOut) {
      if (blocked && currentThreadTracked) {
        hub.Unlink(&self);
        if (!self.claimed) hub.MarkBusy();
      }
      return taken;
    }
    if (!blocked) {
      blocked = true;
      if (currentThreadTracked) {
        self.next = hub.blockedWaiters;
        hub.blockedWaiters = &self;
        hub.MarkIdle();
      }
    } else if (self.claimed) {
      // Woken for an event that another waiter took or that was reset.
      self.claimed = false;
      hub.MarkIdle();
    }
    if (forever) {
      hub.changed.wait(lock);
    } else {
      timedOut = hub.changed.wait_until(lock, deadline) == std::cv_status::timeout;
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

}  // namespace calyra
