#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "mixing/imix.h"
#include "platform/clock.h"
#include "tests/support/drivers_fixture.h"

namespace calyra::test {

// An IMIX whose n-th prepared block, counted from 1, is NumberedBlock(n)
// (never silent), standing in for the Mixer. At one request it can hold the feeder asleep on a virtual clock, as a
// stalled machine would; asleep there, the feeder counts as idle and the
// device plays on. One at a time: the buffer switch has no context.
class NumberedImix {
 public:
  NumberedImix(std::uint32_t blockFrames, std::uint32_t ringBlocks)
      : blockFrames_(blockFrames), imix_("numbered", static_cast<int>(ringBlocks), blockFrames * 4) {
    current_ = this;
    EXPECT_TRUE(imix_.init(nullptr));
    ASIOBufferInfo records[2] = {{false, 0, {}}, {false, 1, {}}};
    ASIOCallbacks callbacks{};
    callbacks.bufferSwitch = &BufferSwitch;
    EXPECT_EQ(imix_.createBuffers(records, 2, static_cast<std::int32_t>(blockFrames), &callbacks), kASIOOk);
    left_ = static_cast<std::int16_t*>(records[0].buffers[0]);
    right_ = static_cast<std::int16_t*>(records[1].buffers[0]);
  }
  ~NumberedImix() {
    imix_.disposeBuffers();
    current_ = nullptr;
  }
  NumberedImix(const NumberedImix&) = delete;
  NumberedImix& operator=(const NumberedImix&) = delete;

  // Holds the feeder for holdMs while it prepares block `block`.
  void HoldAt(std::uint32_t block, VirtualClock& clock, std::uint32_t holdMs) {
    holdAt_ = block;
    clock_ = &clock;
    holdMs_ = holdMs;
  }

  IMIX* Device() { return &imix_; }
  std::uint32_t Prepared() const { return prepared_.load(std::memory_order_acquire); }

  // The number of the block that starts at `at`, if it holds a whole
  // NumberedBlock of this source.
  std::optional<std::uint32_t> BlockAt(const std::uint8_t* at) const {
    std::int16_t left = 0;
    std::memcpy(&left, at, 2);
    if (left <= 0 || left % 97 != 0) return std::nullopt;
    const auto number = static_cast<std::uint32_t>(left / 97);
    const std::vector<std::uint8_t> block = NumberedBlock(number, blockFrames_);
    if (std::memcmp(block.data(), at, block.size()) != 0) return std::nullopt;
    return number;
  }

 private:
  static void BufferSwitch(std::int32_t /*halfIndex*/, bool /*directProcess*/) {
    NumberedImix& self = *current_;
    const std::uint32_t n = self.prepared_.load(std::memory_order_relaxed);
    for (std::uint32_t frame = 0; frame < self.blockFrames_; ++frame) {
      self.left_[frame] = static_cast<std::int16_t>((n + 1) * 97 + frame);
      self.right_[frame] = static_cast<std::int16_t>(-static_cast<int>((n + 1) * 89 + frame));
    }
    self.prepared_.store(n + 1, std::memory_order_release);
    if (self.clock_ != nullptr && n + 1 == self.holdAt_) self.clock_->SleepMs(self.holdMs_);
  }

  static inline NumberedImix* current_ = nullptr;
  const std::uint32_t blockFrames_;
  IMIX imix_;
  std::int16_t* left_ = nullptr;
  std::int16_t* right_ = nullptr;
  std::atomic<std::uint32_t> prepared_{0};
  VirtualClock* clock_ = nullptr;
  std::uint32_t holdAt_ = 0;
  std::uint32_t holdMs_ = 0;
};

}  // namespace calyra::test
