#pragma once

// Sound buffers: a ring (or one-shot run) of 16-bit PCM that one writer fills
// and the mixer renders block by block, with its own attenuation and fades.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "platform/events.h"

namespace calyra {

class AudioBuffer;
struct DeviceState;

// Describes a sound buffer to create.
struct BufferDescription {
  std::uint32_t bufferBytes = 0;  // storage size; the engine passes four blocks
  std::uint32_t sampleRate = 0;   // rate of the PCM that will be written, Hz
  std::uint32_t channels = 0;     // 1 mono; anything above 1 is interleaved stereo
};

// Lock modes.
inline constexpr std::uint32_t kLockAtOffset = 0;  // a region at an offset; may wrap
// A region that starts at the play position: mode 0 with the play position as
// the offset, so it may wrap but never runs past the play position.
inline constexpr std::uint32_t kLockFromCursor = 1;
inline constexpr std::uint32_t kLockEntireBuffer = 2;  // all storage; rewinds the play position

// Notification modes.
inline constexpr std::uint32_t kNotifyNone = 0;
inline constexpr std::uint32_t kNotifyAtEnd = 1;  // one-shot play reached the end of storage
inline constexpr std::uint32_t kNotifyOnce = 2;   // once, after `value` bytes were consumed
inline constexpr std::uint32_t kNotifyEvery = 3;  // every `value` bytes consumed

// SetNotify results.
inline constexpr std::int32_t kNotifyArmed = 0;
inline constexpr std::int32_t kNotifyNoEvent = -1;
inline constexpr std::int32_t kNotifyBadMode = -2;

// Placement of a buffer on the device's output pairs (GetOwner).
inline constexpr std::int32_t kOwnerNone = -1;     // not placed
inline constexpr std::int32_t kOwnerShared = 100;  // summed into the shared pair

// No attenuation: a stored sample sits in the upper half of a 32-bit output word.
inline constexpr std::int32_t kFullLevelShift = 16;
inline constexpr std::uint32_t kDbPerShift = 6;

// The interface the engine sees. Buffers are created and deleted only by the
// mixers, as AudioBuffer objects, so it is never deleted through this type.
class ASIOAudioBuffer {
 public:
  // The play position in bytes from the start of the storage. False for a null pointer.
  virtual bool GetAudioPosition(std::uint32_t* position) = 0;
  // Storage bytes played since the buffer was made: each rendered block adds
  // what it read, so this counts only blocks the mixer took, unlike the time
  // that passed. False for a null pointer.
  virtual bool GetPlayedBytes(std::uint64_t* bytes) = 0;
  // Offset rounded down to even; false (nothing changes) at or beyond the end.
  virtual bool SetAudioPosition(std::uint32_t offset) = 0;
  // Signals `event` as `mode` says (kNotifyAtEnd, kNotifyOnce, kNotifyEvery).
  // Returns kNotifyArmed, kNotifyNoEvent or kNotifyBadMode (the previous
  // notification then stays). The event stays the caller's; it must outlive the
  // notification (CancelNotify or the buffer's end).
  virtual std::int32_t SetNotify(AutoResetEvent* event, std::uint32_t value,
                                 std::uint32_t mode) = 0;
  virtual void CancelNotify() = 0;
  // A static level in dB; cancels any programmed fade.
  virtual void SetAttenuation(std::uint32_t db) = 0;
  // Hands out storage to write: one region, or two when it wraps at the end.
  // False when the region would contain the play position, when its wrapped part
  // would run past it, or when a needed pointer is missing. Takes nothing that
  // needs Unlock: the writer must keep behind the play position itself.
  virtual bool Lock(std::uint32_t offset, std::uint32_t bytes, void** region1,
                    std::uint32_t* length1, void** region2, std::uint32_t* length2,
                    std::uint32_t mode) = 0;
  virtual void Unlock() = 0;
  // Plays from the current position at the next block. Always true.
  virtual bool Play(bool looping) = 0;
  // Stops without moving the position; a later Play resumes there. Waits for a
  // block being rendered, so that the storage is the writer's once it returns.
  virtual void Stop() = 0;
  virtual bool IsPlaying() = 0;
  // Bytes of one output channel block.
  virtual std::uint32_t GetPrimaryBufSizeBytes() = 0;
  // Frames of one output block.
  virtual std::uint32_t GetPrimaryBufferSampleSize() = 0;
  // A linear-in-dB ramp from the current level to `targetDb` over `durationMs`;
  // a target of 0 while faded fades back in and ends with no attenuation.
  virtual void ProgramFade(std::uint32_t targetDb, std::uint32_t durationMs) = 0;

