#include "drivers/backends/render_device.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "drivers/backends/audio_device.h"
#include "platform/events.h"

namespace calyra {
namespace {

constexpr std::uint32_t kMicrosPerSecond = 1000000;
constexpr std::size_t kWavHeaderBytes = 44;
constexpr std::size_t kRiffSizeOffset = 4;
constexpr std::size_t kDataSizeOffset = 40;
// The RIFF size field counts everything after itself: 36 header bytes and the data.
constexpr std::uint64_t kMaxDataBytes = 0xFFFFFFFFull - 36;

Clock& SteadyRenderClock() {
  static SteadyClock clock;
  return clock;
}

void PutLe16(std::uint8_t* at, std::uint32_t value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}

void PutLe32(std::uint8_t* at, std::uint32_t value) {
  PutLe16(at, value);
  PutLe16(at + 2, value >> 16);
}

std::array<std::uint8_t, kWavHeaderBytes> WavHeader(std::uint32_t dataBytes) {
  std::array<std::uint8_t, kWavHeaderBytes> header{};
  std::uint8_t* h = header.data();
  std::memcpy(h, "RIFF", 4);
  PutLe32(h + kRiffSizeOffset, 36 + dataBytes);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  PutLe32(h + 16, 16);
  PutLe16(h + 20, 1);  // PCM
  PutLe16(h + 22, kOutputChannels);
  PutLe32(h + 24, kOutputFrameRate);
  PutLe32(h + 28, kOutputFrameRate * kOutputFrameBytes);
  PutLe16(h + 32, kOutputFrameBytes);
  PutLe16(h + 34, kOutputBitsPerSample);
  std::memcpy(h + 36, "data", 4);
  PutLe32(h + kDataSizeOffset, dataBytes);
  return header;
}

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

bool PatchLe32(int fd, std::size_t offset, std::uint32_t value) {
  std::uint8_t bytes[4];
  PutLe32(bytes, value);
  return pwrite(fd, bytes, sizeof bytes, static_cast<off_t>(offset)) == sizeof bytes;
}

std::uint64_t FramesToMicros(std::uint64_t frames) { return frames * kMicrosPerSecond / kOutputFrameRate; }

class RenderOutput final : public AudioOutput {
 public:
  RenderOutput(Clock& clock, int fd, std::string path, RenderBlockHook beforeBlock)
      : clock_(clock),
        virtualClock_(dynamic_cast<VirtualClock*>(&clock)),
        fd_(fd),
        path_(std::move(path)),
        beforeBlock_(std::move(beforeBlock)) {}

  ~RenderOutput() override {
    if (fd_ >= 0) close(fd_);
  }

  WriteResult Write(std::span<const std::uint8_t> bytes) override {
    if (failed_.load(std::memory_order_acquire)) return WriteResult::Failed;
    const std::uint64_t frames = bytes.size() / kOutputFrameBytes;
    if (virtualClock_ != nullptr) {
      if (interrupted_.load(std::memory_order_acquire)) return WriteResult::Interrupted;
      WaitUntilTrackedThreadsIdle();
      if (beforeBlock_) {
        beforeBlock_();
        WaitUntilTrackedThreadsIdle();
      }
    } else if (!WaitUntilPlayed()) {
      return WriteResult::Interrupted;
    }
    if (interrupted_.load(std::memory_order_acquire)) return WriteResult::Interrupted;
    if (!Record(bytes.first(frames * kOutputFrameBytes))) return WriteResult::Failed;

    framesSinceStart_ += frames;
    const std::uint64_t endMicros = FramesToMicros(framesSinceStart_);
    if (virtualClock_ != nullptr) {
      // Advances by whole microseconds, carrying the fractions, so that the
      // clock does not drift from the frames played.
      virtualClock_->AdvanceMicros(endMicros - advancedMicros_);
      advancedMicros_ = endMicros;
    }
    return WriteResult::Written;
  }

  void Interrupt() override {
    interrupted_.store(true, std::memory_order_release);
    wake_.Set();
  }

  void Stop() override {
    running_ = false;
    interrupted_.store(false, std::memory_order_release);
    wake_.Reset();
  }

  // Offline a block is heard the moment it is taken; in real time the last
  // one taken is still playing until the clock reaches its end.
  std::uint32_t DelayFrames() override {
    if (virtualClock_ != nullptr || !running_) return 0;
    const std::uint64_t playedAt = startMicros_ + FramesToMicros(framesSinceStart_);
    const std::uint64_t now = clock_.NowMicros();
    if (now >= playedAt) return 0;
    return static_cast<std::uint32_t>((playedAt - now) * kOutputFrameRate / kMicrosPerSecond);
  }

