/*
 * Plays the host's output into a two-channel 44100 Hz PCM WAV file, or into nothing when no path
 * is set. createBuffers allocates the halves and an interleave buffer and creates the file with a
 * header that declares no data. start launches a pacing thread, which calls the buffer switch,
 * appends the filled half interleaved, patches the header's two sizes and waits until the block's
 * end time. That time comes from a Clock given through kCalyraFutureSetClock, else from the steady
 * clock. stop wakes either wait and joins the thread; a failed write ends writing but not pacing.
 */
#include "wav_file_driver.h"

#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <system_error>
#include <type_traits>

#include "drivers/asio_plugins/plugin_support.h"

namespace calyra {
namespace {

// The halves are interleaved with byte copies and written unchanged, and WAV stores samples
// little-endian.
static_assert(std::endian::native == std::endian::little, "half-buffers are copied into the file as they are");

using asio_plugin::CopyText;

constexpr std::int32_t kDriverVersion = 1;
constexpr char kDriverName[] = "Calyra WAV file";
constexpr int kChannels = 2;
constexpr const char* kChannelNames[kChannels] = {"Left", "Right"};
constexpr std::uint32_t kRate = 44100;
constexpr std::uint64_t kMicrosPerSecond = 1000000;
// The canonical 44-byte header: the RIFF size sits at offset 4 and the data size at 40, and both
// are patched after each block.
constexpr std::size_t kHeaderBytes = 44;
constexpr std::size_t kRiffSizeOffset = 4;
constexpr std::size_t kDataSizeOffset = 40;
// The RIFF size counts everything after itself: 36 header bytes and the data.
constexpr std::uint64_t kMaxDataBytes = 0xFFFFFFFFull - 36;

// Writes the low 16 bits, low byte first: 0x1234 becomes 34 12.
void PutLe16(std::uint8_t* at, std::uint32_t value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}

// For example, 44100 (0x0000AC44) becomes 44 AC 00 00.
void PutLe32(std::uint8_t* at, std::uint32_t value) {
  PutLe16(at, value);
  PutLe16(at + 2, value >> 16);
}

// Loops over partial writes and retries when a signal interrupts one. Any other error returns
// false and leaves errno for the caller.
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

// pwrite leaves the file offset alone, so later blocks still append at the end. A short pwrite
// also counts as a failure.
bool PatchLe32(int fd, std::size_t offset, std::uint32_t value) {
  std::uint8_t bytes[4];
  PutLe32(bytes, value);
  return pwrite(fd, bytes, sizeof bytes, static_cast<off_t>(offset)) == sizeof bytes;
}

// A PCM header for two channels at 44100 Hz with `sampleBytes` bytes a sample.
void WavHeader(std::uint8_t* h, std::uint32_t sampleBytes, std::uint32_t dataBytes) {
  // For 24-bit samples, frameBytes is 6, the byte rate is 44100 × 6 = 264600, the block align is 6
  // and the bit depth is 24.
  const std::uint32_t frameBytes = kChannels * sampleBytes;
  std::memcpy(h, "RIFF", 4);
  PutLe32(h + kRiffSizeOffset, 36 + dataBytes);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  PutLe32(h + 16, 16);
  PutLe16(h + 20, 1);
  PutLe16(h + 22, kChannels);
  PutLe32(h + 24, kRate);
  PutLe32(h + 28, kRate * frameBytes);
  PutLe16(h + 32, frameBytes);
  PutLe16(h + 34, sampleBytes * 8);
  std::memcpy(h + 36, "data", 4);
  PutLe32(h + kDataSizeOffset, dataBytes);
}

// The result is truncated: 512 frames give 512000000 / 44100 = 11609 µs. Pace always converts the
// total frame count, so the truncation never adds up over blocks.
std::uint64_t FramesToMicros(std::uint64_t frames) { return frames * kMicrosPerSecond / kRate; }

}  // namespace

WavFileDriver::WavFileDriver() = default;

// disposeBuffers stops and joins the pacing thread and closes the file.
WavFileDriver::~WavFileDriver() { disposeBuffers(); }

// There is nothing to connect to, so init always succeeds.
bool WavFileDriver::init(void* /*systemReference*/) { return true; }

void WavFileDriver::getDriverName(char* name) { CopyText(name, kDriverName, kASIODriverNameChars); }

std::int32_t WavFileDriver::getDriverVersion() { return kDriverVersion; }

void WavFileDriver::getErrorMessage(char* text) {
  std::lock_guard lock(messageMutex_);
  CopyText(text, errorMessage_, kASIOErrorMessageChars);
}

ASIOError WavFileDriver::start() {
  if (interleaved_ == nullptr) return kASIOInvalidMode;
  // A thread that is running and has not been asked to stop is left alone. Otherwise any thread
  // that has ended is joined, for example one stopped from its own buffer switch.
  if (thread_.joinable() && !stopRequested_.load(std::memory_order_acquire)) return kASIOOk;
  JoinEndedThread();
  // The event is allocated before clockWake_ is replaced, so an allocation failure leaves the
  // driver as it was.
  auto wake = std::unique_ptr<AutoResetEvent>(new (std::nothrow) AutoResetEvent);
  if (wake == nullptr) return kASIONoMemory;
  clockWake_ = std::move(wake);
  stopRequested_.store(false, std::memory_order_release);
  framesTaken_.store(0, std::memory_order_relaxed);
  // Writing resumes on every start while a file is open, even after an earlier failed write turned
  // it off.
  writing_ = fd_ >= 0;
  try {
    thread_ = std::thread([this] { Pace(); });
  } catch (const std::system_error&) {
    return kASIOHardwareFault;
  }
  return kASIOOk;
}

ASIOError WavFileDriver::stop() {
  if (!thread_.joinable()) return kASIOOk;
  {
    // The flag is stored under steadyMutex_, so the steady wait cannot check its predicate and
    // then sleep past the notify below.
    std::lock_guard lock(steadyMutex_);
    stopRequested_.store(true, std::memory_order_release);
  }
  // From the pacing thread itself, meaning a host stopping inside its buffer switch, only the flag
  // is set. RenderBlock sees it as soon as the switch returns, and the thread is joined by the
  // next start or disposeBuffers.
  if (thread_.get_id() == std::this_thread::get_id()) return kASIOOk;
  steadyWake_.notify_all();
  // Both waits are woken, since Pace sleeps on whichever one matches clock_.
  if (clock_ != nullptr) clock_->Interrupt(*clockWake_);
  thread_.join();
  return kASIOOk;
}

void WavFileDriver::JoinEndedThread() {
  if (thread_.joinable()) thread_.join();
}

// Each block's due time is worked out from the block count since the thread started, not from the
// last sleep, so rounding does not drift. For example, with 512 frames, after 3 blocks dueMicros =
// FramesToMicros(1536) = 34829. If 20000 µs have elapsed, the sleep is (14829 + 999) / 1000 = 15
// ms, rounded up.
void WavFileDriver::Pace() {
  const std::uint64_t startMicros = clock_ != nullptr ? clock_->NowMicros() : 0;
  const auto steadyStart = std::chrono::steady_clock::now();
  std::uint64_t blocks = 0;
  int half = 0;
  while (!stopRequested_.load(std::memory_order_acquire)) {
    if (!RenderBlock(half)) return;
    half ^= 1;
    ++blocks;
    const std::uint64_t dueMicros = FramesToMicros(blocks * static_cast<std::uint64_t>(blockFrames_));
    if (clock_ != nullptr) {
      const std::uint64_t elapsed = clock_->NowMicros() - startMicros;
      if (dueMicros > elapsed) {
        const auto sleepMs = static_cast<std::uint32_t>((dueMicros - elapsed + 999) / 1000);
        // The result is ignored: an interrupt only ends the sleep early, and the loop test then
        // finds stopRequested_.
        clock_->InterruptibleSleepMs(sleepMs, *clockWake_);
      }
    } else {
      std::unique_lock lock(steadyMutex_);
      // The predicate ends the wait at the due time or as soon as a stop is requested.
      steadyWake_.wait_until(lock, steadyStart + std::chrono::microseconds(dueMicros),
                             [this] { return stopRequested_.load(std::memory_order_acquire); });
    }
  }
}

// If a stop was requested while the host was in the switch, the half is neither counted nor
// written. After a failed write the rest of this run is paced but not written, and the host is
// asked for a reset if it supports one. The function returns false only for a stop.
bool WavFileDriver::RenderBlock(int half) {
  callbacks_.bufferSwitch(half, false);
  if (stopRequested_.load(std::memory_order_acquire)) return false;
  framesTaken_.fetch_add(blockFrames_, std::memory_order_relaxed);
  if (!writing_) return true;
  if (WriteBlock(half)) return true;
  writing_ = false;
  if (callbacks_.asioMessage != nullptr && callbacks_.asioMessage(kASIOSelectorSupported, kASIOResetRequest) != 0) {
    callbacks_.asioMessage(kASIOResetRequest, 0);
  }
  return true;
}

bool WavFileDriver::WriteBlock(int half) {
  // For example, 512 frames of 24-bit samples give 2 × 3 × 512 = 3072 bytes.
  const std::size_t blockBytes = std::size_t{kChannels} * sampleBytes_ * static_cast<std::size_t>(blockFrames_);
  // A block that would take the data past the RIFF limit is refused whole, so the file keeps every
  // earlier block and a header that matches them.
  if (dataBytes_ + blockBytes > kMaxDataBytes) {
    Fail("the WAV file is full (4 GiB)", 0);
    return false;
  }
  std::uint8_t* out = interleaved_.get();
  const std::uint8_t* left = halves_[0][half].get();
  const std::uint8_t* right = halves_[1][half].get();
  // Each frame takes one left sample followed by one right sample.
  for (std::int32_t frame = 0; frame < blockFrames_; ++frame) {
    std::memcpy(out, left, sampleBytes_);
    std::memcpy(out + sampleBytes_, right, sampleBytes_);
    out += 2 * sampleBytes_;
    left += sampleBytes_;
    right += sampleBytes_;
  }
  if (!WriteAll(fd_, interleaved_.get(), blockBytes)) {
    // errno is saved first because ftruncate may change it.
    const int err = errno;
    // Cut off a partly written block, so that the file stays what its header says.
    [[maybe_unused]] const int ignored = ftruncate(fd_, static_cast<off_t>(kHeaderBytes + dataBytes_));
    Fail("cannot write", err);
    return false;
  }
  dataBytes_ += blockBytes;
  // The check above keeps dataBytes_ at or below kMaxDataBytes, so both the cast and 36 +
  // dataBytes fit in 32 bits.
  const auto dataBytes = static_cast<std::uint32_t>(dataBytes_);
  // The sizes are patched after every block, so the file stays a valid WAV up to the last whole
  // block even if the driver is never disposed.
  if (!PatchLe32(fd_, kRiffSizeOffset, 36 + dataBytes) || !PatchLe32(fd_, kDataSizeOffset, dataBytes)) {
    Fail("cannot write", errno);
    return false;
  }
  return true;
}

// With an errno the message is "what path: reason", and without one it is "path: what". snprintf
// cuts it to the buffer.
void WavFileDriver::Fail(const char* what, int err) {
  std::lock_guard lock(messageMutex_);
  if (err != 0) {
    std::snprintf(errorMessage_, sizeof errorMessage_, "%s %s: %s", what, path_.c_str(), std::strerror(err));
  } else {
    std::snprintf(errorMessage_, sizeof errorMessage_, "%s: %s", path_.c_str(), what);
  }
}

ASIOError WavFileDriver::getChannels(std::int32_t* inputs, std::int32_t* outputs) {
  if (inputs != nullptr) *inputs = 0;
  if (outputs != nullptr) *outputs = kChannels;
  return kASIOOk;
}

ASIOError WavFileDriver::getLatencies(std::int32_t* input, std::int32_t* output) {
  if (input != nullptr) *input = 0;
  // Before createBuffers the latency is the preferred size; afterwards it is one block of the size
  // in use.
  if (output != nullptr) *output = blockFrames_ > 0 ? blockFrames_ : kWavFileDriverPreferredFrames;
  return kASIOOk;
}

ASIOError WavFileDriver::getBufferSize(std::int32_t* minimum, std::int32_t* maximum, std::int32_t* preferred,
                                       std::int32_t* granularity) {
  if (minimum != nullptr) *minimum = kWavFileDriverMinFrames;
  if (maximum != nullptr) *maximum = kWavFileDriverMaxFrames;
  if (preferred != nullptr) *preferred = kWavFileDriverPreferredFrames;
  // Any size from the minimum to the maximum is accepted, in steps of one frame.
  if (granularity != nullptr) *granularity = 1;
  return kASIOOk;
}

ASIOError WavFileDriver::canSampleRate(double sampleRate) {
  return sampleRate == kWavFileDriverRate ? kASIOOk : kASIONoClock;
}

ASIOError WavFileDriver::getSampleRate(double* sampleRate) {
  if (sampleRate == nullptr) return kASIOInvalidParameter;
  *sampleRate = kWavFileDriverRate;
  return kASIOOk;
}

ASIOError WavFileDriver::setSampleRate(double sampleRate) { return canSampleRate(sampleRate); }

ASIOError WavFileDriver::getClockSources(ASIOClockSource* /*sources*/, std::int32_t* /*count*/) {
  return kASIONotPresent;
}

ASIOError WavFileDriver::setClockSource(std::int32_t /*index*/) { return kASIONotPresent; }

// position counts the frames handed to the host since start, including any that were not written.
// The time comes from the Clock when one is set, else from the steady clock since its epoch.
ASIOError WavFileDriver::getSamplePosition(std::int64_t* position, std::int64_t* timeStampNs) {
  if (position == nullptr || timeStampNs == nullptr) return kASIOInvalidParameter;
  *position = framesTaken_.load(std::memory_order_relaxed);
  const std::uint64_t micros =
      clock_ != nullptr ? clock_->NowMicros()
                        : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                         std::chrono::steady_clock::now().time_since_epoch())
                                                         .count());
  *timeStampNs = static_cast<std::int64_t>(micros * 1000);
  return kASIOOk;
}