 protected:
  ASIOAudioBuffer() = default;
  ~ASIOAudioBuffer() = default;
  ASIOAudioBuffer(const ASIOAudioBuffer&) = default;
  ASIOAudioBuffer& operator=(const ASIOAudioBuffer&) = default;
};

// The one sound buffer. Thread use: one writer (Lock, then plain writes behind the
// play position), the mixer's block thread (rendering) and control threads; every
// member may be called from any of them. The writer's samples reach the block
// thread through its next Play or next call that takes the buffer's lock
// (SetNotify, GetAudioPosition, ...), so it writes before re-arming. Rendering
// takes only this buffer's lock and, when a notification fires, the short event
// lock of AutoResetEvent::Set. A mixer that holds its own lock takes buffer locks
// only after it.
class AudioBuffer final : public ASIOAudioBuffer {
 public:
  // `outputRate` is the mixer's rate in whole Hz; `number` is the mixer's running
  // count, not kept. `sixteenBit` is the width of the output channel buffers.
  AudioBuffer(const BufferDescription* description, std::uint32_t blockFrames,
              std::uint32_t outputRate, std::uint16_t number, bool sixteenBit);
  // Waits for a render in progress. The notification event is not touched.
  ~AudioBuffer();
  AudioBuffer(const AudioBuffer&) = delete;
  AudioBuffer& operator=(const AudioBuffer&) = delete;

  bool GetAudioPosition(std::uint32_t* position) override;
  bool GetPlayedBytes(std::uint64_t* bytes) override;
  bool SetAudioPosition(std::uint32_t offset) override;
  std::int32_t SetNotify(AutoResetEvent* event, std::uint32_t value, std::uint32_t mode) override;
  void CancelNotify() override;
  void SetAttenuation(std::uint32_t db) override;
  bool Lock(std::uint32_t offset, std::uint32_t bytes, void** region1, std::uint32_t* length1,
            void** region2, std::uint32_t* length2, std::uint32_t mode) override;
  void Unlock() override;
  bool Play(bool looping) override;
  void Stop() override;
  bool IsPlaying() override;
  std::uint32_t GetPrimaryBufSizeBytes() override;
  std::uint32_t GetPrimaryBufferSampleSize() override;
  void ProgramFade(std::uint32_t targetDb, std::uint32_t durationMs) override;

  // False when the storage could not be made (or the arguments leave nothing to
  // play); the creating mixer deletes such a buffer.
  bool InitSuccess() const;
  std::int32_t GetOwner() const;
  // Evaluates the notification once, as at the end of a rendered block.
  void CheckNotify();

  // Renders the next block into one output pair (left, right), each of
  // blockFrames samples; a buffer stopped since the mixer listed it renders
  // silence and stands still. Audio thread; allocates nothing.
  void ProcessBuffers(std::int16_t* left, std::int16_t* right);
  // 32-bit output: a stored sample s is written as s × 2^shiftBits. Renders
  // nothing when `channelBytes` is shorter than a block.
  void ProcessBuffers(std::int32_t* left, std::int32_t* right, std::uint32_t channelBytes);

 private:
  friend void AssignOutputPairs(std::span<AudioBuffer* const>, DeviceState&, int);
  friend void AssignOutputPairsShared(std::span<AudioBuffer* const>, DeviceState&, int);
  friend void MixSharedPair16Bits(std::span<AudioBuffer* const>, std::int16_t*, std::int16_t*,
                                  std::uint32_t);
  friend void MixSharedPair(std::span<AudioBuffer* const>, std::int32_t*, std::int32_t*,
                            std::uint32_t);
  template <typename Out>
  friend void MixShared(std::span<AudioBuffer* const>, Out*, Out*, std::uint32_t);

  // The steps below run with lock_ held.
  void SetProgrammedAttenuation();
  void PrePass(bool shift);
  void ApplyAttenuation(std::uint32_t bytes);
  void ApplyBitShift(std::uint32_t bytes, std::uint32_t shift);
  template <typename Apply>
  void ForBlockAhead(std::uint32_t bytes, Apply apply);
  void SetStaticLevel(std::uint32_t db);
  template <typename Sink>
  void Fill(Sink sink);
  void CheckNotifyLocked();
  std::uint32_t CursorOffsetLocked() const;

  bool renderedThisBlock_ = false;  // block thread only
  std::atomic<bool> playing_{false};
  std::atomic<bool> looping_{false};
  bool stereo_ = false;
  bool loRes_ = false;
  bool sixteenBit_ = false;
  bool fadeActive_ = false;
  bool fadeSettled_ = false;
  std::int16_t* playCursor_ = nullptr;
  std::int16_t* bufferStart_ = nullptr;
  std::int16_t* bufferEnd_ = nullptr;
  std::atomic<std::int32_t> owner_{kOwnerNone};
  mutable std::mutex lock_;
  std::int32_t shiftBits_ = kFullLevelShift;
  std::int32_t gainActive_ = 0;
  std::uint32_t blockFrames_ = 0;
  std::uint32_t primaryBlockBytes_ = 0;
  std::uint32_t sourceBlockBytes_ = 0;
  std::int32_t fadeStepsLeft_ = 0;
  std::uint32_t fadeTargetDb_ = 0;
  std::uint32_t bufferBytes_ = 0;
  std::uint32_t notifyMode_ = kNotifyNone;
  std::uint32_t notifyCount_ = 0;
  std::uint32_t notifyInterval_ = 0;
  std::uint64_t playedBytes_ = 0;
  AutoResetEvent* notifyEvent_ = nullptr;
  double gain_ = 1.0;
  double fadeStepDb_ = 0.0;
  double fadeCurrentDb_ = 0.0;
  double blockMs_ = 0.0;
  std::unique_ptr<std::int16_t[]> storage_;
};

}  // namespace calyra
