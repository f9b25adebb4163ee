/*
 * Emulates a looping secondary buffer over an AudioOutput. Callers lock and unlock regions of the
 * ring under mutex_, while a pump thread copies one period at a time from the write cursor into
 * the output, keeping at most leadBytes written but not yet heard. The play cursor is derived from
 * how much the device still holds, so it moves only as the device reports. Play wakes the pump.
 * Stop interrupts the output and waits until the pump has acknowledged and rewound the write
 * cursor to the play cursor. Offline, the pump waits for the tracked threads to be idle before
 * each step.
 */
#include "drivers/directx/looping_buffer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <span>
#include <system_error>

#include "platform/threads.h"

namespace calyra {
namespace {

constexpr std::uint32_t kBytesPerSecond = kOutputFrameRate * kOutputFrameBytes;

// Rejects zero as well as partial frames.
bool WholeFrames(std::uint32_t bytes) { return bytes > 0 && bytes % kOutputFrameBytes == 0; }

}  // namespace

std::unique_ptr<LoopingBuffer> LoopingBuffer::Create(std::unique_ptr<AudioOutput> output, const Clock& clock,
                                                     std::uint32_t ringBytes, std::uint32_t periodBytes,
                                                     std::uint32_t leadBytes, std::string& error) {
  if (!output) {
    error = "no output device";
    return nullptr;
  }
  // A ring of 8000, a period of 500 and a lead of 1000 pass; a period of 1500 fails, being over
  // the lead.
  if (!WholeFrames(ringBytes) || !WholeFrames(periodBytes) || periodBytes > leadBytes || leadBytes > ringBytes) {
    error = "a looping buffer needs a ring, a period and a lead of whole frames, period <= lead <= ring";
    return nullptr;
  }
  // A VirtualClock marks offline rendering, where the pump paces itself on idle tracked threads
  // instead of on time.
  const bool offline = dynamic_cast<const VirtualClock*>(&clock) != nullptr;
  std::unique_ptr<LoopingBuffer> buffer(
      new (std::nothrow) LoopingBuffer(std::move(output), offline, ringBytes, periodBytes, leadBytes));
  if (buffer) {
    // The () zero-fills the ring, so anything never written plays as silence. Lock fills lent_
    // before lending it, and CopyPeriod fills period_ before it is written.
    buffer->ring_.reset(new (std::nothrow) std::uint8_t[ringBytes]());
    buffer->lent_.reset(new (std::nothrow) std::uint8_t[ringBytes]);
    buffer->period_.reset(new (std::nothrow) std::uint8_t[periodBytes]);
  }
  if (!buffer || !buffer->ring_ || !buffer->lent_ || !buffer->period_) {
    error = "out of memory for a looping buffer of " + std::to_string(ringBytes) + " bytes";
    return nullptr;
  }
  try {
    // The pump holds a raw pointer; the destructor waits for exited_ and joins before any member
    // is released.
    buffer->pump_ = StartTrackedThread([raw = buffer.get()] { raw->Pump(); });
  } catch (const std::system_error& failure) {
    error = failure.what();
    buffer->exited_.Set();  // no pump to wait for
    return nullptr;
  }
  return buffer;
}

LoopingBuffer::LoopingBuffer(std::unique_ptr<AudioOutput> output, bool offline, std::uint32_t ringBytes,
                             std::uint32_t periodBytes, std::uint32_t leadBytes)
    : output_(std::move(output)),
      offline_(offline),
      ringBytes_(ringBytes),
      periodBytes_(periodBytes),
      leadBytes_(leadBytes) {}

LoopingBuffer::~LoopingBuffer() {
  {
    std::lock_guard lock(mutex_);
    // closing_ is set under mutex_, so the pump sees it at either of its checks. Interrupt cuts a
    // Write in progress short.
    closing_ = true;
    output_->Interrupt();
  }
  wake_.Set();
  // An event rather than join alone: a tracked caller waiting here counts as
  // idle, which the pump may be waiting for offline.
  exited_.Wait();
  if (pump_.joinable()) pump_.join();
}

DsResult LoopingBuffer::GetCurrentPosition(std::uint32_t& playCursor, std::uint32_t& writeCursor) {
  std::lock_guard lock(mutex_);
  // After a failed Write, every cursor call answers kDsErrBufferLost.
  if (lost_) return kDsErrBufferLost;
  playCursor = playCursor_;
  writeCursor = writeCursor_;
  return kDsOk;
}

DsResult LoopingBuffer::GetStatus(std::uint32_t& status) {
  std::lock_guard lock(mutex_);
  if (lost_) return kDsErrBufferLost;
  status = playing_ ? kDsStatusPlaying | kDsStatusLooping : 0;
  return kDsOk;
}

// The caller writes into lent_, a copy of the ring, and the pump keeps reading the old ring
// content until Unlock copies it back. With a ring of 8000, offset 7000 and 2000 bytes: part1 is
// 1000 bytes at lent_+7000, part2 is 1000 bytes at lent_.
DsResult LoopingBuffer::Lock(std::uint32_t offset, std::uint32_t bytes, std::uint32_t flags, LockedRegion& region) {
  if ((flags & ~(kDsLockFromWriteCursor | kDsLockEntireBuffer)) != 0) return kDsErrInvalidParam;
  std::lock_guard lock(mutex_);
  if (lost_) return kDsErrBufferLost;
  // Only one lock may be held at a time.
  if (locked_) return kDsErrInvalidCall;
  if ((flags & kDsLockFromWriteCursor) != 0) offset = writeCursor_;
  if ((flags & kDsLockEntireBuffer) != 0) bytes = ringBytes_;
  if (offset >= ringBytes_ || bytes == 0 || bytes > ringBytes_) return kDsErrInvalidParam;
  region.bytes1 = std::min(bytes, ringBytes_ - offset);
  region.part1 = lent_.get() + offset;
  region.bytes2 = bytes - region.bytes1;
  region.part2 = region.bytes2 > 0 ? lent_.get() : nullptr;
  std::memcpy(region.part1, ring_.get() + offset, region.bytes1);
  std::memcpy(lent_.get(), ring_.get(), region.bytes2);
  locked_ = true;
  lockedRegion_ = region;
  return kDsOk;
}

DsResult LoopingBuffer::Unlock(const LockedRegion& region) {
  std::lock_guard lock(mutex_);
  // Unlock takes back the same pointers with at most the locked sizes; only that many bytes are
  // copied into the ring. Unlock does not check lost_.
  if (!locked_ || region.part1 != lockedRegion_.part1 || region.part2 != lockedRegion_.part2 ||
      region.bytes1 > lockedRegion_.bytes1 || region.bytes2 > lockedRegion_.bytes2) {
    return kDsErrInvalidParam;
  }
  const auto offset = static_cast<std::size_t>(region.part1 - lent_.get());
  std::memcpy(ring_.get() + offset, region.part1, region.bytes1);
  std::memcpy(ring_.get(), lent_.get(), region.bytes2);
  locked_ = false;
  return kDsOk;
}

DsResult LoopingBuffer::SetCurrentPosition(std::uint32_t offset) {
  std::lock_guard lock(mutex_);
  if (lost_) return kDsErrBufferLost;
  if (offset >= ringBytes_ || offset % kOutputFrameBytes != 0) return kDsErrInvalidParam;
  // The cursors cannot move while playing or before the pump has acknowledged a Stop.
  if (playing_ || stopRequested_) return kDsErrInvalidCall;
  playCursor_ = writeCursor_ = offset;
  // No byte from the new position is in the device yet.
  takenBytes_ = 0;
  return kDsOk;
}

DsResult LoopingBuffer::Play() {
  // controlMutex_ is held through Stop's wait, so a Play cannot start before the pump has
  // acknowledged the Stop.
  std::lock_guard control(controlMutex_);
  {
    std::lock_guard lock(mutex_);
    if (lost_) return kDsErrBufferLost;
    // Play while already playing succeeds and changes nothing.
    if (playing_) return kDsOk;
    playing_ = true;
  }
  wake_.Set();
  return kDsOk;
}

DsResult LoopingBuffer::Stop() {
  std::lock_guard control(controlMutex_);
  {
    std::lock_guard lock(mutex_);
    // Stop while not playing returns at once, without waiting for the pump.
    if (!playing_) return kDsOk;
    playing_ = false;
    stopRequested_ = true;
    // Under the lock, so that the pump cannot end the interruption (Stop of
    // the output) before it has seen the request.
    output_->Interrupt();
  }
  wake_.Set();
  // Returns once AcknowledgeStop has stopped the output and rewound the cursors.
  stopped_.Wait();
  return kDsOk;
}

// takenBytes_ counts bytes written past the play cursor. What the device no longer holds has been
// heard: with 1500 taken and 600 held, the play cursor advances 900 and 600 stay taken. When the
// device holds as much or more, nothing is counted.
void LoopingBuffer::Heard(std::uint64_t heldBytes) {
  if (heldBytes >= takenBytes_) return;
  playCursor_ = (playCursor_ + takenBytes_ - static_cast<std::uint32_t>(heldBytes)) % ringBytes_;
  takenBytes_ = static_cast<std::uint32_t>(heldBytes);
}

// Wraps at the ring's end: with a ring of 8000, write cursor 7800 and period 500, it copies 200
// bytes from the end and 300 from the start, and the write cursor becomes 300.
void LoopingBuffer::CopyPeriod() {
  const std::uint32_t first = std::min(periodBytes_, ringBytes_ - writeCursor_);
  std::memcpy(period_.get(), ring_.get() + writeCursor_, first);
  std::memcpy(period_.get() + first, ring_.get(), periodBytes_ - first);
  writeCursor_ = (writeCursor_ + periodBytes_) % ringBytes_;
  takenBytes_ += periodBytes_;
}

void LoopingBuffer::AcknowledgeStop() {
  // The delay is read before Stop, because Stop drops what the device still holds.
  const std::uint64_t heldBytes = std::uint64_t{output_->DelayFrames()} * kOutputFrameBytes;
  output_->Stop();
  {
    std::lock_guard lock(mutex_);
    Heard(heldBytes);
    // What the device dropped was never heard: it is played again on resuming.
    writeCursor_ = playCursor_;
    takenBytes_ = 0;
    stopRequested_ = false;
  }
  stopped_.Set();
}

void LoopingBuffer::Pump() {
  RaiseCurrentThreadPriority(ThreadPriority::High);
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      if (closing_) break;
      if (stopRequested_) {
        lock.unlock();
        AcknowledgeStop();
        continue;
      }
      if (!playing_) {
        lock.unlock();
        wake_.Wait();
        continue;
      }
    }
    // Every tracked thread, the feeder included, finishes its step before the pump takes the next
    // period.
    if (offline_) WaitUntilTrackedThreadsIdle();
    // Read outside mutex_, so cursor readings and locks do not wait on the device.
    const std::uint64_t heldBytes = std::uint64_t{output_->DelayFrames()} * kOutputFrameBytes;
    std::uint32_t waitMs = 0;
    {
      std::lock_guard lock(mutex_);
      // The state is checked again because the lock was released since the first check.
      if (closing_ || stopRequested_ || !playing_) continue;
      Heard(heldBytes);
      // Lead 1000, period 500, 600 taken: 1100 exceeds the lead, so it waits for 100 bytes, that
      // is 100000 / kBytesPerSecond ms rounded up, and at least 1 ms.
      if (takenBytes_ + periodBytes_ <= leadBytes_) {
        CopyPeriod();
      } else {
        // Until the device has played enough to take one more period.
        const std::uint64_t excessBytes = takenBytes_ + periodBytes_ - leadBytes_;
        waitMs = static_cast<std::uint32_t>(
            std::max<std::uint64_t>(1, (excessBytes * 1000 + kBytesPerSecond - 1) / kBytesPerSecond));
      }
    }
    if (waitMs > 0) {
      // Play, Stop or the destructor set wake_ and end the wait early.
      wake_.Wait(std::chrono::milliseconds(waitMs));
      continue;
    }
    // An interrupted write is a Stop or the end, which the loop takes up.
    if (output_->Write(std::span(period_.get(), periodBytes_)) == WriteResult::Failed) {
      std::lock_guard lock(mutex_);
      lost_ = true;
      playing_ = false;
    }
  }
  // Set last, so the destructor's wait returns only once the pump has finished with the members.
  exited_.Set();
}

}  // namespace calyra
