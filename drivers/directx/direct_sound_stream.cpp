#include "drivers/directx/direct_sound_stream.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "drivers/backends/audio_device.h"
#include "platform/threads.h"

namespace calyra {
namespace {

constexpr std::uint32_t kBytesPerSecond = kOutputFrameRate * kOutputFrameBytes;
constexpr std::uint32_t kLastBlock = kDirectSoundRingBlocks - 1;
// The device owns up to seven blocks ahead of the play cursor; a stall that
// long means the blocks due meanwhile are being played already.
constexpr std::uint32_t kAheadBlocks = 7;

std::uint32_t BytesToMs(std::uint32_t bytes) {
  return static_cast<std::uint32_t>(std::uint64_t{bytes} * 1000 / kBytesPerSecond);
}

}  // namespace

DirectSoundStream::DirectSoundStream(Clock& clock) : clock_(clock) {}

DirectSoundStream::~DirectSoundStream() {
  running_.store(false, std::memory_order_release);
  wake_.Set();
  if (buffer_) buffer_->Stop();
  if (feeder_.joinable()) feeder_.join();
  buffer_.reset();
}

bool DirectSoundStream::SetBuffer(std::unique_ptr<SecondaryBuffer> buffer) {
  if (buffer_ || !buffer) return false;
  const std::uint32_t size = buffer->SizeBytes();
  if (size == 0 || size % (kDirectSoundRingBlocks * kOutputFrameBytes) != 0) return false;
  buffer_ = std::move(buffer);
  ringBytes_ = size;
  blockBytes_ = size / kDirectSoundRingBlocks;
  blockMs_ = BytesToMs(blockBytes_);
  sevenBlockMs_ = BytesToMs(kAheadBlocks * blockBytes_);
  return true;
}

bool DirectSoundStream::Clear() {
  if (!buffer_) return false;
  LockedRegion region;
  if (buffer_->Lock(0, 0, kDsLockEntireBuffer, region) != kDsOk) return false;
  if (region.part1 != nullptr) std::memset(region.part1, 0, region.bytes1);
  if (region.part2 != nullptr) std::memset(region.part2, 0, region.bytes2);
  return buffer_->Unlock(region) == kDsOk;
}

bool DirectSoundStream::Start() {
  if (!buffer_ || source_ == nullptr || feeder_.joinable()) return false;
  running_.store(true, std::memory_order_release);
  // The feeder first: offline, its start-up sleep then begins before the
  // device has played anything, on every run alike.
  try {
    feeder_ = StartTrackedThread([this] { Feed(); });
  } catch (const std::system_error&) {
    running_.store(false, std::memory_order_release);
    return false;
  }
  if (buffer_->SetCurrentPosition(0) == kDsOk && buffer_->Play() == kDsOk) return true;
  running_.store(false, std::memory_order_release);
  wake_.Set();
  feeder_.join();
  return false;
}

void DirectSoundStream::Stop() {
  if (buffer_) buffer_->Stop();
}

std::uint64_t DirectSoundStream::Underruns() const { return buffer_ ? buffer_->Underruns() : 0; }

std::string DirectSoundStream::ErrorText() const { return buffer_ ? buffer_->ErrorText() : std::string(); }

bool DirectSoundStream::Sleep(std::uint32_t durationMs) {
  clock_.InterruptibleSleepMs(durationMs, wake_);
  return running_.load(std::memory_order_acquire);
}

bool DirectSoundStream::Read(Reading& now) {
  now.timeMs = clock_.NowMs();
  if (buffer_->GetCurrentPosition(now.play, now.write) != kDsOk) return false;
  // Equal cursors say nothing of what the device holds: a block is assumed.
  if (now.write == now.play) {
    now.write = now.play + blockBytes_;
    if (now.write > ringBytes_) now.write -= ringBytes_;
  }
  return true;
}

void DirectSoundStream::Fail() {
  // A call cut short by Close is no failure; Close stops the buffer.
  if (!running_.load(std::memory_order_acquire)) return;
  buffer_->Stop();
  feederFailed_.store(true, std::memory_order_release);
}

// Half the time until the next block is due, at least 1 ms.
std::uint32_t DirectSoundStream::RemainderSleepMs(std::uint32_t played) const {
  const std::uint32_t waitMs = BytesToMs(blockBytes_ - played);
  return std::max<std::uint32_t>(1, waitMs > 1 ? waitMs / 2 : waitMs);
}

bool DirectSoundStream::IsClearOfDevice(std::uint32_t offset, const Reading& now) const {
  const std::uint32_t end = offset + blockBytes_;
  // The device owns [play, write), wrapping when the play cursor is the greater.
  if (now.play > now.write) return offset >= now.write && end <= now.play;
  return end <= now.play || offset >= now.write;
}

bool DirectSoundStream::WaitForFirstBlock(Reading& now) {
  if (!Sleep(kDirectSoundRingBlocks * blockMs_)) {
    buffer_->Stop();
    return false;
  }
  bool havePrevious = false;
  std::uint32_t previousPlay = 0;
  for (;;) {
    if (!Read(now)) {
      Fail();
      return false;
    }
    // Just past the first block; or past it since the last reading, for a
    // cursor that moves in steps too long to be seen in the first quarter of
    // the block (a coarse device, a block shorter than a few polls).
    const bool inFirstQuarter = now.play >= blockBytes_ && now.play < blockBytes_ + blockBytes_ / 4;
    const bool crossed = havePrevious && previousPlay < blockBytes_ && now.play >= blockBytes_;
    if (inFirstQuarter || crossed) return true;
    havePrevious = true;
    previousPlay = now.play;
    if (!Sleep(1)) {
      buffer_->Stop();
      return false;
    }
  }
}

void DirectSoundStream::GetOutputPosition(std::uint64_t& mixedFrames, std::uint64_t& heardFrames) const {
  heardFrames = heardBytes_.load(std::memory_order_relaxed) / kOutputFrameBytes;
  mixedFrames = mixedBytes_.load(std::memory_order_relaxed) / kOutputFrameBytes;
}

void DirectSoundStream::Prepare(std::uint8_t* at, std::uint32_t offset, const Reading& now) {
  source_->PrepareBuffer(at, static_cast<int>(offset / blockBytes_), blockBytes_);
  const std::uint32_t untilBlock = offset >= now.play ? offset - now.play : offset + ringBytes_ - now.play;
  mixedBytes_.store(heardBytes_.load(std::memory_order_relaxed) + untilBlock + blockBytes_,
                    std::memory_order_relaxed);
}

bool DirectSoundStream::Fill(const Reading& now, std::uint32_t& writePosition, std::uint32_t& played) {
  while (played >= blockBytes_) {
    std::uint32_t status = 0;
    if (buffer_->GetStatus(status) != kDsOk) return false;
    LockedRegion region;
    if (buffer_->Lock(writePosition, blockBytes_, 0, region) != kDsOk) return false;
    // A block never wraps; a shorter part would be overrun.
    if (region.part1 == nullptr || region.bytes1 != blockBytes_) {
      buffer_->Unlock(region);
      return false;
    }
    Prepare(region.part1, writePosition, now);
    if (buffer_->Unlock(region) != kDsOk) return false;
    writePosition += blockBytes_;
    if (writePosition == ringBytes_) writePosition = 0;
    played -= blockBytes_;
  }
  return true;
}

void DirectSoundStream::FillLockedBlocks(const Reading& now, const LockedRegion& region) {
  const std::uint32_t writeBlock = std::min(now.write / blockBytes_, kLastBlock);
  const std::uint32_t playBlock = now.play / blockBytes_;
  const auto prepare = [&](std::uint8_t* at, std::uint32_t block) { Prepare(at, block * blockBytes_, now); };
  if (now.play > now.write) {
    const std::uint32_t first = writeBlock + 1;
    const std::uint32_t skip = first * blockBytes_ - now.write;
    if (region.bytes1 >= (playBlock - first) * blockBytes_ + skip) {
      for (std::uint32_t block = first; block < playBlock; ++block) {
        prepare(region.part1 + skip + (block - first) * blockBytes_, block);
      }
    }
    return;
  }
  const std::uint32_t first = (writeBlock + 1) % kDirectSoundRingBlocks;
  if (first != 0) {
    const std::uint32_t skip = first * blockBytes_ - now.write;
    if (region.bytes1 >= skip + (kDirectSoundRingBlocks - first) * blockBytes_) {
      for (std::uint32_t block = first; block < kDirectSoundRingBlocks; ++block) {
        prepare(region.part1 + skip + (block - first) * blockBytes_, block);
      }
    }
  }
  if (region.part2 != nullptr && region.bytes2 >= playBlock * blockBytes_) {
    for (std::uint32_t block = 0; block < playBlock; ++block) prepare(region.part2 + block * blockBytes_, block);
  }
}

bool DirectSoundStream::Resynchronise(Reading& now, std::uint32_t& writePosition) {
  if (clock_.NowMs() != now.timeMs && !Read(now)) return false;
  for (int attempt = 0;; ++attempt) {
    const std::uint32_t writeBlock = std::min(now.write / blockBytes_, kLastBlock);
    const std::uint32_t playBlock = now.play / blockBytes_;
    const bool oneRegion = now.play > now.write;
    // The whole blocks from the one after the write cursor's up to the play
    // cursor's own; none when the play cursor is in the write cursor's block
    // or the next, or (wrapping) the block after the last is the first.
    const bool anyBlock =
        oneRegion ? playBlock > writeBlock + 1 : (writeBlock + 1) % kDirectSoundRingBlocks != 0 || playBlock != 0;
    if (!anyBlock) break;
    const std::uint32_t expected1 = oneRegion ? now.play - now.write : ringBytes_ - now.write;
    const std::uint32_t expected2 = oneRegion ? 0 : now.play;
    LockedRegion region;
    if (buffer_->Lock(0, expected1 + expected2, kDsLockFromWriteCursor, region) != kDsOk) return false;
    if (region.part1 != nullptr && region.bytes1 == expected1 && region.bytes2 == expected2 && expected1 > 0) {
      FillLockedBlocks(now, region);
      if (buffer_->Unlock(region) != kDsOk) return false;
      break;
    }
    // The write cursor moved since the reading (it does every pump period):
    // once more, with the cursors as they are now.
    if (buffer_->Unlock(region) != kDsOk || attempt == 1) return false;
    if (!Sleep(1) || !Read(now)) return false;
  }
  writePosition = now.play / blockBytes_ * blockBytes_;
  return true;
}

void DirectSoundStream::Feed() {
  RaiseCurrentThreadPriority(ThreadPriority::High);
  Reading now;
  if (!WaitForFirstBlock(now)) return;
  const std::uint32_t aheadLimit = kAheadBlocks * blockBytes_;
  std::uint32_t writePosition = 0;  // the next block to fill
  std::uint32_t played = 0;         // bytes the play cursor moved on since writePosition
  std::uint32_t lastPlay = 0;
  for (;;) {
    const std::uint32_t moved = now.play >= lastPlay ? now.play - lastPlay : now.play + ringBytes_ - lastPlay;
    played += moved;
    heardBytes_.fetch_add(moved, std::memory_order_relaxed);
    lastPlay = now.play;
    std::uint32_t sleepMs = 1;
    bool resync = false;
    if (played < blockBytes_) {
      sleepMs = RemainderSleepMs(played);
    } else if (played >= aheadLimit) {
      resync = true;
    } else {
      const std::uint32_t ahead = now.write > now.play ? now.write - now.play : now.write + ringBytes_ - now.play;
      bool fill = ahead + (played - blockBytes_) <= aheadLimit;
      if (!fill) {
        // The block due is being played already: leave it as it is.
        writePosition = (writePosition + blockBytes_) % ringBytes_;
        played -= blockBytes_;
        blocksSkipped_.fetch_add(1, std::memory_order_relaxed);
        fill = played >= blockBytes_ && IsClearOfDevice(writePosition, now);
        resync = played >= blockBytes_ && !fill;
      }
      if (fill) {
        if (!Fill(now, writePosition, played)) {
          Fail();
          return;
        }
        sleepMs = RemainderSleepMs(played);
      }
    }
    for (;;) {
      if (resync) {
        if (!Resynchronise(now, writePosition)) {
          Fail();
          return;
        }
        played = now.play - writePosition;
        heardBytes_.fetch_add(now.play >= lastPlay ? now.play - lastPlay : now.play + ringBytes_ - lastPlay,
                              std::memory_order_relaxed);
        lastPlay = now.play;
        resyncs_.fetch_add(1, std::memory_order_relaxed);
        sleepMs = 1;
      }
      // A cleared running flag ends the feeder; Close stops the buffer.
      if (!Sleep(sleepMs)) return;
      const std::uint32_t previousMs = now.timeMs;
      if (!Read(now)) {
        Fail();
        return;
      }
      resync = now.timeMs - previousMs >= sevenBlockMs_;
      if (!resync) break;
    }
  }
}

}  // namespace calyra
