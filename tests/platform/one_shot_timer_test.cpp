/*
 * Checks OneShotTimer: Start runs a callback once, after a delay in milliseconds, on a thread
 * other than the caller's; a second Start replaces the pending callback; and Cancel or the
 * destructor keeps a pending callback from running. AutoResetEvent lets each test wait up to ten
 * seconds for the callback.
 */
#include "platform/one_shot_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/events.h"

namespace calyra {
namespace {

using std::chrono::milliseconds;

TEST(OneShotTimer, RunsTheCallbackOnceOnAnotherThread) {
  AutoResetEvent fired;
  std::atomic<int> calls{0};
  std::thread::id callbackThread;
  OneShotTimer timer;
  timer.Start(5, [&] {
    callbackThread = std::this_thread::get_id();
    ++calls;
    fired.Set();
  });
  ASSERT_TRUE(fired.Wait(milliseconds(10000)));
  timer.Cancel();
  EXPECT_EQ(calls, 1);
  EXPECT_NE(callbackThread, std::this_thread::get_id());
}

TEST(OneShotTimer, CancelBeforeTheDelayKeepsTheCallbackFromRunning) {
  std::atomic<int> calls{0};
  {
    OneShotTimer timer;
    // A minute-long delay cannot elapse during the test, so any counted call would mean
    // cancellation failed.
    timer.Start(60000, [&] { ++calls; });
    timer.Cancel();
    timer.Start(60000, [&] { ++calls; });
  }  // the destructor cancels the second one
  EXPECT_EQ(calls, 0);
}

TEST(OneShotTimer, RestartReplacesThePendingCallback) {
  AutoResetEvent fired;
  std::atomic<int> which{0};
  OneShotTimer timer;
  timer.Start(60000, [&] { which = 1; });
  timer.Start(1, [&] {
    which = 2;
    fired.Set();
  });
  ASSERT_TRUE(fired.Wait(milliseconds(10000)));
  EXPECT_EQ(which, 2);
}

}  // namespace
}  // namespace calyra
