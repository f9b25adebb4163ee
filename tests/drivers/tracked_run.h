#pragma once

#include <chrono>
#include <future>
#include <thread>

#include "platform/events.h"

namespace calyra::test {

// Runs `body` on a tracked thread and waits for it: while it runs, a render
// device on a virtual clock takes nothing, so whatever it sets up is in place
// before the device plays on.
template <typename Body>
void RunTracked(Body body) {
  std::thread thread = StartTrackedThread(body);
  thread.join();
}

// Waits for `call`, without a tight bound: false when it hangs.
template <typename Call>
bool ReturnsWithoutHanging(Call call) {
  auto done = std::async(std::launch::async, call);
  return done.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
}

}  // namespace calyra::test
