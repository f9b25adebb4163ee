#include "mixing/audio_buffer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "mixing/stored_frames.h"

namespace calyra {
namespace {

// Beyond 16 shifts a 32-bit output word would need a negative shift, so deeper
// multiples of 6 dB are applied by multiplication like any other level.
constexpr std::uint32_t kMaxShiftDb = kDbPerShift * static_cast<std::uint32_t>(kFullLevelShift);

double GainForDb(double db) { return std::pow(10.0, -std::max(db, 0.0) / 20.0); }

std::uint32_t EvenBytes(std::uint32_t bytes) { return bytes & ~std::uint32_t{1}; }

}  // namespace

AudioBuffer::AudioBuffer(const BufferDescription* description, std::uint32_t blockFrames,
                         std::uint32_t outputRate, [[maybe_unused]] std::uint16_t number,
                         bool sixteenBit)
    : sixteenBit_(sixteenBit),
      blockFrames_(blockFrames),
      primaryBlockBytes_(blockFrames * (sixteenBit ? 2 : 4)) {
  if (description == nullptr || blockFrames == 0 || outputRate == 0) return;
  blockMs_ = static_cast<double>(blockFrames) * 1000.0 / static_cast<double>(outputRate);
  bufferBytes_ = description->bufferBytes;
  stereo_ = description->channels > 1;
  loRes_ = outputRate / 2 >= description->sampleRate;

  const std::uint32_t playableBytes = EvenBytes(bufferBytes_);
  if (playableBytes == 0) return;
  // Lock hands out bufferBytes as the description gave it, so an odd size gets
  // one more sample of room than is played.
  const std::size_t samples = (static_cast<std::size_t>(bufferBytes_) + 1) / 2;
  storage_.reset(new (std::nothrow) std::int16_t[samples]());  // silence until written
  if (!storage_) return;
  bufferStart_ = storage_.get();
  playCursor_ = bufferStart_;
  bufferEnd_ = bufferStart_ + playableBytes / 2;
  const std::uint32_t frameBytes = stereo_ ? 4 : 2;
  sourceBlockBytes_ = stored_frames::StoredFramesPerBlock(blockFrames_, loRes_) * frameBytes;
}

AudioBuffer::~AudioBuffer() { std::lock_guard wait(lock_); }

// The storage start never changes after construction; the cursor is the renderer's.
bool AudioBuffer::InitSuccess() const { return bufferStart_ != nullptr; }

std::int32_t AudioBuffer::GetOwner() const { return owner_.load(std::memory_order_relaxed); }

std::uint32_t AudioBuffer::CursorOffsetLocked() const {
  return static_cast<std::uint32_t>(playCursor_ - bufferStart_) * 2;
}

bool AudioBuffer::GetAudioPosition(std::uint32_t* position) {
  if (position == nullptr) return false;
  std::lock_guard guard(lock_);
  *position = CursorOffsetLocked();
  return true;
}

bool AudioBuffer::GetPlayedBytes(std::uint64_t* bytes) {
  if (bytes == nullptr) return false;
  std::lock_guard guard(lock_);
  *bytes = playedBytes_;
  return true;
}

bool AudioBuffer::SetAudioPosition(std::uint32_t offset) {
  if (!InitSuccess()) return false;
  const std::uint32_t target = EvenBytes(offset);
  if (offset != 0 && target >= EvenBytes(bufferBytes_)) return false;
  std::lock_guard guard(lock_);
  playCursor_ = bufferStart_ + target / 2;
  return true;
}

std::int32_t AudioBuffer::SetNotify(AutoResetEvent* event, std::uint32_t value,
                                    std::uint32_t mode) {
  if (event == nullptr) return kNotifyNoEvent;
  if (mode != kNotifyAtEnd && mode != kNotifyOnce && mode != kNotifyEvery) return kNotifyBadMode;
  // Under the lock: a render that fires and disarms the previous notification
  // must not overwrite this one.
  std::lock_guard guard(lock_);
  notifyEvent_ = event;
  notifyInterval_ = value;
  notifyCount_ = 0;
  notifyMode_ = mode;
  return kNotifyArmed;
}

void AudioBuffer::CancelNotify() {
  std::lock_guard guard(lock_);
  notifyMode_ = kNotifyNone;
}

void AudioBuffer::CheckNotify() {
  std::lock_guard guard(lock_);
  CheckNotifyLocked();
}

void AudioBuffer::CheckNotifyLocked() {
  switch (notifyMode_) {
    case kNotifyAtEnd:
      if (playCursor_ >= bufferEnd_) {
        notifyMode_ = kNotifyNone;
        notifyEvent_->Set();
      }
      break;
    case kNotifyOnce:
      notifyCount_ += sourceBlockBytes_;
      if (notifyCount_ >= notifyInterval_) {
        notifyMode_ = kNotifyNone;
        notifyEvent_->Set();
      }
      break;
    case kNotifyEvery:
      notifyCount_ += sourceBlockBytes_;
      if (notifyCount_ >= notifyInterval_) {
        notifyCount_ -= notifyInterval_;
        notifyEvent_->Set();
      }
      break;
    default:
      break;
  }
}

bool AudioBuffer::Lock(std::uint32_t offset, std::uint32_t bytes, void** region1,
                       std::uint32_t* length1, void** region2, std::uint32_t* length2,
                       std::uint32_t mode) {
  if (region1 == nullptr) return false;
  *region1 = nullptr;
  if (length1 == nullptr) return false;
  *length1 = 0;
  if (region2 != nullptr) {
    *region2 = nullptr;
    if (length2 != nullptr) *length2 = 0;
  }
  if (!InitSuccess()) return false;

  // Only to read or move the play position consistently; nothing stays locked.
  std::lock_guard guard(lock_);
  if (mode == kLockEntireBuffer) {
    playCursor_ = bufferStart_;
    *region1 = bufferStart_;
    *length1 = bufferBytes_;
    return true;
  }
  if (mode == kLockFromCursor) {
    offset = CursorOffsetLocked();
  } else if (mode != kLockAtOffset) {
    return false;
  }
  // Offsets are compared rather than addresses, so nothing points outside the storage.
  const std::uint64_t start = EvenBytes(offset);
  if (start > bufferBytes_) return false;
  const std::uint64_t cursor = CursorOffsetLocked();
  if (cursor > start && cursor < start + EvenBytes(bytes)) return false;
  auto* base = reinterpret_cast<std::uint8_t*>(bufferStart_);
  *region1 = base + start;
  const std::uint32_t tail = bufferBytes_ - static_cast<std::uint32_t>(start);
  if (bytes <= tail) {
    *length1 = bytes;
    return true;
  }
  *length1 = tail;
  const std::uint32_t remainder = bytes - tail;
  if (region2 == nullptr || length2 == nullptr) return false;
  if (EvenBytes(remainder) > cursor) return false;
  *region2 = bufferStart_;
  *length2 = remainder;
  return true;
}

void AudioBuffer::Unlock() {}

bool AudioBuffer::Play(bool looping) {
  looping_.store(looping, std::memory_order_relaxed);
  // A Stop that raced with the block being placed may have left a stale pair; a
  // stopped buffer always starts unplaced.
  if (!playing_.load(std::memory_order_relaxed))
    owner_.store(kOwnerNone, std::memory_order_relaxed);
  // Release: what the writer stored before Play is visible to the block thread
  // that finds the buffer playing.
  playing_.store(true, std::memory_order_release);
  return true;
}

void AudioBuffer::Stop() {
  // Under the lock, so that a block being rendered ends first and no block the
  // mixer listed before the Stop reads or attenuates the storage afterwards: the
  // writer may rewrite all of it once Stop returns.
  std::lock_guard guard(lock_);
  playing_.store(false, std::memory_order_relaxed);
  owner_.store(kOwnerNone, std::memory_order_relaxed);
}

bool AudioBuffer::IsPlaying() { return playing_.load(std::memory_order_acquire); }

std::uint32_t AudioBuffer::GetPrimaryBufSizeBytes() { return primaryBlockBytes_; }

std::uint32_t AudioBuffer::GetPrimaryBufferSampleSize() { return blockFrames_; }

void AudioBuffer::SetStaticLevel(std::uint32_t db) {
  if (db % kDbPerShift == 0 && db <= kMaxShiftDb) {
    gainActive_ = 0;
    shiftBits_ = kFullLevelShift - static_cast<std::int32_t>(db / kDbPerShift);
  } else {
    shiftBits_ = kFullLevelShift;
    gainActive_ = static_cast<std::int32_t>(
        std::min<std::uint32_t>(db, std::numeric_limits<std::int32_t>::max()));
    gain_ = GainForDb(db);
  }
}

void AudioBuffer::SetAttenuation(std::uint32_t db) {
  std::lock_guard guard(lock_);
  fadeActive_ = false;
  fadeSettled_ = false;
  SetStaticLevel(db);
}

void AudioBuffer::ProgramFade(std::uint32_t targetDb, std::uint32_t durationMs) {
  // The whole update under the lock, so a render never sees half of it.
  std::lock_guard guard(lock_);
  double span = 0.0;
  bool downward = false;
  if (fadeActive_ && targetDb == 0) {
    span = fadeSettled_ ? static_cast<double>(fadeTargetDb_) : std::floor(fadeCurrentDb_);
    downward = true;
  } else {
    fadeCurrentDb_ = 0.0;
    span = targetDb;
  }
  const double steps = blockMs_ > 0.0 ? std::floor(durationMs / blockMs_) : 0.0;
  fadeStepsLeft_ = static_cast<std::int32_t>(
      std::min(steps, static_cast<double>(std::numeric_limits<std::int32_t>::max())));
  fadeTargetDb_ = targetDb;
  fadeStepDb_ = fadeStepsLeft_ > 0 ? (downward ? -span : span) / fadeStepsLeft_ : 0.0;
  fadeActive_ = true;
  fadeSettled_ = false;
}

void AudioBuffer::SetProgrammedAttenuation() {
  if (!fadeActive_ || fadeSettled_) return;
  if (fadeStepsLeft_ == 1) {
    fadeStepsLeft_ = 0;
    if (fadeTargetDb_ == 0) {
      gainActive_ = 0;
      fadeActive_ = false;
      fadeSettled_ = false;
      shiftBits_ = kFullLevelShift;
      return;
    }
  }
  if (fadeStepsLeft_ == 0) {
    fadeCurrentDb_ = fadeTargetDb_;
    SetStaticLevel(fadeTargetDb_);
    fadeSettled_ = true;
    return;
  }
  fadeCurrentDb_ += fadeStepDb_;
  shiftBits_ = kFullLevelShift;
  gainActive_ = 1;
  gain_ = GainForDb(fadeCurrentDb_);
  --fadeStepsLeft_;
}

// The pre-pass visits exactly the stored frames the next block will read.
template <typename Apply>
void AudioBuffer::ForBlockAhead(std::uint32_t bytes, Apply apply) {
  const stored_frames::Storage storage{bufferStart_, bufferEnd_,
                                       looping_.load(std::memory_order_relaxed)};
  if (stereo_) {
    stored_frames::ForEachRunAhead<true>(storage, playCursor_, bytes / 4, apply);
  } else {
    stored_frames::ForEachRunAhead<false>(storage, playCursor_, bytes / 2, apply);
  }
}

void AudioBuffer::ApplyAttenuation(std::uint32_t bytes) {
  const double gain = gain_;
  ForBlockAhead(bytes, [gain](std::int16_t* samples, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      samples[i] = static_cast<std::int16_t>(static_cast<std::int32_t>(samples[i] * gain));
    }
  });
}