ASIOError WavFileDriver::getChannelInfo(ASIOChannelInfo* info) {
  if (info == nullptr || info->isInput || info->channelNumber < 0 || info->channelNumber >= kChannels) {
    return kASIOInvalidParameter;
  }
  const int channel = info->channelNumber;
  info->isActive = channelActive_[channel];
  info->channelGroup = 0;
  info->sampleType = sampleType_;
  CopyText(info->name, kChannelNames[channel], kASIOChannelNameChars);
  return kASIOOk;
}

ASIOError WavFileDriver::createBuffers(ASIOBufferInfo* records, std::int32_t count, std::int32_t bufferFrames,
                                       const ASIOCallbacks* callbacks) {
  // interleaved_ stands for "buffers exist", since it is set together with the halves.
  if (interleaved_ != nullptr) return kASIOInvalidMode;
  if (records == nullptr || count < 1 || count > kChannels || bufferFrames < kWavFileDriverMinFrames ||
      bufferFrames > kWavFileDriverMaxFrames) {
    return kASIOInvalidParameter;
  }
  bool asked[kChannels] = {false, false};
  for (std::int32_t i = 0; i < count; ++i) {
    const ASIOBufferInfo& record = records[i];
    if (record.isInput || record.channelNumber < 0 || record.channelNumber >= kChannels ||
        asked[record.channelNumber]) {
      return kASIOInvalidParameter;
    }
    asked[record.channelNumber] = true;
  }
  if (callbacks == nullptr || callbacks->bufferSwitch == nullptr) return kASIONoMemory;
  const std::uint32_t sampleBytes = asio_plugin::SampleBytes(sampleType_);
  if (sampleBytes == 0) {
    std::lock_guard lock(messageMutex_);
    std::snprintf(errorMessage_, sizeof errorMessage_, "sample type %d is not supported (16, 17 or 18)",
                  static_cast<int>(sampleType_));
    return kASIONotPresent;
  }

  const std::size_t halfBytes = std::size_t{sampleBytes} * static_cast<std::size_t>(bufferFrames);
  std::unique_ptr<std::uint8_t[]> halves[kChannels][2];
  for (auto& channel : halves) {
    for (auto& half : channel) half.reset(new (std::nothrow) std::uint8_t[halfBytes]());
  }
  // The interleave buffer is not zeroed, because WriteBlock overwrites every byte it writes out.
  std::unique_ptr<std::uint8_t[]> interleaved(new (std::nothrow) std::uint8_t[kChannels * halfBytes]);
  // The allocations are checked only after all of them have been tried; on failure the locals free
  // whatever was made.
  for (const auto& channel : halves) {
    if (channel[0] == nullptr || channel[1] == nullptr || interleaved == nullptr) return kASIONoMemory;
  }

  int fd = -1;
  // With an empty path no file is made and blocks are paced and dropped. O_TRUNC replaces an
  // existing file, and the header declares 0 data bytes until the first block.
  if (!path_.empty()) {
    fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    std::uint8_t header[kHeaderBytes];
    WavHeader(header, sampleBytes, 0);
    if (fd < 0 || !WriteAll(fd, header, sizeof header)) {
      // errno is saved before close can change it.
      const int err = errno;
      if (fd >= 0) close(fd);
      Fail("cannot create", err);
      return kASIOHardwareFault;
    }
  }

  // The host's records are filled only once nothing else can fail.
  for (std::int32_t i = 0; i < count; ++i) {
    const int channel = records[i].channelNumber;
    records[i].buffers[0] = halves[channel][0].get();
    records[i].buffers[1] = halves[channel][1].get();
    channelActive_[channel] = true;
  }
  for (int channel = 0; channel < kChannels; ++channel) {
    halves_[channel][0] = std::move(halves[channel][0]);
    halves_[channel][1] = std::move(halves[channel][1]);
  }
  interleaved_ = std::move(interleaved);
  callbacks_ = *callbacks;
  blockFrames_ = bufferFrames;
  sampleBytes_ = sampleBytes;
  fd_ = fd;
  dataBytes_ = 0;
  return kASIOOk;
}

