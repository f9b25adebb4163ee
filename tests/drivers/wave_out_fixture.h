#pragma once

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "drivers/mmsys_wav/wave_out.h"
#include "platform/events.h"

namespace calyra::test {

inline WaveFormat StereoFormat() {
  return {.formatTag = kWaveFormatPcm,
          .channels = 2,
          .samplesPerSec = 44100,
          .avgBytesPerSec = 176400,
          .blockAlign = 4,
          .bitsPerSample = 16,
          .extraSize = 18};
}

// The id of the device with this product name, listing the devices afresh.
inline unsigned DeviceId(std::string_view name) {
  const unsigned count = WaveOutGetNumDevs();
  for (unsigned id = 0; id < count; ++id) {
    WaveOutCaps caps;
    if (WaveOutGetDevCaps(id, caps) == kMmSysErrNoError && name == caps.productName) return id;
  }
  ADD_FAILURE() << "no device named " << name;
  return count;
}

// Eight blocks over one ring, refilled in ring order as the device returns
// them and written again, as the MMSys Wav driver does; on a tracked thread.
// fill(n, data) makes the n-th block of the stream. Start returns once the
// ring is primed.
class RingFeeder {
 public:
  static constexpr std::uint32_t kRingBlocks = 8;
  using Fill = std::function<void(std::uint32_t blockNumber, std::uint8_t* data)>;

  RingFeeder(std::uint32_t blockFrames, std::uint32_t totalBlocks, Fill fill)
      : blockBytes_(blockFrames * 4), totalBlocks_(totalBlocks), fill_(std::move(fill)),
        ring_(std::size_t{blockBytes_} * kRingBlocks) {}

  ~RingFeeder() { Stop(); }

  static void Callback(WaveOut*, WaveOutMessage message, void* instance, WaveHeader* header) {
    auto* self = static_cast<RingFeeder*>(instance);
    {
      std::lock_guard lock(self->mutex_);
      self->messages_.push_back({message, header});
    }
    if (message != WaveOutMessage::Done) return;
    if (++self->doneCount_ == self->totalBlocks_) self->allDone_.Set();
    self->done_.Set();
  }

  void Start(WaveOut& waveOut) {
    waveOut_ = &waveOut;
    for (std::uint32_t i = 0; i < kRingBlocks; ++i) {
      WaveHeader& header = headers_[i];
      header.data = reinterpret_cast<char*>(ring_.data()) + std::size_t{i} * blockBytes_;
      header.bufferLength = blockBytes_;
      header.user = i;
      ASSERT_EQ(waveOut.PrepareHeader(header), kMmSysErrNoError);
    }
    thread_ = StartTrackedThread([this] {
      Feed();
      ended_.Set();
    });
    primed_.Wait();
  }

  void Stop() {
    if (!thread_.joinable()) return;
    stop_.Set();
    thread_.join();
  }

  // Waits, without a tight bound, for the feeder to end by itself (a write refused).
  bool WaitFeederEnded(std::chrono::seconds limit = std::chrono::seconds(60)) { return ended_.Wait(limit); }

  // Waits, without a tight bound, until every block of the stream came back.
  bool WaitAllDone(std::chrono::seconds limit = std::chrono::seconds(60)) {
    return doneCount_ >= totalBlocks_ || allDone_.Wait(limit);
  }

  std::vector<std::uint8_t> Expected() const {
    std::vector<std::uint8_t> stream(std::size_t{blockBytes_} * totalBlocks_);
    for (std::uint32_t n = 0; n < totalBlocks_; ++n) fill_(n, stream.data() + std::size_t{n} * blockBytes_);
    return stream;
  }

  std::vector<std::pair<WaveOutMessage, WaveHeader*>> Messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }

  std::array<WaveHeader, kRingBlocks>& Headers() { return headers_; }
  std::uint32_t DoneCount() const { return doneCount_; }
  std::uint32_t Written() const { return written_; }
  MmResult FailedWrite() const { return failedWrite_; }

 private:
  MmResult WriteNext(WaveHeader& header) {
    fill_(written_, reinterpret_cast<std::uint8_t*>(header.data));
    const MmResult result = waveOut_->Write(header);
    if (result == kMmSysErrNoError) ++written_;
    return result;
  }

  void Feed() {
    // Primed by the feeder itself, so that no refill can come between.
    for (std::uint32_t i = 0; i < kRingBlocks && written_ < totalBlocks_; ++i) {
      const MmResult result = WriteNext(headers_[i]);
      if (result != kMmSysErrNoError) ADD_FAILURE() << "priming block " << i << ": " << result;
    }
    primed_.Set();
    std::array<AutoResetEvent*, 2> events{&done_, &stop_};
    std::uint32_t b = 0;
    while (WaitForAny(events) == 0) {
      while ((headers_[b].flags.load(std::memory_order_acquire) & kWhdrDone) != 0 && written_ < totalBlocks_) {
        const MmResult result = WriteNext(headers_[b]);
        if (result != kMmSysErrNoError) {
          failedWrite_ = result;
          return;
        }
        b = (b + 1) % kRingBlocks;
      }
    }
  }

  const std::uint32_t blockBytes_;
  const std::uint32_t totalBlocks_;
  const Fill fill_;
  std::vector<std::uint8_t> ring_;
  std::array<WaveHeader, kRingBlocks> headers_;
  WaveOut* waveOut_ = nullptr;
  std::atomic<std::uint32_t> written_{0};
  std::atomic<std::uint32_t> doneCount_{0};
  std::atomic<MmResult> failedWrite_{kMmSysErrNoError};
  AutoResetEvent done_;
  AutoResetEvent stop_;
  AutoResetEvent allDone_;
  AutoResetEvent ended_;
  AutoResetEvent primed_;
  std::mutex mutex_;
  std::vector<std::pair<WaveOutMessage, WaveHeader*>> messages_;
  std::thread thread_;
};

}  // namespace calyra::test
