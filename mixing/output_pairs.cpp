/*
 * Spreads the playing sound buffers over a device's output pairs for one half of the double
 * buffer. AssignOutputPairs gives each buffer a pair of its own: a buffer keeps its recorded owner
 * pair when that pair is in range and still free, the rest get the lowest free pairs in list
 * order, and unused pairs are zeroed. AssignOutputPairsShared does the same for every pair but the
 * last, then sums all buffers not rendered alone (tracked in renderedThisBlock_) into that last
 * pair through MixShared. The exception is a lone summed buffer, which takes the last pair back.
 * MixShared reads sources through the stored_frames walkers into 32-bit sums, chunk by chunk, and
 * saturates the result.
 */
#include "mixing/output_pairs.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <mutex>

#include "mixing/stored_frames.h"

namespace calyra {
namespace {

// Output frames summed per pass; even, so a half-rate frame's two repetitions
// never fall into different passes.
constexpr std::size_t kSumChunkFrames = 256;

// A negative count becomes 0, and counts above kMaxOutputPairs are capped.
int PairCount(const DeviceState& state) {
  return std::clamp(state.outputPairCount, 0, kMaxOutputPairs);
}

std::uint32_t PairMask(int pairs) {
  // For example, 3 pairs give 0b111. At 32 or more, all bits are set directly, because shifting by
  // the full width is undefined.
  return pairs >= 32 ? ~std::uint32_t{0} : (std::uint32_t{1} << pairs) - 1;
}

int LowestFreePair(std::uint32_t used, std::uint32_t candidates) {
  const std::uint32_t free = candidates & ~used;
  // For example, used 0b0101 with candidates 0b1111 leaves free 0b1010, so the result is pair 1;
  // the result is -1 when nothing is free.
  return free == 0 ? -1 : std::countr_zero(free);
}

std::uint32_t HalfBufferBytes(const DeviceState& state, bool sixteenBit) {
  const auto frames = static_cast<std::uint32_t>(std::max(state.preferredBlockFrames, 0));
  // Two bytes per sample for 16-bit output, four otherwise. For example, 256 frames give 512 or
  // 1024 bytes; a negative block length gives 0.
  return frames * (sixteenBit ? 2 : 4);
}

void RenderInto(AudioBuffer& buffer, const DeviceState& state, int pair, int halfIndex,
                bool sixteenBit) {
  const OutputPair out = state.Pair(pair);
  if (sixteenBit) {
    // The 16-bit overload takes no length, while the 32-bit one is given the half-buffer byte
    // count.
    buffer.ProcessBuffers(static_cast<std::int16_t*>(out.left[halfIndex]),
                          static_cast<std::int16_t*>(out.right[halfIndex]));
  } else {
    buffer.ProcessBuffers(static_cast<std::int32_t*>(out.left[halfIndex]),
                          static_cast<std::int32_t*>(out.right[halfIndex]),
                          HalfBufferBytes(state, false));
  }
}

void ZeroUnusedPairs(const DeviceState& state, std::uint32_t used, std::uint32_t candidates,
                     int halfIndex, bool sixteenBit) {
  const std::uint32_t bytes = HalfBufferBytes(state, sixteenBit);
  // Clearing the lowest set bit each pass visits every unused candidate pair exactly once, lowest
  // first.
  for (std::uint32_t unused = candidates & ~used; unused != 0; unused &= unused - 1) {
    const OutputPair out = state.Pair(std::countr_zero(unused));
    std::memset(out.left[halfIndex], 0, bytes);
    std::memset(out.right[halfIndex], 0, bytes);
  }
}

// A bounded list of buffers without a pair, in list order.
struct Unplaced {
  // Add silently drops buffers beyond capacity.
  std::array<AudioBuffer*, kMaxSoundBuffers> items{};
  std::size_t count = 0;
  void Add(AudioBuffer* buffer) {
    if (count < items.size()) items[count++] = buffer;
  }
};

// Any value other than 0 is treated as half 1.
int ValidHalf(int halfIndex) { return halfIndex == 0 ? 0 : 1; }

// Output sample writers for the summing: the saturated sum as 16-bit, or as the
// upper half of a 32-bit word.
std::int16_t Saturate(std::int32_t sum) {
  return static_cast<std::int16_t>(std::clamp(sum, std::int32_t{-32768}, std::int32_t{32767}));
}
void WriteSum(std::int16_t* out, const std::int32_t* sums, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) out[i] = Saturate(sums[i]);
}
void WriteSum(std::int32_t* out, const std::int32_t* sums, std::size_t count) {
  // Multiplying by 65536 puts the saturated sum in the upper half. For example, a sum of 40000
  // saturates to 32767 and is written as 2147418112.
  for (std::size_t i = 0; i < count; ++i) out[i] = std::int32_t{Saturate(sums[i])} * 65536;
}

using SumReader = std::int16_t* (*)(const stored_frames::Storage&, std::int16_t*, std::size_t,
                                    const stored_frames::Accumulate&);

SumReader ReaderFor(bool stereo, bool loRes) {
  using stored_frames::Accumulate;
  using stored_frames::ReadFrames;
  // Picks one of four ReadFrames instantiations by layout, so the per-sample loop never branches
  // on stereo or half rate.
  if (stereo)
    return loRes ? &ReadFrames<true, true, Accumulate> : &ReadFrames<true, false, Accumulate>;
  return loRes ? &ReadFrames<false, true, Accumulate> : &ReadFrames<false, false, Accumulate>;
}

}  // namespace