// One routine serves mono and stereo: an arithmetic shift treats every sample
// alike, so only the frame size (for wrapping) differs.
void AudioBuffer::ApplyBitShift(std::uint32_t bytes, std::uint32_t shift) {
  ForBlockAhead(bytes, [shift](std::int16_t* samples, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      samples[i] = static_cast<std::int16_t>(samples[i] >> shift);
    }
  });
}

void AudioBuffer::PrePass(bool shift) {
  if (gainActive_ != 0) {
    ApplyAttenuation(sourceBlockBytes_);
  } else if (shift && shiftBits_ != kFullLevelShift) {
    ApplyBitShift(sourceBlockBytes_, static_cast<std::uint32_t>(kFullLevelShift - shiftBits_));
  }
}

// The whole fill family in one: looping picks circular or one-shot reading, the
// sink picks 16- or 32-bit output, and the layout is fixed at compile time.
template <typename Sink>
void AudioBuffer::Fill(Sink sink) {
  using stored_frames::ReadFrames;
  const stored_frames::Storage storage{bufferStart_, bufferEnd_,
                                       looping_.load(std::memory_order_relaxed)};
  const std::size_t frames = blockFrames_;
  // The same measure as the notification counts.
  playedBytes_ += sourceBlockBytes_;
  if (stereo_) {
    playCursor_ = loRes_ ? ReadFrames<true, true>(storage, playCursor_, frames, sink)
                         : ReadFrames<true, false>(storage, playCursor_, frames, sink);
  } else {
    playCursor_ = loRes_ ? ReadFrames<false, true>(storage, playCursor_, frames, sink)
                         : ReadFrames<false, false>(storage, playCursor_, frames, sink);
  }
}

void AudioBuffer::ProcessBuffers(std::int16_t* left, std::int16_t* right) {
  if (!InitSuccess()) {
    stored_frames::Store16{left, right}.Silence(0, blockFrames_);
    return;
  }
  std::lock_guard guard(lock_);
  if (!playing_.load(std::memory_order_relaxed)) {
    stored_frames::Store16{left, right}.Silence(0, blockFrames_);
    return;
  }
  SetProgrammedAttenuation();
  PrePass(true);
  Fill(stored_frames::Store16{left, right});
  CheckNotifyLocked();
}

void AudioBuffer::ProcessBuffers(std::int32_t* left, std::int32_t* right,
                                 std::uint32_t channelBytes) {
  if (!InitSuccess() || channelBytes / 4 < blockFrames_) return;
  std::lock_guard guard(lock_);
  if (!playing_.load(std::memory_order_relaxed)) {
    std::fill_n(left, blockFrames_, 0);
    std::fill_n(right, blockFrames_, 0);
    return;
  }
  SetProgrammedAttenuation();
  PrePass(false);
  Fill(stored_frames::Store32{left, right, std::int32_t{1} << shiftBits_});
  CheckNotifyLocked();
}

}  // namespace calyra
