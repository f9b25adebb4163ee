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
#include "drivers/backends/wav_file_writer.h"
#include "platform/events.h"

namespace calyra {
namespace {

constexpr std::uint32_t kMicrosPerSecond = 1000000;
Clock& SteadyRenderClock() {
  static SteadyClock clock;
  return clock;
}

std::uint64_t FramesToMicros(std::uint64_t frames) { return frames * kMicrosPerSecond / kOutputFrameRate; }

class RenderOutput final : public AudioOutput {
 public:
  RenderOutput(Clock& clock, std::unique_ptr<WavFileWriter> file, std::string path, RenderBlockHook beforeBlock)
      : clock_(clock),
        virtualClock_(dynamic_cast<VirtualClock*>(&clock)),
        file_(std::move(file)),
        path_(std::move(path)),
        beforeBlock_(std::move(beforeBlock)) {}

  // The header gets its final sizes here, after a failed write too (the file
  // then ends with the last block written); nobody is left to hear of a failure.
  ~RenderOutput() override {
    if (file_) file_->Finish();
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

  bool WriteInitialHeader() { return !file_ || file_->Begin(); }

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
    if (file_ && !file_->Append(bytes)) return Fail("cannot write", errno);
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
  std::unique_ptr<WavFileWriter> file_;  // null when discarding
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
    std::unique_ptr<WavFileWriter> file;
    if (!path.empty()) {
      const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      if (fd < 0) {
        error = "cannot create " + path + ": " + std::strerror(errno);
        return nullptr;
      }
      file = std::make_unique<WavFileWriter>(fd);
    }
    auto output = std::make_unique<RenderOutput>(target.clock != nullptr ? *target.clock : SteadyRenderClock(),
                                                 std::move(file), path, target.beforeBlock);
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
