#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace calyra {

inline constexpr int kSlotCount = 8;

// The state of one track slot. Written under the slot's mutex (by the engine and
// by the slot's stream); read without it, so every value is atomic.
enum class SlotState : std::int32_t {
  Free = 0,         // no stream, or the stream has ended and is being deleted
  Loading = 1,      // a song is being opened into the slot
  Ready = 2,        // loaded and primed (or stopped and rewound), not playing
  Starting = 3,     // being started
  Playing = 4,
  Paused = 5,       // paused; its fade-out may still be running
  Ending = 6,       // will not be resumed: decoded to the end, skipped or stopped
  NextStarted = 7,  // the scheduled next song has been signalled; plays on to its end
};

using SlotStates = std::array<std::atomic<SlotState>, kSlotCount>;

// Results of the engine's song operations: a slot, a block, 0, or one of these.
inline constexpr std::int32_t kErrorSlotNotFree = -3;
inline constexpr std::int32_t kErrorInitFailed = -4;
inline constexpr std::int32_t kErrorRestartFailed = -5;
inline constexpr std::int32_t kErrorFileNotOpened = -7;
inline constexpr std::int32_t kErrorRewindFailed = -9;
inline constexpr std::int32_t kErrorNoPath = -14;
inline constexpr std::int32_t kErrorWrongState = -16;
inline constexpr std::int32_t kErrorNotLoaded = -17;
inline constexpr std::int32_t kErrorRefused = -18;
inline constexpr std::int32_t kErrorNotPaused = -25;
inline constexpr std::int32_t kErrorNegativeSeek = -27;
inline constexpr std::int32_t kErrorNoSlot = -29;
inline constexpr std::int32_t kErrorEnding = -32;
inline constexpr std::int32_t kErrorUnreadable = -38;

// A stream's service result: 0, or the hand-over to the slot whose song must
// start now, encoded as (slot << 24) | kHandOverFlag.
inline constexpr std::uint32_t kHandOverFlag = 2;
inline constexpr std::uint32_t kServiceFlagMask = 0xF;
inline constexpr int kHandOverSlotShift = 24;

constexpr std::uint32_t HandOverResult(std::int32_t nextSlot) {
  return (static_cast<std::uint32_t>(nextSlot) << kHandOverSlotShift) | kHandOverFlag;
}
constexpr bool IsHandOver(std::uint32_t result) { return (result & kServiceFlagMask) == kHandOverFlag; }
constexpr std::int32_t HandOverSlot(std::uint32_t result) {
  return static_cast<std::int32_t>(result >> kHandOverSlotShift);
}

}  // namespace calyra
