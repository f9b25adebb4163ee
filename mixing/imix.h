#pragma once

// IMIX: the emulated ASIO-style device of the DirectX and MMSys Wav paths. It has
// the shape of an ASIO driver (two 16-bit output channels at 44100 Hz) so that the
// Mixer drives it as a host drives a driver, and one operation of its own,
// PrepareBuffer, through which the output driver's feeder thread pulls each block:
// the Mixer's buffer switch renders into the half-buffers, and PrepareBuffer
// interleaves them with the master shift and meters the peaks.
//
// IMIX is a plain class (no base, nothing virtual); the output driver creates it,
// hands it to the Mixer and deletes it after the Mixer.
//
// Threads: createBuffers and disposeBuffers run while the feeder thread is not
// running (before it starts, after it ended); PrepareBuffer belongs to the feeder
// thread alone. Every other operation may be called from any thread at any time:
// the output shift and the level word are atomics, and the rest changes nothing
// the feeder reads.

#include <atomic>
#include <cstdint>
#include <memory>

#include "mixing/asio_types.h"
#include "platform/events.h"

namespace calyra {

inline constexpr double kIMIXSampleRate = 44100.0;
inline constexpr int kIMIXChannels = 2;
// The master attenuation as a right shift: 0 (full level) to 8 (48 dB).
inline constexpr int kMaxOutputShift = 8;
inline constexpr std::uint32_t kIMIXFrameBytes = 4;  // one interleaved 16-bit stereo frame

class IMIX {
 public:
  // `name` is what getDriverName reports (at most 31 characters are kept);
  // `levelSlotCount` is the number of blocks in the output driver's ring;
  // `halfBufferBytes` is the driver's block in bytes (frames × kIMIXFrameBytes),
  // so the block sizes this device reports come out in frames. Without level
  // slots (a count below 1, or no memory) init fails.
  IMIX(const char* name, int levelSlotCount, std::uint32_t halfBufferBytes);
  ~IMIX();
  IMIX(const IMIX&) = delete;
  IMIX& operator=(const IMIX&) = delete;

  // True when the level slots exist; otherwise getErrorMessage says why.
  bool init(void* systemReference);
  // Copy at most kASIODriverNameChars / kASIOErrorMessageChars characters (with
  // the terminator); a null destination is ignored.
  void getDriverName(char* name) const;
  std::int32_t getDriverVersion() const;
  void getErrorMessage(char* text) const;
  // No effect: the output driver's feeder thread does the streaming.
  ASIOError start();
  ASIOError stop();
  // 0 inputs, 2 outputs. Null destinations are skipped.
  ASIOError getChannels(std::int32_t* inputs, std::int32_t* outputs) const;
  // Input 0; output one ring of blocks, since a prepared block is heard about
  // one ring cycle later.
  ASIOError getLatencies(std::int32_t* input, std::int32_t* output) const;
  // Minimum, maximum and preferred are all halfBufferBytes / 4 frames; granularity 0.
  ASIOError getBufferSize(std::int32_t* minimum, std::int32_t* maximum, std::int32_t* preferred,
                          std::int32_t* granularity) const;
  // Only exactly kIMIXSampleRate; anything else is kASIONotPresent.
  ASIOError canSampleRate(double sampleRate) const;
  ASIOError getSampleRate(double* sampleRate) const;
  // Changes nothing: the device runs at kIMIXSampleRate only.
  ASIOError setSampleRate(double sampleRate);
  ASIOError getClockSources(ASIOClockSource* sources, std::int32_t* count);
  ASIOError setClockSource(std::int32_t index);
  ASIOError getSamplePosition(std::int64_t* position, std::int64_t* timeStampNs);
  // Overwrites the whole record with channel info->channelNumber's description
  // (the input flag asked for is ignored). kASIOInvalidParameter for a null
  // record or a channel other than 0 and 1, the record then unchanged.
  ASIOError getChannelInfo(ASIOChannelInfo* info) const;
  // Keeps a copy of the callbacks, allocates the four half-buffers (zeroed) and
  // copies the two channel records, with their half-buffer addresses, over
  // records[0] and records[1]; `count` must be at least 2, and the sizes asked for
  // are not used. kASIONoMemory without a buffer-switch callback, when a block
  // holds no frame, or when memory is short (nothing is then kept);
  // kASIOInvalidParameter for null records or a count below 2.
  ASIOError createBuffers(ASIOBufferInfo* records, std::int32_t count, std::int32_t bufferFrames,
                          const ASIOCallbacks* callbacks);
  // Frees the half-buffers and forgets the callbacks.
  ASIOError disposeBuffers();
  ASIOError controlPanel();
  ASIOError future(std::int32_t selector, void* options);
  // kASIOOk: the host calls it after every buffer switch, and it does nothing.
  ASIOError outputReady();

  // Feeder thread: fills `blockBytes` of `block` with interleaved 16-bit stereo.
  // Runs the host's buffer switch for half 0, writes its samples shifted right by
  // the output shift and meters the peaks after the shift; publishes, as
  // CurrentLevels, the peaks this ring position held one ring cycle ago (the
  // block now being heard when the ring is all that lies between the mixer and
  // the listener) and keeps the new ones in its place; then signals BlockEvent.
  // Frames beyond one half-buffer, and a trailing partial frame, are written as
  // silence; so is the whole block before createBuffers or after
  // disposeBuffers. A `slotIndex` outside the ring leaves the levels as they
  // are: a driver that knows which block is being heard keeps the peaks itself
  // and publishes them with PublishLevels. Returns the block's packed peaks.
  // Allocates nothing and takes no lock of its own (the event's Set aside).
  std::uint32_t PrepareBuffer(void* block, int slotIndex, std::uint32_t blockBytes);
  // Feeder thread: makes `levels` (packed peaks of the block now being heard)
  // the CurrentLevels. BlockEvent is left to the next PrepareBuffer.
  void PublishLevels(std::uint32_t levels);

  // The master attenuation in 6 dB steps; values outside 0 .. kMaxOutputShift
  // are clamped. Read once per block by PrepareBuffer.
  void SetOutputShift(int shift);
  int OutputShift() const;
  // Packed peaks of the block now being heard: left in bits 31..16, right in
  // bits 15..0, each 0 .. 32767. Read after BlockEvent.
  std::uint32_t CurrentLevels() const;
  // Auto-reset, signalled after every prepared block.
  AutoResetEvent* BlockEvent();

 private:
  ASIODriverInfo driverInfo_;
  ASIOChannelInfo channelInfos_[kIMIXChannels];
  ASIOBufferInfo bufferInfos_[kIMIXChannels];
  ASIOCallbacks callbacks_;
  std::atomic<std::uint32_t> currentLevels_{0};
  AutoResetEvent blockEvent_;
  std::atomic<int> outputShift_{0};
  // One packed peak word per block of the driver's ring; feeder thread only.
  std::unique_ptr<std::uint32_t[]> levelSlots_;
  int levelSlotCount_ = 0;
  std::uint32_t halfBufferBytes_ = 0;
  // [channel][half]; the device renders every block into half 0.
  std::unique_ptr<std::int16_t[]> halfBuffers_[kIMIXChannels][2];
};

}  // namespace calyra
