#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "drivers/backends/audio_device.h"

namespace calyra {
namespace {

// ALSA's "null" device takes everything at once; it would make a player run
// as fast as it can decode, so it is never offered.
constexpr const char* kNullDeviceName = "null";
constexpr const char* kDefaultDeviceName = "default";
// The device wakes its writer once per period, and each wake-up of the writer
// and of the feeder above it costs as much CPU as the work of several short
// blocks. A period of whole blocks, at least this long, spares most of them...
constexpr snd_pcm_uframes_t kMinPeriodFrames = kOutputFrameRate / 20;
// ...but at most half the eight blocks the wave-out layer keeps queued: with
// more, its queue would run dry at every wake-up and the writer would wait
// for the feeder block by block again.
constexpr snd_pcm_uframes_t kMaxBlocksPerPeriod = 4;
// The device buffer holds at least this many blocks, and at least this long
// beyond the period that is refilled at each wake-up: only this buffer carries
// the sound over a stall of the writer (50 to 100 ms on a busy machine); the
// blocks the layer above queues do not.
constexpr snd_pcm_uframes_t kMinBufferBlocks = 4;
constexpr snd_pcm_uframes_t kMinBufferFrames = kOutputFrameRate / 10;
// A device that takes no frame for this long is taken to be stuck.
constexpr auto kStallLimit = std::chrono::seconds(2);
constexpr int kPollSliceMs = 100;

// ALSA reports details (an unknown device name, a missing plug-in) through a
// process-wide handler that prints to standard error. We keep the last message
// of each thread instead, for the error texts of our own.
thread_local std::array<char, 256> lastLibraryMessage{};

void KeepLibraryMessage(const char* /*file*/, int /*line*/, const char* /*function*/, int /*err*/,
                        const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(lastLibraryMessage.data(), lastLibraryMessage.size(), format, args);
  va_end(args);
}

void InstallLibraryMessageHandler() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(KeepLibraryMessage); });
}

std::string Describe(const char* what, const std::string& device, int err) {
  std::string text = std::string(what) + " " + device + ": " + snd_strerror(err);
  if (lastLibraryMessage[0] != '\0') {
    text += " (";
    text += lastLibraryMessage.data();
    text += ")";
    lastLibraryMessage[0] = '\0';
  }
  return text;
}

struct PcmCloser {
  void operator()(snd_pcm_t* pcm) const { snd_pcm_close(pcm); }
};
using PcmHandle = std::unique_ptr<snd_pcm_t, PcmCloser>;

struct HwParamsFree {
  void operator()(snd_pcm_hw_params_t* params) const { snd_pcm_hw_params_free(params); }
};
struct SwParamsFree {
  void operator()(snd_pcm_sw_params_t* params) const { snd_pcm_sw_params_free(params); }
};

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  int Get() const { return fd_; }

 private:
  int fd_;
};

PcmHandle OpenPcm(const std::string& name, int& err) {
  snd_pcm_t* pcm = nullptr;
  err = snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
  return PcmHandle(err < 0 ? nullptr : pcm);
}

// Restricts params to the output format; false when the device cannot play it.
bool RestrictToOutputFormat(snd_pcm_t* pcm, snd_pcm_hw_params_t* params, int& err) {
  err = snd_pcm_hw_params_any(pcm, params);
  if (err >= 0) err = snd_pcm_hw_params_set_access(pcm, params, SND_PCM_ACCESS_RW_INTERLEAVED);
  if (err >= 0) err = snd_pcm_hw_params_set_format(pcm, params, SND_PCM_FORMAT_S16_LE);
  if (err >= 0) err = snd_pcm_hw_params_set_channels(pcm, params, kOutputChannels);
  if (err >= 0) err = snd_pcm_hw_params_set_rate(pcm, params, kOutputFrameRate, 0);
  return err >= 0;
}

