/*
 * Owns a mixer's sound buffers in packed slots and decides which pair routine renders a block.
 * Add, Release, ReleaseAll and Count lock the mixer lock themselves. ListPlaying and
 * RenderPlayingBuffers expect the caller to hold it, so no buffer is deleted between listing and
 * rendering.
 */
#include "mixing/sound_buffer_table.h"

#include <algorithm>
#include <utility>

#include "mixing/output_pairs.h"

namespace calyra {

SoundBufferTable::~SoundBufferTable() { ReleaseAll(); }

int SoundBufferTable::Count() const {
  std::lock_guard guard(mixerLock_);
  return count_;
}

AudioBuffer* SoundBufferTable::Add(std::unique_ptr<AudioBuffer> buffer) {
  if (!buffer) return nullptr;
  std::lock_guard guard(mixerLock_);
  // When the table is full, the unique_ptr argument is destroyed on return, which deletes the
  // buffer.
  if (count_ == kMaxSoundBuffers) return nullptr;
  slots_[static_cast<std::size_t>(count_)] = std::move(buffer);
  return slots_[static_cast<std::size_t>(count_++)].get();
}

bool SoundBufferTable::Release(const ASIOAudioBuffer* buffer) {
  if (buffer == nullptr) return false;
  std::lock_guard guard(mixerLock_);
  const auto used = slots_.begin() + count_;
  const auto found = std::find_if(slots_.begin(), used, [buffer](const std::unique_ptr<AudioBuffer>& slot) {
    // Compares through the ASIOAudioBuffer base, the pointer type callers hold.
    return static_cast<const ASIOAudioBuffer*>(slot.get()) == buffer;
  });
  if (found == used) return false;
  found->reset();
  // Moves the emptied slot to the end of the used range. For example, A, B, C with B released
  // becomes A, C, empty.
  std::rotate(found, found + 1, used);
  --count_;
  return true;
}

void SoundBufferTable::ReleaseAll() {
  std::lock_guard guard(mixerLock_);
  // Resets every slot, not only those below the count.
  for (auto& slot : slots_) slot.reset();
  count_ = 0;
}

PlayingBuffers SoundBufferTable::ListPlaying(int maxSlots) const {
  PlayingBuffers playing;
  // For example, maxSlots 20 with 5 buffers gives 5, and a negative maxSlots gives 0.
  const int slots = std::min(std::clamp(maxSlots, 0, kMaxSoundBuffers), count_);
  for (int i = 0; i < slots; ++i) {
    AudioBuffer* buffer = slots_[static_cast<std::size_t>(i)].get();
    if (!buffer->IsPlaying()) continue;
    playing.buffers[static_cast<std::size_t>(playing.count++)] = buffer;
    if (buffer->GetOwner() == kOwnerShared) playing.anyShared = true;
  }
  return playing;
}

void RenderPlayingBuffers(const PlayingBuffers& playing, DeviceState& state, int halfIndex) {
  if (playing.count == 0) return;
  // Once any buffer is marked kOwnerShared, the shared routine runs until that buffer gets the
  // last pair alone or stops. A count equal to the pair count still fits one buffer per pair.
  if (!playing.anyShared && playing.count <= state.outputPairCount) {
    AssignOutputPairs(playing.List(), state, halfIndex);
  } else {
    AssignOutputPairsShared(playing.List(), state, halfIndex);
  }
}

}  // namespace calyra
