#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "drivers/directx/secondary_buffer.h"
#include "mixing/imix.h"
#include "platform/clock.h"
#include "platform/events.h"

namespace calyra {

// Blocks in the DirectX driver's looping buffer: a block is refilled just after
// the play cursor has left it and heard one ring later.
inline constexpr std::uint32_t kDirectSoundRingBlocks = 8;

// The DirectX driver's stream: a looping secondary buffer of eight blocks and
// a feeder thread that follows its play cursor and refills each block, through
// IMIX::PrepareBuffer, once the cursor has left it. The feeder polls: it
// sleeps half the time until the next block is due (at least 1 ms) on the
// driver's clock. When it has fallen behind it skips a block (the device
// plays that block's old content again) or, after a stall of seven block
// durations or a cursor seven blocks on, resynchronises: it fills the whole
// blocks between the write cursor and the play cursor at once. It never
// writes between the play and the write cursor.
//
// Lifecycle, on the thread that opens and closes the driver: construct,
// SetBuffer, Clear, SetSource, Start, Stop, destroy. Each step fails, or does
// nothing, when the one before it did not succeed; destruction is safe in
// every state and returns promptly, also while the feeder sleeps on a clock
// that stands still.
//
// The feeder is a tracked thread (offline rendering waits for it; asleep on a
// VirtualClock it counts as idle) at high priority. It is the only caller of
// the source's PrepareBuffer and of the buffer's Lock, and allocates nothing.
// A failed buffer call ends it after stopping the buffer: the output then
// stays silent until the stream is destroyed.
class DirectSoundStream {
 public:
  // The feeder sleeps on `clock`, which must outlive the stream.
  explicit DirectSoundStream(Clock& clock);
  // Clears the running flag and wakes the feeder, stops the buffer, waits for
  // the feeder to end, then releases the buffer.
  ~DirectSoundStream();
  DirectSoundStream(const DirectSoundStream&) = delete;
  DirectSoundStream& operator=(const DirectSoundStream&) = delete;

  // Takes the buffer to stream into: eight blocks of whole frames. False when
  // its size is not that or the stream has one already (it is then dropped).
  bool SetBuffer(std::unique_ptr<SecondaryBuffer> buffer);
  // Fills the whole buffer with silence. False when it cannot be locked.
  bool Clear();
  // The IMIX that fills the blocks; not owned, and it must outlive the feeder
  // (the stream's destruction ends the feeder).
  void SetSource(IMIX* source) { source_ = source; }
  // Starts the feeder, then plays the buffer looping from its start. False
  // without a buffer or a source, when started before, or when the thread
  // cannot be made or the buffer does not play.
  bool Start();
  // Stops the buffer; the feeder ends at destruction.
  void Stop();

  std::uint32_t RingBytes() const { return ringBytes_; }
  std::uint32_t BlockBytes() const { return blockBytes_; }
  // Whole milliseconds, rounded down, as the feeder counts them.
  std::uint32_t BlockMs() const { return blockMs_; }
  std::uint32_t SevenBlockMs() const { return sevenBlockMs_; }

  // Diagnostics, from any thread: blocks skipped and resynchronisations so
  // far; whether the feeder ended on a failed buffer call; the device's
  // underruns and failure (0 and empty without a buffer).
  std::uint64_t BlocksSkipped() const { return blocksSkipped_.load(std::memory_order_relaxed); }
  std::uint64_t Resyncs() const { return resyncs_.load(std::memory_order_relaxed); }
  bool FeederFailed() const { return feederFailed_.load(std::memory_order_acquire); }
  std::uint64_t Underruns() const;
  std::string ErrorText() const;
  // From any thread: in frames since the stream started, where the block last
  // prepared ends on the output, and how far the play cursor has come.
  void GetOutputPosition(std::uint64_t& mixedFrames, std::uint64_t& heardFrames) const;

 private:
  // What one reading of the cursors gave, and when.
  struct Reading {
    std::uint32_t play = 0;
    std::uint32_t write = 0;
    std::uint32_t timeMs = 0;
  };

  void Feed();
  bool WaitForFirstBlock(Reading& now);
  // False once the running flag is cleared.
  bool Sleep(std::uint32_t durationMs);
  bool Read(Reading& now);
  std::uint32_t RemainderSleepMs(std::uint32_t played) const;
  bool IsClearOfDevice(std::uint32_t offset, const Reading& now) const;
  bool Fill(const Reading& now, std::uint32_t& writePosition, std::uint32_t& played);
  // Prepares the block at ring offset `offset`, which the play cursor, at
  // now.play, reaches before it wraps.
  void Prepare(std::uint8_t* at, std::uint32_t offset, const Reading& now);
  bool Resynchronise(Reading& now, std::uint32_t& writePosition);
  void FillLockedBlocks(const Reading& now, const LockedRegion& region);
  void Fail();

  Clock& clock_;
  std::unique_ptr<SecondaryBuffer> buffer_;
  IMIX* source_ = nullptr;
  std::thread feeder_;
  AutoResetEvent wake_;  // ends the feeder's sleep when running is cleared
  std::uint32_t ringBytes_ = 0;
  std::uint32_t blockBytes_ = 0;
  std::uint32_t blockMs_ = 0;
  std::uint32_t sevenBlockMs_ = 0;
  std::atomic<std::uint64_t> heardBytes_{0};  // the feeder's to write
  std::atomic<std::uint64_t> mixedBytes_{0};  // the feeder's to write
  std::atomic<std::uint64_t> blocksSkipped_{0};
  std::atomic<std::uint64_t> resyncs_{0};
  std::atomic<bool> feederFailed_{false};
  std::atomic<bool> running_{false};
};

}  // namespace calyra