// The devices this process has open. A second open of a device that allows
// only one fails with EBUSY; the list keeps such a device all the same, so
// that the positions, which the stored device index names, do not move while
// the player plays on it.
class OpenDevices {
 public:
  void Add(const std::string& name) {
    std::lock_guard lock(mutex_);
    names_.insert(name);
  }
  void Remove(const std::string& name) {
    std::lock_guard lock(mutex_);
    names_.erase(names_.find(name));
  }
  bool Contains(const std::string& name) const {
    std::lock_guard lock(mutex_);
    return names_.contains(name);
  }

 private:
  mutable std::mutex mutex_;
  std::multiset<std::string> names_;
};

OpenDevices& OpenByUs() {
  static OpenDevices devices;
  return devices;
}

bool PlaysOutputFormat(const std::string& name) {
  int err = 0;
  PcmHandle pcm = OpenPcm(name, err);
  if (err == -EBUSY) return OpenByUs().Contains(name);
  if (!pcm || snd_pcm_type(pcm.get()) == SND_PCM_TYPE_NULL) return false;
  snd_pcm_hw_params_t* raw = nullptr;
  if (snd_pcm_hw_params_malloc(&raw) < 0) return false;
  std::unique_ptr<snd_pcm_hw_params_t, HwParamsFree> params(raw);
  return RestrictToOutputFormat(pcm.get(), params.get(), err);
}

class AlsaOutput final : public AudioOutput {
 public:
  AlsaOutput(PcmHandle pcm, std::string name, int eventFd, std::vector<pollfd> pollFds)
      : pcm_(std::move(pcm)), name_(std::move(name)), wakeFd_(eventFd), pollFds_(std::move(pollFds)) {
    OpenByUs().Add(name_);
  }

  ~AlsaOutput() override {
    pcm_.reset();
    OpenByUs().Remove(name_);
  }

  WriteResult Write(std::span<const std::uint8_t> bytes) override {
    if (failed_.load(std::memory_order_acquire)) return WriteResult::Failed;
    const std::uint8_t* data = bytes.data();
    auto framesLeft = static_cast<snd_pcm_uframes_t>(bytes.size() / kOutputFrameBytes);
    auto lastProgress = std::chrono::steady_clock::now();
    while (framesLeft > 0) {
      if (interrupted_.load(std::memory_order_acquire)) return WriteResult::Interrupted;
      const snd_pcm_sframes_t written = snd_pcm_writei(pcm_.get(), data, framesLeft);
      if (written > 0) {
        data += static_cast<std::size_t>(written) * kOutputFrameBytes;
        framesLeft -= static_cast<snd_pcm_uframes_t>(written);
        lastProgress = std::chrono::steady_clock::now();
        continue;
      }
      const int err = static_cast<int>(written);
      if (err == 0 || err == -EAGAIN) {
        if (std::chrono::steady_clock::now() - lastProgress > kStallLimit) {
          Fail("device stalled: it takes no frames", 0);
          return WriteResult::Failed;
        }
        if (!WaitForRoom()) return WriteResult::Failed;
      } else if (err == -EPIPE) {
        underruns_.fetch_add(1, std::memory_order_relaxed);
        const int recovered = snd_pcm_recover(pcm_.get(), err, 1);
        if (recovered < 0) {
          Fail("snd_pcm_recover", recovered);
          return WriteResult::Failed;
        }
      } else if (err == -ESTRPIPE) {
        // snd_pcm_recover would retry the resume once a second without end;
        // a suspended device is restarted from its prepared state instead.
        const int prepared = snd_pcm_prepare(pcm_.get());
        if (prepared < 0) {
          Fail("snd_pcm_prepare", prepared);
          return WriteResult::Failed;
        }
      } else if (err != -EINTR) {
        Fail("snd_pcm_writei", err);
        return WriteResult::Failed;
      }
    }
    return WriteResult::Written;
  }

  void Interrupt() override {
    interrupted_.store(true, std::memory_order_release);
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t ignored = write(wakeFd_.Get(), &one, sizeof one);
  }

  void Stop() override {
    snd_pcm_drop(pcm_.get());
    snd_pcm_prepare(pcm_.get());
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t ignored = read(wakeFd_.Get(), &count, sizeof count);
    interrupted_.store(false, std::memory_order_release);
  }

