#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "drivers/backends/audio_device.h"
#include "drivers/directx/secondary_buffer.h"
#include "platform/clock.h"
#include "platform/events.h"

namespace calyra {

// The secondary buffer over an open output device: a pump thread of the
// layer moves the ring's bytes to the device a period at a time, from the
// write cursor on, and lets the device hold no more than `leadBytes` of them.
// The play cursor follows what the device reports it still holds
// (AudioOutput::DelayFrames), never the pump's own writes, so it moves as the
// device plays: smoothly on a card that reports its position finely, a device
// period at a time on one that does not.
//
// Offline (the output is the render device on a VirtualClock, and `clock` is
// that clock or another virtual one): the pump, a tracked thread, takes each
// period, and moves the cursors, only once every tracked thread is idle, and
// the device advances the clock only after that. A feeder asleep on the clock
// therefore always wakes to the cursors of the period just played, and writes
// what it writes before the pump takes anything more: the same bytes on every
// run.
//
// Locked regions are lent as a copy of the ring, written back at Unlock, so
// the writer never races the pump: what the pump took meanwhile was the old
// content, as a looping device plays the old content of a block written late.
//
// Threads: every call of SecondaryBuffer from any thread; Play and Stop one at
// a time; destruction while no other call runs. The pump allocates nothing
// and takes the buffer's lock twice per period, never across a device call.
class LoopingBuffer final : public SecondaryBuffer {
 public:
  // Takes over `output` and starts the pump, stopped, over a zeroed ring of
  // `ringBytes`. The pump moves `periodBytes` at a time (the output should
  // have been opened with blocks of that many frames); `leadBytes` is at least
  // one period and at most the ring. Null, with the reason in `error`, for
  // sizes that are not whole frames or out of these bounds, or when memory or
  // the thread cannot be had.
  static std::unique_ptr<LoopingBuffer> Create(std::unique_ptr<AudioOutput> output, const Clock& clock,
                                               std::uint32_t ringBytes, std::uint32_t periodBytes,
                                               std::uint32_t leadBytes, std::string& error);
  // Ends the pump and closes the output; returns promptly.
  ~LoopingBuffer() override;
  LoopingBuffer(const LoopingBuffer&) = delete;
  LoopingBuffer& operator=(const LoopingBuffer&) = delete;

  std::uint32_t SizeBytes() const override { return ringBytes_; }
  DsResult GetCurrentPosition(std::uint32_t& playCursor, std::uint32_t& writeCursor) override;
  DsResult GetStatus(std::uint32_t& status) override;
  DsResult Lock(std::uint32_t offset, std::uint32_t bytes, std::uint32_t flags, LockedRegion& region) override;
  DsResult Unlock(const LockedRegion& region) override;
  DsResult SetCurrentPosition(std::uint32_t offset) override;
  DsResult Play() override;
  // Returns once the pump has dropped what the device held.
  DsResult Stop() override;
  std::uint64_t Underruns() const override { return output_->Underruns(); }
  std::string ErrorText() const override { return output_->ErrorText(); }

 private:
  LoopingBuffer(std::unique_ptr<AudioOutput> output, bool offline, std::uint32_t ringBytes, std::uint32_t periodBytes,
                std::uint32_t leadBytes);

  void Pump();
  void AcknowledgeStop();
  // The device holds `heldBytes` of what was taken: the rest has been heard.
  void Heard(std::uint64_t heldBytes);
  void CopyPeriod();

  const std::unique_ptr<AudioOutput> output_;
  const bool offline_;
  const std::uint32_t ringBytes_;
  const std::uint32_t periodBytes_;
  const std::uint32_t leadBytes_;
  std::unique_ptr<std::uint8_t[]> ring_;    // under mutex_
  std::unique_ptr<std::uint8_t[]> lent_;    // the copy a Lock lends
  std::unique_ptr<std::uint8_t[]> period_;  // the pump's own

  std::mutex controlMutex_;   // one Play or Stop at a time
  mutable std::mutex mutex_;  // everything below but the events and the thread
  std::uint32_t playCursor_ = 0;
  std::uint32_t writeCursor_ = 0;
  std::uint32_t takenBytes_ = 0;  // taken from the ring and not heard yet: write - play cursor
  bool playing_ = false;
  bool stopRequested_ = false;
  bool lost_ = false;
  bool closing_ = false;
  bool locked_ = false;
  LockedRegion lockedRegion_;

  AutoResetEvent wake_;     // a Play, a Stop or the end for the pump
  AutoResetEvent stopped_;  // the pump dropped what the device held
  AutoResetEvent exited_;   // the pump is about to end
  std::thread pump_;
};

}  // namespace calyra
