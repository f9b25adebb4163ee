#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace calyra {

// Runs a callback once, on a thread of its own, after a delay: deferred work such
// as opening the sound driver shortly after the window appears.
class OneShotTimer {
 public:
  OneShotTimer() = default;
  OneShotTimer(const OneShotTimer&) = delete;
  OneShotTimer& operator=(const OneShotTimer&) = delete;
  // Cancels a pending callback and waits for a running one.
  ~OneShotTimer();

  // Arms the timer, cancelling one that is still pending. Must not be called
  // from the callback itself.
  void Start(std::uint32_t delayMs, std::function<void()> callback);
  // Keeps a pending callback from running and waits for a running one to end.
  // Must not be called from the callback itself.
  void Cancel();

 private:
  std::mutex mutex_;
  std::condition_variable cancelled_;
  bool cancelRequested_ = false;
  std::thread thread_;
};

}  // namespace calyra
