/*
 * Checks that PerfStopwatch measures whole microseconds between Start and Stop from the clock it
 * is given. It checks that this holds across a wrap of the counter's low 32 bits, and that Reset
 * clears the result.
 */
#include "signals/perf_stopwatch.h"

#include <gtest/gtest.h>

#include "platform/clock.h"

namespace calyra {
namespace {

TEST(PerfStopwatch, MeasuresWholeMicrosecondsBetweenStartAndStop) {
  VirtualClock clock(5'000'000);
  PerfStopwatch stopwatch(clock);
  stopwatch.Start();
  clock.AdvanceMicros(1234);
  stopwatch.Stop();
  EXPECT_EQ(stopwatch.ElapsedMicros(), 1234u);
  stopwatch.Reset();
  EXPECT_EQ(stopwatch.ElapsedMicros(), 0u);
}

TEST(PerfStopwatch, CounterWrapOfTheLow32BitsStillGivesTheDifference) {
  // The clock starts 10 µs below 7 × 2^32, so advancing 30 µs crosses the 32-bit wrap.
  VirtualClock clock((std::uint64_t{7} << 32) - 10);
  PerfStopwatch stopwatch(clock);
  stopwatch.Start();
  clock.AdvanceMicros(30);
  stopwatch.Stop();
  EXPECT_EQ(stopwatch.ElapsedMicros(), 30u);
}

TEST(PerfStopwatch, RunsOnTheSteadyClock) {
  SteadyClock clock;
  PerfStopwatch stopwatch(clock);
  stopwatch.Start();
  clock.SleepMs(2);
  stopwatch.Stop();
  // A real sleep only bounds the result from below.
  EXPECT_GE(stopwatch.ElapsedMicros(), 2000u);
}

}  // namespace
}  // namespace calyra
