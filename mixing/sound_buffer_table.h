#pragma once

// A mixer's sound buffers and the mixer lock, shared by both mixers: the table
// owns up to kMaxSoundBuffers buffers, packed (no gaps below the count) in
// creation order, and the mixer lock guards the table and every mixing pass.
//
// Lock order: the mixer lock, then buffer locks (the pair routines take them in
// table order). Add, Release, ReleaseAll and Count take the mixer lock
// themselves; ListPlaying and RenderPlayingBuffers run with it held.

#include <array>
#include <memory>
#include <mutex>
#include <span>

#include "mixing/audio_buffer.h"
#include "mixing/device_state.h"

namespace calyra {

// The playing buffers of one block, in table order.
struct PlayingBuffers {
  std::array<AudioBuffer*, kMaxSoundBuffers> buffers{};
  int count = 0;
  bool anyShared = false;  // some listed buffer is summed into the shared pair

  std::span<AudioBuffer* const> List() const {
    return {buffers.data(), static_cast<std::size_t>(count)};
  }
};

class SoundBufferTable {
 public:
  SoundBufferTable() = default;
  ~SoundBufferTable();
  SoundBufferTable(const SoundBufferTable&) = delete;
  SoundBufferTable& operator=(const SoundBufferTable&) = delete;

  int Count() const;
  // Appends `buffer` and returns it; when the table is full (or `buffer` is
  // null) returns null and deletes the buffer.
  AudioBuffer* Add(std::unique_ptr<AudioBuffer> buffer);
  // Deletes `buffer` under the mixer lock, so never during a block that renders
  // it, and closes the gap keeping the order of the rest. False, with nothing
  // changed, for a pointer that is not in the table.
  bool Release(const ASIOAudioBuffer* buffer);
  void ReleaseAll();

  // The block thread holds this around ListPlaying and the rendering.
  std::unique_lock<std::mutex> LockForMixing() const { return std::unique_lock(mixerLock_); }
  // With the mixer lock held: the playing buffers among the first `maxSlots`
  // slots (clamped to 0 .. kMaxSoundBuffers). Allocates nothing.
  PlayingBuffers ListPlaying(int maxSlots) const;

 private:
  mutable std::mutex mixerLock_;
  std::array<std::unique_ptr<AudioBuffer>, kMaxSoundBuffers> slots_;
  int count_ = 0;
};

// With the mixer lock held: renders the listed buffers into `state`'s pairs for
// `halfIndex`, each alone in a pair of its own (AssignOutputPairs) while no buffer
// is summed and there are enough pairs, otherwise with the last pair shared
// (AssignOutputPairsShared). An empty list writes nothing.
void RenderPlayingBuffers(const PlayingBuffers& playing, DeviceState& state, int halfIndex);

}  // namespace calyra