  std::uint32_t DelayFrames() override {
    snd_pcm_sframes_t delay = 0;
    if (snd_pcm_delay(pcm_.get(), &delay) < 0 || delay < 0) return 0;
    return static_cast<std::uint32_t>(delay);
  }

  std::uint64_t Underruns() const override { return underruns_.load(std::memory_order_relaxed); }

  std::string ErrorText() const override {
    return failed_.load(std::memory_order_acquire) ? std::string(errorText_.data()) : std::string();
  }

 private:
  // Waits until the device has room, is interrupted or fails; false once it failed.
  bool WaitForRoom() {
    pollfd* deviceFds = pollFds_.data() + 1;
    const auto deviceFdCount = static_cast<unsigned>(pollFds_.size() - 1);
    const int filled = snd_pcm_poll_descriptors(pcm_.get(), deviceFds, deviceFdCount);
    if (filled < 0) return Fail("snd_pcm_poll_descriptors", filled);
    pollFds_[0] = {wakeFd_.Get(), POLLIN, 0};
    const int ready = poll(pollFds_.data(), static_cast<nfds_t>(filled) + 1, kPollSliceMs);
    if (ready <= 0) return true;  // a time-out or a signal: the caller checks for a stall
    if ((pollFds_[0].revents & POLLIN) != 0) return true;
    unsigned short revents = 0;
    const int err = snd_pcm_poll_descriptors_revents(pcm_.get(), deviceFds, static_cast<unsigned>(filled), &revents);
    if (err < 0) return Fail("snd_pcm_poll_descriptors_revents", err);
    if ((revents & (POLLERR | POLLNVAL)) != 0) {
      switch (snd_pcm_state(pcm_.get())) {
        case SND_PCM_STATE_XRUN:
        case SND_PCM_STATE_SUSPENDED:
        case SND_PCM_STATE_PREPARED:
        case SND_PCM_STATE_RUNNING:
          return true;  // the next write reports and recovers it
        case SND_PCM_STATE_DISCONNECTED:
          return Fail("poll", -ENODEV);
        default:
          return Fail("poll", -EBADFD);
      }
    }
    return true;
  }

  // Records why the device failed and returns false; no allocation, so it is
  // safe on the writer's path.
  bool Fail(const char* what, int err) {
    if (err < 0) {
      std::snprintf(errorText_.data(), errorText_.size(), "%s %s: %s", what, name_.c_str(), snd_strerror(err));
    } else {
      std::snprintf(errorText_.data(), errorText_.size(), "%s: %s", name_.c_str(), what);
    }
    failed_.store(true, std::memory_order_release);
    return false;
  }

  PcmHandle pcm_;
  std::string name_;
  FileDescriptor wakeFd_;          // readable while interrupted
  std::vector<pollfd> pollFds_;  // the wake-up first, then the device's
  std::atomic<bool> interrupted_{false};
  std::atomic<bool> failed_{false};
  std::atomic<std::uint64_t> underruns_{0};
  std::array<char, 256> errorText_{};
};

class AlsaBackendImpl final : public AudioBackend {
 public:
  std::vector<std::string> ListDevices() override {
    InstallLibraryMessageHandler();
    std::vector<std::string> candidates{kDefaultDeviceName};
    void** hints = nullptr;
    if (snd_device_name_hint(-1, "pcm", &hints) >= 0) {
      for (void** hint = hints; *hint != nullptr; ++hint) {
        char* name = snd_device_name_get_hint(*hint, "NAME");
        char* direction = snd_device_name_get_hint(*hint, "IOID");
        // No direction means both.
        if (name != nullptr && (direction == nullptr || std::strcmp(direction, "Output") == 0) &&
            std::ranges::find(candidates, name) == candidates.end()) {
          candidates.emplace_back(name);
        }
        std::free(name);
        std::free(direction);
      }
      snd_device_name_free_hint(hints);
    }
    lastLibraryMessage[0] = '\0';
    std::vector<std::string> devices;
    for (const std::string& name : candidates) {
      if (name != kNullDeviceName && PlaysOutputFormat(name)) devices.push_back(name);
    }
    lastLibraryMessage[0] = '\0';
    return devices;
  }

