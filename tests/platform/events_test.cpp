/*
 * Tests three things. An auto-reset event, where one wait takes one signal. A wait on several
 * events that returns the lowest signalled index and clears only that event. Tracking of threads,
 * so that a caller can wait until every tracked thread is back to waiting. In the tracked-thread
 * tests each reaction sleeps briefly, so an idle wait that returned too early would see an old
 * count. A sleep on the virtual clock counts as idle, and an interrupt event can end an idle wait
 * that a busy joiner would otherwise hold up.
 */
#include "platform/events.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>

#include "platform/clock.h"

namespace calyra {
namespace {

using std::chrono::milliseconds;

TEST(AutoResetEvent, ReleasesOneWaitPerSetAndAbsorbsRepeatedSets) {
  AutoResetEvent event;
  // Nothing was set, so a zero timeout fails at once.
  EXPECT_FALSE(event.Wait(milliseconds(0)));
  event.Set();
  // Two sets before any wait make one signal, so only one of the waits below succeeds.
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
  // Slot 1 is null and is skipped, but indices still count it: storage[1] answers as 2 and
  // storage[2] as 3.
  std::array<AutoResetEvent*, 4> events{&storage[0], nullptr, &storage[1], &storage[2]};
  storage[2].Set();
  storage[1].Set();
  // Both are set, yet only index 2 is taken; storage[2] stays signalled for the next call.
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
      // Index 0 is work; index 1, stop, ends the loop.
      while (WaitForAny(events) == 0) {
        ++handled;
      }
      // One set of stop releases only one waiter, so each waiter sets it again on leaving.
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

namespace calyra {
namespace {

using std::chrono::milliseconds;

// A reaction that takes real time, so an idle check that does not wait for it
// sees the old count.
void SlowWork(std::atomic<int>& count) {
  std::this_thread::sleep_for(milliseconds(2));
  ++count;
}

TEST(TrackedThreads, IdleOnlyOnceTheWokenThreadHasFinishedItsReaction) {
  AutoResetEvent work;
  AutoResetEvent stop;
  std::atomic<int> handled{0};
  std::array<AutoResetEvent*, 2> events{&work, &stop};
  std::thread worker = StartTrackedThread([&] {
    while (WaitForAny(events) == 0) SlowWork(handled);
  });
  for (int i = 1; i <= 20; ++i) {
    work.Set();
    // Returns only once the worker is waiting again, so its slow reaction has already counted this
    // signal.
    WaitUntilTrackedThreadsIdle();
    EXPECT_EQ(handled, i);
  }
  stop.Set();
  worker.join();
  WaitUntilTrackedThreadsIdle();
}

TEST(TrackedThreads, IdleWaitsForAChainOfReactionsAcrossThreads) {
  AutoResetEvent first;
  AutoResetEvent second;
  AutoResetEvent stop;
  std::atomic<int> handledBySecond{0};
  std::array<AutoResetEvent*, 2> firstEvents{&first, &stop};
  std::array<AutoResetEvent*, 2> secondEvents{&second, &stop};
  std::thread relay = StartTrackedThread([&] {
    while (WaitForAny(firstEvents) == 0) {
      std::this_thread::sleep_for(milliseconds(2));
      // This reaction wakes the second thread, so the idle wait must also cover that second
      // reaction before returning.
      second.Set();
    }
    stop.Set();
  });
  std::thread last = StartTrackedThread([&] {
    while (WaitForAny(secondEvents) == 0) SlowWork(handledBySecond);
    stop.Set();
  });
  for (int i = 1; i <= 10; ++i) {
    first.Set();
    WaitUntilTrackedThreadsIdle();
    EXPECT_EQ(handledBySecond, i);
  }
  stop.Set();
  relay.join();
  last.join();
}

// The device thread of offline rendering is itself tracked: it waits for the
// others' reactions to each block it hands out.
TEST(TrackedThreads, ATrackedCallerWaitsForEveryOtherTrackedThread) {
  AutoResetEvent work;
  AutoResetEvent stop;
  std::atomic<int> handled{0};
  std::array<AutoResetEvent*, 2> events{&work, &stop};
  std::thread worker = StartTrackedThread([&] {
    while (WaitForAny(events) == 0) SlowWork(handled);
  });
  std::atomic<int> seenAfterIdle{0};
  std::thread device = StartTrackedThread([&] {
    for (int i = 1; i <= 10; ++i) {
      work.Set();
      // The wait leaves out the calling tracked thread, which is running, and still waits for the
      // worker's reaction to this block.
      WaitUntilTrackedThreadsIdle();
      if (handled == i) ++seenAfterIdle;
    }
  });
  device.join();
  stop.Set();
  worker.join();
  EXPECT_EQ(seenAfterIdle, 10);
}

// A tracked thread that joins an untracked one stays busy: only the interrupt
// ends the untracked thread's wait for idleness, or the join never returns.
TEST(TrackedThreads, AnInterruptEndsAWaitForIdlenessThatABusyJoinerBlocks) {
  AutoResetEvent interrupt;
  std::atomic<int> idleWaits{0};
  std::atomic<bool> interrupted{false};
  std::thread closer = StartTrackedThread([&] {
    std::thread pacer([&] {
      // The pacer is untracked. Its tracked joiner stays busy in join, so this wait could only end
      // through the interrupt.
      if (WaitUntilTrackedThreadsIdleOr(interrupt)) {
        ++idleWaits;
      } else {
        interrupted = true;
      }
    });
    interrupt.Set();
    pacer.join();
  });
  closer.join();
  EXPECT_TRUE(interrupted);
  EXPECT_EQ(idleWaits, 0);
  EXPECT_FALSE(interrupt.IsSet()) << "the wait took the signal";
  // Once nothing is busy the wait ends by itself.
  EXPECT_TRUE(WaitUntilTrackedThreadsIdleOr(interrupt));
}

TEST(TrackedThreads, ASleeperOnTheVirtualClockIsIdleUntilItsTimeComes) {
  VirtualClock clock;
  std::atomic<int> wakeUps{0};
  std::thread sleeper = StartTrackedThread([&] {
    clock.SleepMs(100);
    SlowWork(wakeUps);
  });
  // The sleeper is blocked on the virtual clock, and that counts as idle.
  WaitUntilTrackedThreadsIdle();
  EXPECT_EQ(clock.Sleepers(), 1);
  clock.AdvanceMs(99);
  // 99 of the 100 ms do not wake it, so the idle wait returns with no wake-up.
  WaitUntilTrackedThreadsIdle();
  EXPECT_EQ(wakeUps, 0);
  clock.AdvanceMs(1);
  // Reaching 100 ms wakes it, and the idle wait now covers its slow reaction.
  WaitUntilTrackedThreadsIdle();
  EXPECT_EQ(wakeUps, 1);
  sleeper.join();
}

}  // namespace
}  // namespace calyra
