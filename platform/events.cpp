#include "platform/events.h"

#include <condition_variable>
#include <mutex>

namespace calyra {
namespace {

struct EventHub {
  std::mutex mutex;
  std::condition_variable changed;
};

EventHub& Hub() {
  static EventHub hub;
  return hub;
}

}  // namespace

void AutoResetEvent::Set() {
  auto& hub = Hub();
  {
    std::lock_guard lock(hub.mutex);
    signalled_ = true;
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
  for (;;) {
    const int taken = takeSignalled();
    if (taken != kWaitTimedOut) return taken;
    if (forever) {
      hub.changed.wait(lock);
    } else if (hub.changed.wait_until(lock, deadline) == std::cv_status::timeout) {
      return takeSignalled();
    }
  }
}

}  // namespace calyra