ASIOError WavFileDriver::disposeBuffers() {
  stop();
  // Joins a thread that stopped itself, which stop() leaves unjoined.
  JoinEndedThread();
  if (interleaved_ == nullptr) return kASIOInvalidMode;
  // The header is already current from the last block, so closing the file needs no final patch.
  CloseFile();
  for (int channel = 0; channel < kChannels; ++channel) {
    halves_[channel][0].reset();
    halves_[channel][1].reset();
    channelActive_[channel] = false;
  }
  interleaved_.reset();
  callbacks_ = ASIOCallbacks{};
  blockFrames_ = 0;
  sampleBytes_ = 0;
  return kASIOOk;
}

void WavFileDriver::CloseFile() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

ASIOError WavFileDriver::controlPanel() { return kASIONotPresent; }

ASIOError WavFileDriver::future(std::int32_t selector, void* options) {
  switch (selector) {
    case kCalyraFutureSetClock:
    case kCalyraFutureSetOutputPath:
    case kCalyraFutureSetSampleType:
      break;
    default:
      return kASIONotPresent;
  }
  // All three settings are refused while buffers exist.
  if (interleaved_ != nullptr) return kASIOInvalidMode;
  if (selector == kCalyraFutureSetClock) {
    // The pointer is kept but not owned. Null is accepted and sends pacing back to the steady
    // clock.
    clock_ = static_cast<Clock*>(options);
    return kASIOOk;
  }
  if (options == nullptr) return kASIOInvalidParameter;
  if (selector == kCalyraFutureSetOutputPath) {
    try {
      // The path is copied into path_, so the caller's string need not outlive the call.
      path_ = static_cast<const char*>(options);
    } catch (const std::bad_alloc&) {
      return kASIONoMemory;
    }
    return kASIOOk;
  }
  // The type is not checked here; createBuffers refuses any type that SampleBytes does not size.
  sampleType_ = *static_cast<const ASIOSampleType*>(options);
  return kASIOOk;
}

ASIOError WavFileDriver::outputReady() { return kASIONotPresent; }

}  // namespace calyra

// A nothrow new hands the host null when allocation fails, instead of throwing.
CALYRA_ASIO_DRIVER_EXPORT calyra::IASIO* CalyraCreateASIODriver() {
  return new (std::nothrow) calyra::WavFileDriver;
}

// A compile-time check that the export has exactly the host's factory type.
static_assert(std::is_same_v<decltype(&CalyraCreateASIODriver), calyra::ASIODriverFactory>);
