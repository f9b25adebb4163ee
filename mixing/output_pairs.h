#pragma once

// Distributing the playing sound buffers over a device's output pairs, once per
// buffer switch, and summing those without a pair of their own into the last
// (shared) pair.
//
// Every routine runs on the mixer's block thread with the mixer's lock held. The
// list holds the playing buffers in the order of the mixer's table (at most
// kMaxSoundBuffers); all of them render into output of the same sample width,
// taken from the first. A buffer keeps its pair from block to block (GetOwner).
// Rendering takes one buffer lock at a time; summing takes the locks of every
// summed buffer in list order and holds them for the block.
//
// The caller runs AssignOutputPairs when no listed buffer has kOwnerShared and
// the list is no longer than the pair count, otherwise AssignOutputPairsShared;
// with nothing playing it zeroes the half-buffers itself (an empty list is
// ignored here). The device's half-buffer addresses for `halfIndex` must exist
// for every pair and hold preferredBlockFrames samples, and every buffer must
// have been created with preferredBlockFrames as its block length.

#include <cstdint>
#include <span>

#include "mixing/audio_buffer.h"
#include "mixing/device_state.h"

namespace calyra {

// At most this many buffers are summed per block; later ones stand still.
inline constexpr int kMaxSummedBuffers = 8;

// Every buffer renders alone: into its pair, or into the lowest free one. Pairs
// left over are zeroed.
void AssignOutputPairs(std::span<AudioBuffer* const> buffers, DeviceState& state, int halfIndex);

// Pairs 0 .. P-2 are dedicated as above; the rest is summed into pair P-1. When
// the last buffer of the sum is alone there and every newcomer got a pair, it
// takes pair P-1 back for itself.
void AssignOutputPairsShared(std::span<AudioBuffer* const> buffers, DeviceState& state,
                             int halfIndex);

// Sums the first kMaxSummedBuffers listed buffers (skipping those rendered alone
// in this block) with 16-bit saturation and no scaling. `byteLength` is one
// half-buffer. A new buffer (kOwnerNone) is marked kOwnerShared.
void MixSharedPair16Bits(std::span<AudioBuffer* const> buffers, std::int16_t* left,
                         std::int16_t* right, std::uint32_t byteLength);
// The same with 32-bit output: the saturated 16-bit sum shifted left by 16.
void MixSharedPair(std::span<AudioBuffer* const> buffers, std::int32_t* left, std::int32_t* right,
                   std::uint32_t byteLength);

}  // namespace calyra
