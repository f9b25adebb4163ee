#include "platform/events.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>

namespace calyra {
namespace {

using std::chrono::milliseconds;

TEST(AutoResetEvent, ReleasesOneWaitPerSetAndAbsorbsRepeatedSets) {
  AutoResetEvent event;
  EXPECT_FALSE(event.Wait(milliseconds(0)));
  event.Set();
  event.Set();
  EXPECT_TRUE(event.Wait(milliseconds(0)));
  EXPECT_FALSE(event.Wait(milliseconds(0)));
}

TEST(AutoResetEvent, ResetClearsAPendingSignal) {
  AutoResetEvent event;
  event.Set();
  event.Reset();
  EXPECT_FALSE(event.IsSet());
  EXPECT_FALSE(event.Wait(milliseconds(1)));
}

TEST(AutoResetEvent, WakesAWaiterOnAnotherThread) {
  AutoResetEvent event;
  std::atomic<bool> woken{false};
  std::thread waiter([&] { woken = event.Wait(milliseconds(10000)); });
  event.Set();
  waiter.join();
  EXPECT_TRUE(woken);
}

TEST(WaitForAny, TakesTheLowestSignalledIndexAndClearsOnlyThatEvent) {
  std::array<AutoResetEvent, 3> storage;
  std::array<AutoResetEvent*, 4> events{&storage[0], nullptr, &storage[1], &storage[2]};
  storage[2].Set();
  storage[1].Set();
  EXPECT_EQ(WaitForAny(events, milliseconds(0)), 2);
  EXPECT_EQ(WaitForAny(events, milliseconds(0)), 3);
  EXPECT_EQ(WaitForAny(events, milliseconds(0)), kWaitTimedOut);
}

TEST(WaitForAny, ReturnsWhenAnotherThreadSetsAnyEvent) {
  std::array<AutoResetEvent, 9> storage;
  std::array<AutoResetEvent*, 9> events{};
  for (std::size_t i = 0; i < storage.size(); ++i) events[i] = &storage[i];
  int woken = kWaitTimedOut;
  std::thread waiter([&] { woken = WaitForAny(events, milliseconds(10000)); });
  storage[8].Set();
  waiter.join();
  EXPECT_EQ(woken, 8);
}

TEST(WaitForAny, EverySetIsSeenByExactlyOneOfManyWaiters) {
  AutoResetEvent work;
  AutoResetEvent stop;
  std::array<AutoResetEvent*, 2> events{&work, &stop};
  std::atomic<int> handled{0};
  std::array<std::thread, 3> waiters;
  for (auto& waiter : waiters) {
    waiter = std::thread([&] {
      while (WaitForAny(events) == 0) {
        ++handled;
      }
      stop.Set();  // pass the stop on to the next waiter
    });
  }
  constexpr int kSignals = 200;
  for (int i = 0; i < kSignals; ++i) {
    while (work.IsSet()) std::this_thread::yield();
    work.Set();
  }
  while (work.IsSet()) std::this_thread::yield();
  stop.Set();
  for (auto& waiter : waiters) waiter.join();
  EXPECT_EQ(handled, kSignals);
}

}  // namespace
}  // namespace calyra
