#include "drivers/mmsys_wav/wave_out_stream.h"

#include <new>
#include <system_error>

#include "drivers/backends/audio_device.h"
#include "platform/threads.h"

namespace calyra {
namespace {

// The extra-size field of the format record the device is asked for.
constexpr std::uint16_t kFormatExtraSize = 18;
// IMIX keeps no levels of its own for this stream: the stream knows which
// block is being heard.
constexpr int kNoLevelSlot = -1;

WaveFormat OutputFormat() {
  return {.formatTag = kWaveFormatPcm,
          .channels = static_cast<std::uint16_t>(kOutputChannels),
          .samplesPerSec = kOutputFrameRate,
          .avgBytesPerSec = kOutputFrameRate * kOutputFrameBytes,
          .blockAlign = static_cast<std::uint16_t>(kOutputFrameBytes),
          .bitsPerSample = static_cast<std::uint16_t>(kOutputBitsPerSample),
          .extraSize = kFormatExtraSize};
}

}  // namespace

WaveOutStream::WaveOutStream(unsigned deviceId, std::uint32_t blockFrames, RenderTarget render)
    : format_(OutputFormat()),
      render_(std::move(render)),
      ringBytes_(blockFrames * kOutputFrameBytes * kWaveOutRingBlocks),
      deviceId_(deviceId) {
  usable_ = WaveOut::QueryFormat(deviceId_, format_) == kMmSysErrNoError;
}

WaveOutStream::~WaveOutStream() {
  running_.store(false, std::memory_order_release);
  blockDone_.Set();
  if (feeder_.joinable()) feeder_.join();
  if (!waveOut_) return;
  // The feeder may have queued a block again between Stop's reset and its end.
  waveOut_->Reset();
  if (headersPrepared_) {
    for (WaveHeader& header : headers_) waveOut_->UnprepareHeader(header);
  }
  // Closed before the ring it played from is freed.
  waveOut_.reset();
}

bool WaveOutStream::Open() {
  if (!usable_ || waveOut_) return false;
  blockBytes_ = ringBytes_ / kWaveOutRingBlocks;
  if (blockBytes_ < kOutputFrameBytes) return false;
  ring_.reset(new (std::nothrow) char[ringBytes_]());
  levels_.reset(new (std::nothrow) std::uint32_t[kWaveOutLevelHistoryBlocks]());
  if (!ring_ || !levels_) return false;
  const OutputSettings output{.blockFrames = blockBytes_ / kOutputFrameBytes, .render = render_};
  const MmResult result = WaveOut::Open(waveOut_, deviceId_, format_, output, &OnDeviceMessage, this, &openError_);
  if (result != kMmSysErrNoError) {
    ring_.reset();
    return false;
  }
  return true;
}

bool WaveOutStream::Start() {
  if (!waveOut_ || source_ == nullptr || feeder_.joinable()) return false;
  running_.store(true, std::memory_order_release);
  // Primed before the feeder exists: a block the device returns meanwhile
  // leaves the event set, and a refill can never be queued between two
  // silent blocks.
  for (int i = 0; i < kWaveOutRingBlocks; ++i) {
    WaveHeader& header = headers_[i];
    header.data = ring_.get() + static_cast<std::size_t>(i) * blockBytes_;
    header.bufferLength = blockBytes_;
    header.bytesRecorded = 0;
    header.user = static_cast<std::uintptr_t>(i);
    header.flags.store(0, std::memory_order_relaxed);
    header.loops = 0;
    header.next = nullptr;
    header.reserved = 0;
    if (waveOut_->PrepareHeader(header) != kMmSysErrNoError) continue;
    inUse_[i] = true;
    headersPrepared_ = true;
    if (waveOut_->Write(header) != kMmSysErrNoError) break;
    ++blocksQueued_;
  }
  mixedFrames_.store(blocksQueued_ * (blockBytes_ / kOutputFrameBytes), std::memory_order_release);
  if (!headersPrepared_) return true;  // nothing to refill
  try {
    feeder_ = StartTrackedThread([this] { Feed(); });
  } catch (const std::system_error&) {
    running_.store(false, std::memory_order_release);
    return false;
  }
  return true;
}

void WaveOutStream::Stop() {
  running_.store(false, std::memory_order_release);
  // The reset returns every queued block, which wakes the feeder.
  if (deviceStarted_.exchange(false, std::memory_order_acq_rel)) waveOut_->Reset();
}

void WaveOutStream::GetOutputPosition(std::uint64_t& mixedFrames, std::uint64_t& heardFrames) const {
  // Heard first: it never overtakes what was mixed before it was read.
  heardFrames = waveOut_ ? waveOut_->GetPosition() : 0;
  mixedFrames = mixedFrames_.load(std::memory_order_acquire);
}

std::uint32_t WaveOutStream::HeardLevels(std::uint64_t next) const {
  const std::uint64_t played = waveOut_->GetPosition();
  if (played == 0) return 0;
  const std::uint64_t blockFrames = blockBytes_ / kOutputFrameBytes;
  constexpr auto kHistory = static_cast<std::uint64_t>(kWaveOutLevelHistoryBlocks);
  // The device has played at most what was queued before `next`; a block older
  // than the history gives way to the oldest one kept.
  std::uint64_t heard = (played - 1) / blockFrames;
  if (next > kHistory && heard < next - kHistory) heard = next - kHistory;
  return levels_[heard % kHistory];
}

std::uint64_t WaveOutStream::Underruns() const { return waveOut_ ? waveOut_->Underruns() : 0; }

std::string WaveOutStream::ErrorText() const {
  if (!openError_.empty()) return openError_;
  return waveOut_ ? waveOut_->ErrorText() : std::string();
}

void WaveOutStream::OnDeviceMessage(WaveOut* /*waveOut*/, WaveOutMessage message, void* instance,
                                    WaveHeader* /*header*/) {
  auto* stream = static_cast<WaveOutStream*>(instance);
  switch (message) {
    case WaveOutMessage::Open:
      stream->deviceStarted_.store(true, std::memory_order_release);
      break;
    case WaveOutMessage::Close:
      stream->running_.store(false, std::memory_order_release);
      break;
    case WaveOutMessage::Done:
      stream->blockDone_.Set();
      break;
  }
}

bool WaveOutStream::IsDone(int block) const {
  return (headers_[block].flags.load(std::memory_order_acquire) & kWhdrDone) != 0;
}

int WaveOutStream::NextInUse(int block) const {
  do {
    block = (block + 1) % kWaveOutRingBlocks;
  } while (!inUse_[block]);
  return block;
}

void WaveOutStream::Feed() {
  RaiseCurrentThreadPriority(ThreadPriority::High);
  int b = NextInUse(kWaveOutRingBlocks - 1);
  while (running_.load(std::memory_order_acquire)) {
    blockDone_.Wait();
    if (!running_.load(std::memory_order_acquire)) break;
    if (!IsDone(b)) continue;
    int refilled = 0;
    do {
      WaveHeader& header = headers_[b];
      const std::uint64_t block = blocksQueued_;
      // Published before the block is prepared: the block event that preparing
      // signals then finds it.
      source_->PublishLevels(HeardLevels(block));
      mixedFrames_.store((block + 1) * (blockBytes_ / kOutputFrameBytes), std::memory_order_release);
      levels_[block % kWaveOutLevelHistoryBlocks] = source_->PrepareBuffer(header.data, kNoLevelSlot, blockBytes_);
      if (waveOut_->Write(header) != kMmSysErrNoError) return;
      ++blocksQueued_;
      b = NextInUse(b);
      if (!running_.load(std::memory_order_acquire)) break;
      ++refilled;
    } while (IsDone(b));
    if (refilled >= 2) {
      // Their notifications are served. One that came after the last look at
      // block b would be lost with the reset, and with it the whole ring if
      // it was the last block queued: it is the one for block b, so look again.
      blockDone_.Reset();
      if (IsDone(b)) blockDone_.Set();
    }
  }
}

}  // namespace calyra