  std::uint64_t Underruns() const override { return underruns_.load(std::memory_order_relaxed); }

  std::string ErrorText() const override {
    return failed_.load(std::memory_order_acquire) ? std::string(errorText_.data()) : std::string();
  }

  bool WriteInitialHeader() {
    const auto header = WavHeader(0);
    return fd_ < 0 || WriteAll(fd_, header.data(), header.size());
  }

 private:
  // Real time: waits until what was taken before has been played. False when interrupted.
  bool WaitUntilPlayed() {
    std::uint64_t now = clock_.NowMicros();
    if (!running_) {
      running_ = true;
      startMicros_ = now;
      framesSinceStart_ = 0;
      return true;
    }
    const std::uint64_t playedAt = startMicros_ + FramesToMicros(framesSinceStart_);
    if (now > playedAt) {
      // Came late: the device has been silent since playedAt.
      underruns_.fetch_add(1, std::memory_order_relaxed);
      startMicros_ = now;
      framesSinceStart_ = 0;
      return true;
    }
    while (now < playedAt) {
      if (interrupted_.load(std::memory_order_acquire)) return false;
      const std::uint64_t waitMs = (playedAt - now + 999) / 1000;
      wake_.Wait(std::chrono::milliseconds(waitMs));
      now = clock_.NowMicros();
    }
    return !interrupted_.load(std::memory_order_acquire);
  }

  bool Record(std::span<const std::uint8_t> bytes) {
    if (fd_ < 0) return true;
    if (dataBytes_ + bytes.size() > kMaxDataBytes) return Fail("the WAV file is full (4 GiB)", 0);
    if (!WriteAll(fd_, bytes.data(), bytes.size())) {
      const int err = errno;
      // Cut off a partly written block, so the file stays what its header says.
      [[maybe_unused]] const int ignored = ftruncate(fd_, static_cast<off_t>(kWavHeaderBytes + dataBytes_));
      return Fail("cannot write", err);
    }
    dataBytes_ += bytes.size();
    const auto dataBytes = static_cast<std::uint32_t>(dataBytes_);
    if (!PatchLe32(fd_, kRiffSizeOffset, 36 + dataBytes) || !PatchLe32(fd_, kDataSizeOffset, dataBytes)) {
      return Fail("cannot write", errno);
    }
    return true;
  }

  bool Fail(const char* what, int err) {
    if (err != 0) {
      std::snprintf(errorText_.data(), errorText_.size(), "%s %s: %s", what, path_.c_str(), std::strerror(err));
    } else {
      std::snprintf(errorText_.data(), errorText_.size(), "%s: %s", path_.c_str(), what);
    }
    failed_.store(true, std::memory_order_release);
    return false;
  }

  Clock& clock_;
  VirtualClock* virtualClock_;  // null when playing in real time
  int fd_;                      // -1 when discarding
  std::string path_;
  const RenderBlockHook beforeBlock_;  // offline only
  AutoResetEvent wake_;
  std::atomic<bool> interrupted_{false};
  std::atomic<bool> failed_{false};
  std::atomic<std::uint64_t> underruns_{0};
  std::array<char, 256> errorText_{};
  // The writer's own: frames taken since the device (re)started, when that was
  // on the clock, and how far a virtual clock has been advanced.
  bool running_ = false;
  std::uint64_t startMicros_ = 0;
  std::uint64_t framesSinceStart_ = 0;
  std::uint64_t advancedMicros_ = 0;
  std::uint64_t dataBytes_ = 0;
};

class RenderBackendImpl final : public AudioBackend {
 public:
  std::vector<std::string> ListDevices() override { return {std::string(kRenderDeviceName)}; }

  std::unique_ptr<AudioOutput> Open(const std::string& name, const OutputSettings& settings,
                                    std::string& error) override {
    if (name != kRenderDeviceName) {
      error = "no render device named " + name;
      return nullptr;
    }
    const RenderTarget& target = settings.render;
    const std::string& path = target.wavPath;
    int fd = -1;
    if (!path.empty()) {
      fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      if (fd < 0) {
        error = "cannot create " + path + ": " + std::strerror(errno);
        return nullptr;
      }
    }
    auto output = std::make_unique<RenderOutput>(target.clock != nullptr ? *target.clock : SteadyRenderClock(), fd,
                                                 path, target.beforeBlock);
    if (!output->WriteInitialHeader()) {
      error = "cannot write " + path + ": " + std::strerror(errno);
      return nullptr;
    }
    return output;
  }
};

}  // namespace

AudioBackend& RenderBackend() {
  static RenderBackendImpl backend;
  return backend;
}

}  // namespace calyra
