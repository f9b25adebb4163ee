#pragma once

#include <cstdint>

#include "platform/clock.h"

namespace calyra {

// Times a short piece of work, such as a tone set-up, in whole microseconds.
// One user at a time; the clock must outlive the stopwatch.
class PerfStopwatch {
 public:
  explicit PerfStopwatch(const Clock& clock) : clock_(&clock) {}

  void Start() { start_ = clock_->NowMicros(); }
  void Stop() { stop_ = clock_->NowMicros(); }
  // Clears both readings.
  void Reset() { start_ = stop_ = 0; }
  // Microseconds from Start to Stop, taken on the low 32 bits of the readings so
  // that a wrap of the counter between the two still gives the true difference.
  std::uint32_t ElapsedMicros() const {
    return static_cast<std::uint32_t>(stop_) - static_cast<std::uint32_t>(start_);
  }

 private:
  const Clock* clock_;
  std::uint64_t start_ = 0;
  std::uint64_t stop_ = 0;
};

}  // namespace calyra
