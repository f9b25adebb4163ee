#pragma once

// Internal to mixing/: walking a sound buffer's storage frame by frame, as the
// fill family, the in-place pre-pass and the shared-pair summing all must, so
// that the three agree on wrapping, the end of one-shot storage and half-rate
// doubling. Everything here is inline, allocation-free and branch-free inside
// the per-sample loops; the layout is a compile-time choice.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace calyra::stored_frames {

// The storage of one buffer as the walkers see it. A frame that would straddle
// `end` (possible only with a stereo cursor or size that is not a whole number
// of frames) is never read: one-shot play ends before it, looping play wraps.
struct Storage {
  std::int16_t* start;
  std::int16_t* end;
  bool looping;
};

template <bool kStereo>
inline constexpr std::size_t kSamplesPerFrame = kStereo ? 2 : 1;

template <bool kStereo>
inline std::size_t FramesBefore(const std::int16_t* cursor, const std::int16_t* end) {
  return static_cast<std::size_t>(end - cursor) / kSamplesPerFrame<kStereo>;
}

// Stored frames one output block of `outputFrames` consumes. A half-rate block
// that ends after the first of two repetitions has consumed that frame too.
inline std::uint32_t StoredFramesPerBlock(std::uint32_t outputFrames, bool loRes) {
  return loRes ? outputFrames / 2 + outputFrames % 2 : outputFrames;
}

// Writes 16-bit output, one channel buffer each.
struct Store16 {
  std::int16_t* left;
  std::int16_t* right;
  void Put(std::size_t i, std::int16_t l, std::int16_t r) const {
    left[i] = l;
    right[i] = r;
  }
  void Silence(std::size_t from, std::size_t to) const {
    std::memset(left + from, 0, (to - from) * sizeof(std::int16_t));
    std::memset(right + from, 0, (to - from) * sizeof(std::int16_t));
  }
};

// Writes 32-bit output: the sample times `scale` (2^shiftBits, at most 2^16, so
// the product always fits).
struct Store32 {
  std::int32_t* left;
  std::int32_t* right;
  std::int32_t scale;
  void Put(std::size_t i, std::int16_t l, std::int16_t r) const {
    left[i] = std::int32_t{l} * scale;
    right[i] = std::int32_t{r} * scale;
  }
  void Silence(std::size_t from, std::size_t to) const {
    std::memset(left + from, 0, (to - from) * sizeof(std::int32_t));
    std::memset(right + from, 0, (to - from) * sizeof(std::int32_t));
  }
};

// Adds into 32-bit sums; a source that has run out adds nothing.
struct Accumulate {
  std::int32_t* left;
  std::int32_t* right;
  void Put(std::size_t i, std::int16_t l, std::int16_t r) const {
    left[i] += l;
    right[i] += r;
  }
  void Silence(std::size_t, std::size_t) const {}
};

// Emits `count` output frames at output index `at` from contiguous stored frames.
template <bool kStereo, bool kLoRes, typename Sink>
inline void EmitRun(const Sink& sink, std::size_t at, const std::int16_t* src, std::size_t count) {
  constexpr std::size_t kStep = kSamplesPerFrame<kStereo>;
  constexpr std::size_t kRight = kStereo ? 1 : 0;
  if constexpr (kLoRes) {
    const std::size_t pairs = count / 2;
    for (std::size_t k = 0; k < pairs; ++k) {
      const std::int16_t l = src[k * kStep];
      const std::int16_t r = src[k * kStep + kRight];
      sink.Put(at + 2 * k, l, r);
      sink.Put(at + 2 * k + 1, l, r);
    }
    if (count % 2 != 0) {
      sink.Put(at + count - 1, src[pairs * kStep], src[pairs * kStep + kRight]);
    }
  } else {
    for (std::size_t k = 0; k < count; ++k) {
      sink.Put(at + k, src[k * kStep], src[k * kStep + kRight]);
    }
  }
}

// Produces `outputFrames` output frames from `cursor` and returns the cursor after
// what was read. One-shot storage that runs out yields silence for the rest and
// leaves the cursor at `end`; looping storage continues at `start` and a cursor
// that ends the block at the end is moved back to `start`.
template <bool kStereo, bool kLoRes, typename Sink>
inline std::int16_t* ReadFrames(const Storage& storage, std::int16_t* cursor,
                                std::size_t outputFrames, const Sink& sink) {
  constexpr std::size_t kStep = kSamplesPerFrame<kStereo>;
  const bool canWrap = storage.looping && FramesBefore<kStereo>(storage.start, storage.end) != 0;
  std::size_t done = 0;
  while (done < outputFrames) {
    const std::size_t stored = FramesBefore<kStereo>(cursor, storage.end);
    if (stored == 0) {
      if (canWrap) {
        cursor = storage.start;
        continue;
      }
      sink.Silence(done, outputFrames);
      return storage.looping ? cursor : storage.end;
    }
    const std::size_t available = kLoRes ? stored * 2 : stored;
    const std::size_t count = std::min(available, outputFrames - done);
    EmitRun<kStereo, kLoRes>(sink, done, cursor, count);
    cursor += (kLoRes ? count / 2 + count % 2 : count) * kStep;
    done += count;
  }
  if (canWrap && FramesBefore<kStereo>(cursor, storage.end) == 0) cursor = storage.start;
  return cursor;
}

// Calls `apply(first sample, sample count)` for each contiguous run of the next
// `frames` stored frames, in reading order. Looping storage is visited at most
// once per call, however small it is against the block.
template <bool kStereo, typename Apply>
inline void ForEachRunAhead(const Storage& storage, std::int16_t* cursor, std::size_t frames,
                            Apply apply) {
  constexpr std::size_t kStep = kSamplesPerFrame<kStereo>;
  const std::size_t ringFrames = FramesBefore<kStereo>(storage.start, storage.end);
  if (storage.looping) frames = std::min(frames, ringFrames);
  while (frames > 0) {
    const std::size_t stored = FramesBefore<kStereo>(cursor, storage.end);
    if (stored == 0) {
      if (!storage.looping) return;
      cursor = storage.start;
      continue;
    }
    const std::size_t count = std::min(stored, frames);
    apply(cursor, count * kStep);
    cursor += count * kStep;
    frames -= count;
  }
}

}  // namespace calyra::stored_frames