void AssignOutputPairs(std::span<AudioBuffer* const> buffers, DeviceState& state, int halfIndex) {
  const int pairs = PairCount(state);
  if (buffers.empty() || pairs == 0) return;
  const int half = ValidHalf(halfIndex);
  // Every buffer uses the first buffer's sample width.
  const bool sixteenBit = buffers.front()->sixteenBit_;
  const std::uint32_t all = PairMask(pairs);
  std::uint32_t used = 0;
  Unplaced unplaced;
  for (AudioBuffer* buffer : buffers) {
    const std::int32_t owner = buffer->GetOwner();
    // If an earlier buffer already took this owner pair in the block, the later one is placed
    // afresh and its owner is overwritten.
    if (owner >= 0 && owner < pairs && (used & (std::uint32_t{1} << owner)) == 0) {
      RenderInto(*buffer, state, owner, half, sixteenBit);
      used |= std::uint32_t{1} << owner;
    } else {
      unplaced.Add(buffer);
    }
  }
  for (std::size_t i = 0; i < unplaced.count; ++i) {
    const int pair = LowestFreePair(used, all);
    // With more buffers than free pairs, the leftovers are not rendered this block and keep their
    // stale owner.
    if (pair < 0) break;
    // Recording the pair lets the next block render this buffer into the same pair.
    unplaced.items[i]->owner_.store(pair, std::memory_order_relaxed);
    RenderInto(*unplaced.items[i], state, pair, half, sixteenBit);
    used |= std::uint32_t{1} << pair;
  }
  ZeroUnusedPairs(state, used, all, half, sixteenBit);
}

void AssignOutputPairsShared(std::span<AudioBuffer* const> buffers, DeviceState& state,
                             int halfIndex) {
  const int pairs = PairCount(state);
  if (buffers.empty() || pairs == 0) return;
  const int half = ValidHalf(halfIndex);
  const bool sixteenBit = buffers.front()->sixteenBit_;
  // For example, 4 pairs make pairs 0 to 2 dedicated and pair 3 shared. With a single pair, the
  // dedicated mask is 0 and every buffer goes to the sum.
  const int shared = pairs - 1;
  const std::uint32_t dedicated = PairMask(shared);
  std::uint32_t used = 0;
  Unplaced unplaced;
  bool sharedOwnedAlone = false;
  int mixedCount = 0;
  AudioBuffer* lastMixed = nullptr;
  std::size_t placed = 0;

  for (AudioBuffer* buffer : buffers) {
    // Clears the previous block's flag, so MixShared skips only buffers rendered alone in this
    // block.
    buffer->renderedThisBlock_ = false;
    const std::int32_t owner = buffer->GetOwner();
    if (owner >= 0 && owner < shared && (used & (std::uint32_t{1} << owner)) == 0) {
      RenderInto(*buffer, state, owner, half, sixteenBit);
      buffer->renderedThisBlock_ = true;
      used |= std::uint32_t{1} << owner;
    } else if (owner == kOwnerShared) {
      ++mixedCount;
      lastMixed = buffer;
    } else if (owner == shared) {
      sharedOwnedAlone = true;
    } else {
      // New, or a pair this device does not have: placed afresh.
      buffer->owner_.store(kOwnerNone, std::memory_order_relaxed);
      unplaced.Add(buffer);
    }
  }

  // When every dedicated pair is taken, unplaced buffers stay kOwnerNone and go to the sum, and no
  // dedicated pair needs zeroing.
  if ((dedicated & ~used) != 0) {
    for (std::size_t i = 0; i < unplaced.count; ++i) {
      const int pair = LowestFreePair(used, dedicated);
      if (pair < 0) break;
      AudioBuffer& buffer = *unplaced.items[i];
      buffer.owner_.store(pair, std::memory_order_relaxed);
      RenderInto(buffer, state, pair, half, sixteenBit);
      buffer.renderedThisBlock_ = true;
      used |= std::uint32_t{1} << pair;
      ++placed;
    }
    ZeroUnusedPairs(state, used, dedicated, half, sixteenBit);
  }

  // If exactly one buffer is summed, no other buffer owns the shared pair, and every newcomer
  // found a dedicated pair, that buffer takes the shared pair and renders alone, skipping the sum.
  if (!sharedOwnedAlone && mixedCount == 1 && placed == unplaced.count) {
    lastMixed->owner_.store(shared, std::memory_order_relaxed);
    RenderInto(*lastMixed, state, shared, half, sixteenBit);
    return;
  }
  const OutputPair out = state.Pair(shared);
  const std::uint32_t bytes = HalfBufferBytes(state, sixteenBit);
  if (sixteenBit) {
    MixSharedPair16Bits(buffers, static_cast<std::int16_t*>(out.left[half]),
                        static_cast<std::int16_t*>(out.right[half]), bytes);
  } else {
    MixSharedPair(buffers, static_cast<std::int32_t*>(out.left[half]),
                  static_cast<std::int32_t*>(out.right[half]), bytes);
  }
}

