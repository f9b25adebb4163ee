/*
 * Start joins any earlier timer thread, then starts a new thread that waits on the condition
 * variable for the delay and runs the callback only if no cancel arrived; Cancel raises the flag,
 * wakes that thread and joins it.
 */
#include "platform/one_shot_timer.h"

#include <chrono>

namespace calyra {

OneShotTimer::~OneShotTimer() { Cancel(); }

void OneShotTimer::Start(std::uint32_t delayMs, std::function<void()> callback) {
  Cancel();
  {
    std::lock_guard lock(mutex_);
    cancelRequested_ = false;
  }
  thread_ = std::thread([this, delayMs, callback = std::move(callback)] {
    {
      std::unique_lock lock(mutex_);
      if (cancelled_.wait_for(lock, std::chrono::milliseconds(delayMs), [this] { return cancelRequested_; })) {
        return;
      }
    }
    callback();
  });
}

void OneShotTimer::Cancel() {
  {
    std::lock_guard lock(mutex_);
    cancelRequested_ = true;
  }
  cancelled_.notify_all();
  if (thread_.joinable()) thread_.join();
}

}  // namespace calyra
