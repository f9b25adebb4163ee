/*
 * Checks two clocks: a virtual one that moves only when advanced, whose 32-bit millisecond reading
 * wraps and whose sleepers wake only on an advance, and a steady one measured against real
 * sleeping.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace calyra {
namespace {

TEST(VirtualClock, MovesOnlyWhenAdvancedAndWrapsMillisecondsAt32Bits) {
  // The start is 1.5 ms short of 2^32 ms, so NowMs truncates to 0xFFFFFFFE. Two more milliseconds
  // pass 2^32 by 0.5 ms and wrap to 0. Then 999 µs more take the microsecond part from 500 to
  // 1499, which leaves 499.
  VirtualClock clock((std::uint64_t{1} << 32) * 1000 - 1500);
  EXPECT_EQ(clock.NowMs(), 0xFFFFFFFEu);
  clock.AdvanceMs(2);
  EXPECT_EQ(clock.NowMs(), 0u);
  clock.AdvanceMicros(999);
  EXPECT_EQ(clock.NowMicros() % 1000, 499u);
}

TEST(VirtualClock, SleeperWakesOnlyOnceItsTimeHasBeenReached) {
  VirtualClock clock;
  std::atomic<bool> awake{false};
  std::thread sleeper([&] {
    clock.SleepMs(100);
    awake = true;
  });
  while (clock.Sleepers() == 0) std::this_thread::yield();
  clock.AdvanceMs(99);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(awake);
  clock.AdvanceMs(1);
  sleeper.join();
  EXPECT_TRUE(awake);
}

TEST(SteadyClock, NeverRunsBackwardsAndSleepsAtLeastTheDuration) {
  SteadyClock clock;
  const auto before = clock.NowMicros();
  clock.SleepMs(5);
  EXPECT_GE(clock.NowMicros() - before, 5000u);
}

}  // namespace
}  // namespace calyra