template <typename Out>
void MixShared(std::span<AudioBuffer* const> buffers, Out* left, Out* right,
               std::uint32_t byteLength) {
  // For example, 1024 bytes of 32-bit output give 256 frames.
  const std::size_t frames = byteLength / sizeof(Out);
  struct Source {
    AudioBuffer* buffer;
    SumReader read;
    stored_frames::Storage storage;
    std::int16_t* cursor;
  };
  // Fixed arrays, so the block thread never allocates.
  std::array<Source, kMaxSummedBuffers> sources{};
  std::array<std::unique_lock<std::mutex>, kMaxSummedBuffers> locks;
  std::size_t count = 0;

  // Only the first kMaxSummedBuffers list entries count, skipped ones included, so buffers further
  // down the list are not read and their cursors stand still.
  const std::size_t considered = std::min<std::size_t>(buffers.size(), kMaxSummedBuffers);
  for (std::size_t i = 0; i < considered; ++i) {
    AudioBuffer* buffer = buffers[i];
    if (buffer->renderedThisBlock_) continue;
    // Locks are taken in list order, which is table order, and are held until the cursors are
    // written back.
    locks[count] = std::unique_lock(buffer->lock_);
    // Stopped since it was listed: its storage is the writer's again.
    if (!buffer->playing_.load(std::memory_order_relaxed)) {
      locks[count].unlock();
      continue;
    }
    std::int32_t unplaced = kOwnerNone;
    // Only kOwnerNone becomes kOwnerShared; any other owner value is left unchanged.
    buffer->owner_.compare_exchange_strong(unplaced, kOwnerShared, std::memory_order_relaxed);
    buffer->SetProgrammedAttenuation();
    // The shift is applied to the stored samples for 32-bit output too: in the
    // shared pair attenuation always works at 16-bit precision.
    buffer->PrePass(true);
    sources[count] = Source{buffer,
                            ReaderFor(buffer->stereo_, buffer->loRes_),
                            {buffer->bufferStart_, buffer->bufferEnd_,
                             buffer->looping_.load(std::memory_order_relaxed)},
                            buffer->playCursor_};
    ++count;
  }

  // With no source left, the shared pair is written as silence.
  if (count == 0) {
    std::memset(left, 0, frames * sizeof(Out));
    std::memset(right, 0, frames * sizeof(Out));
    return;
  }

  std::array<std::int32_t, kSumChunkFrames> sumLeft;
  std::array<std::int32_t, kSumChunkFrames> sumRight;
  // Sums stay on the stack, 256 frames at a time, and each source's cursor carries over from chunk
  // to chunk.
  for (std::size_t done = 0; done < frames; done += kSumChunkFrames) {
    const std::size_t chunk = std::min(kSumChunkFrames, frames - done);
    std::fill_n(sumLeft.begin(), chunk, 0);
    std::fill_n(sumRight.begin(), chunk, 0);
    const stored_frames::Accumulate sink{sumLeft.data(), sumRight.data()};
    for (std::size_t j = 0; j < count; ++j) {
      Source& source = sources[j];
      // A one-shot source that has run out adds nothing for the rest of the block.
      source.cursor = source.read(source.storage, source.cursor, chunk, sink);
    }
    WriteSum(left + done, sumLeft.data(), chunk);
    WriteSum(right + done, sumRight.data(), chunk);
  }

  for (std::size_t j = 0; j < count; ++j) {
    AudioBuffer& buffer = *sources[j].buffer;
    // The cursor is written back under the buffer's lock, before its notifications are checked.
    buffer.playCursor_ = sources[j].cursor;
    buffer.CheckNotifyLocked();
    locks[j].unlock();
  }
}

void MixSharedPair16Bits(std::span<AudioBuffer* const> buffers, std::int16_t* left,
                         std::int16_t* right, std::uint32_t byteLength) {
  MixShared(buffers, left, right, byteLength);
}

void MixSharedPair(std::span<AudioBuffer* const> buffers, std::int32_t* left, std::int32_t* right,
                   std::uint32_t byteLength) {
  MixShared(buffers, left, right, byteLength);
}

}  // namespace calyra