  std::unique_ptr<AudioOutput> Open(const std::string& name, const OutputSettings& settings,
                                    std::string& error) override {
    const std::uint32_t blockFrames = settings.blockFrames;
    InstallLibraryMessageHandler();
    lastLibraryMessage[0] = '\0';
    if (blockFrames == 0) {
      error = "cannot open " + name + ": empty blocks";
      return nullptr;
    }
    int err = 0;
    PcmHandle pcm = OpenPcm(name, err);
    if (!pcm) {
      error = Describe("cannot open", name, err);
      return nullptr;
    }
    if (snd_pcm_type(pcm.get()) == SND_PCM_TYPE_NULL) {
      error = "cannot open " + name + ": the null device plays nothing";
      return nullptr;
    }
    if (!Configure(pcm.get(), blockFrames, err)) {
      error = Describe("cannot set up", name, err);
      return nullptr;
    }
    const int deviceFds = snd_pcm_poll_descriptors_count(pcm.get());
    if (deviceFds <= 0) {
      error = Describe("cannot poll", name, deviceFds < 0 ? deviceFds : -EINVAL);
      return nullptr;
    }
    const int wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd < 0) {
      error = "cannot open " + name + ": eventfd: " + std::strerror(errno);
      return nullptr;
    }
    auto output = std::make_unique<AlsaOutput>(std::move(pcm), name, wakeFd,
                                               std::vector<pollfd>(static_cast<std::size_t>(deviceFds) + 1));
    return output;
  }

 private:
  static bool Configure(snd_pcm_t* pcm, std::uint32_t blockFrames, int& err) {
    snd_pcm_hw_params_t* rawHw = nullptr;
    snd_pcm_sw_params_t* rawSw = nullptr;
    if ((err = snd_pcm_hw_params_malloc(&rawHw)) < 0) return false;
    std::unique_ptr<snd_pcm_hw_params_t, HwParamsFree> hw(rawHw);
    if ((err = snd_pcm_sw_params_malloc(&rawSw)) < 0) return false;
    std::unique_ptr<snd_pcm_sw_params_t, SwParamsFree> sw(rawSw);

    if (!RestrictToOutputFormat(pcm, hw.get(), err)) return false;
    const snd_pcm_uframes_t blocksPerPeriod =
        std::min(kMaxBlocksPerPeriod, (kMinPeriodFrames + blockFrames - 1) / blockFrames);
    snd_pcm_uframes_t period = blockFrames * blocksPerPeriod;
    int dir = 0;
    if ((err = snd_pcm_hw_params_set_period_size_near(pcm, hw.get(), &period, &dir)) < 0) return false;
    const snd_pcm_uframes_t minBuffer = std::max(kMinBufferBlocks * blockFrames, period + kMinBufferFrames);
    snd_pcm_uframes_t buffer = period * ((minBuffer + period - 1) / period);
    if ((err = snd_pcm_hw_params_set_buffer_size_near(pcm, hw.get(), &buffer)) < 0) return false;
    if ((err = snd_pcm_hw_params(pcm, hw.get())) < 0) return false;
    snd_pcm_hw_params_get_period_size(hw.get(), &period, &dir);
    snd_pcm_hw_params_get_buffer_size(hw.get(), &buffer);

    // Start as soon as one block is in, so that a single block is heard too.
    const snd_pcm_uframes_t startThreshold = std::min<snd_pcm_uframes_t>(blockFrames, buffer);
    if ((err = snd_pcm_sw_params_current(pcm, sw.get())) < 0) return false;
    if ((err = snd_pcm_sw_params_set_start_threshold(pcm, sw.get(), startThreshold)) < 0) return false;
    if ((err = snd_pcm_sw_params_set_avail_min(pcm, sw.get(), period)) < 0) return false;
    if ((err = snd_pcm_sw_params(pcm, sw.get())) < 0) return false;
    return (err = snd_pcm_prepare(pcm)) >= 0;
  }
};

}  // namespace

AudioBackend& AlsaBackend() {
  static AlsaBackendImpl backend;
  return backend;
}

}  // namespace calyra
