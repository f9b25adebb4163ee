/*
 * Presents a winmm-shaped wave-out service on top of the audio back ends. A process-wide device
 * table maps ids to back-end devices. It is filled on first lookup and refreshed by
 * WaveOutGetNumDevs. WaveOut::Open opens an AudioOutput and starts a tracked thread that runs
 * Play. Write links prepared headers into a queue under queueMutex_. Play writes the head block to
 * the device, derives the played position from the device's delay, and hands blocks back through
 * the callback as done. Reset and Close interrupt a blocked device write, then wait on resetDone_
 * or exited_ for that thread.
 */
#include "drivers/mmsys_wav/wave_out.h"

#include <algorithm>
#include <optional>
#include <span>
#include <system_error>
#include <vector>

#include "platform/threads.h"

namespace calyra {
namespace {

struct DeviceTable {
  std::mutex mutex;
  std::vector<OutputDevice> devices;
  bool listed = false;
};

DeviceTable& Devices() {
  static DeviceTable table;
  return table;
}

// The first lookup lists the devices if nothing has listed them yet; the entry is returned by
// value so the caller uses it without holding the table lock.
std::optional<OutputDevice> DeviceById(unsigned deviceId) {
  DeviceTable& table = Devices();
  std::lock_guard lock(table.mutex);
  if (!table.listed) {
    table.devices = ListOutputDevices();
    table.listed = true;
  }
  if (deviceId >= table.devices.size()) return std::nullopt;
  return table.devices[deviceId];
}

// All six fields must match exactly, including the derived blockAlign and avgBytesPerSec, so a
// format whose byte rate disagrees with its rate and frame size is refused.
bool IsOutputFormat(const WaveFormat& format) {
  return format.formatTag == kWaveFormatPcm && format.channels == kOutputChannels &&
         format.samplesPerSec == kOutputFrameRate && format.bitsPerSample == kOutputBitsPerSample &&
         format.blockAlign == kOutputFrameBytes && format.avgBytesPerSec == kOutputFrameRate * kOutputFrameBytes;
}

}  // namespace

unsigned WaveOutGetNumDevs() {
  // The listing runs before the lock is taken; ids are positions in the latest list, so a change
  // in the devices between calls shifts them.
  std::vector<OutputDevice> devices = ListOutputDevices();
  DeviceTable& table = Devices();
  std::lock_guard lock(table.mutex);
  table.devices = std::move(devices);
  table.listed = true;
  return static_cast<unsigned>(table.devices.size());
}

MmResult WaveOutGetDevCaps(unsigned deviceId, WaveOutCaps& caps) {
  const std::optional<OutputDevice> device = DeviceById(deviceId);
  if (!device) return kMmSysErrBadDeviceId;
  // caps is zeroed first, so the bytes after a truncated or short name are all zero.
  caps = WaveOutCaps{};
  const std::size_t length = std::min(device->name.size(), kMaxProductNameChars);
  std::copy_n(device->name.begin(), length, caps.productName);
  return kMmSysErrNoError;
}

MmResult WaveOut::QueryFormat(unsigned deviceId, const WaveFormat& format) {
  if (!DeviceById(deviceId)) return kMmSysErrBadDeviceId;
  return IsOutputFormat(format) ? kMmSysErrNoError : kWaveErrBadFormat;
}

MmResult WaveOut::Open(std::unique_ptr<WaveOut>& waveOut, unsigned deviceId, const WaveFormat& format,
                       const OutputSettings& output, WaveOutCallback callback, void* instance,
                       std::string* error) {
  // Cleared first so that every failing return leaves waveOut null.
  waveOut.reset();
  const std::optional<OutputDevice> device = DeviceById(deviceId);
  if (!device) return kMmSysErrBadDeviceId;
  if (!IsOutputFormat(format)) return kWaveErrBadFormat;
  if (output.blockFrames == 0) return kMmSysErrInvalParam;
  std::string reason;
  std::unique_ptr<AudioOutput> opened = device->backend->Open(device->name, output, reason);
  if (!opened) {
    if (error != nullptr) *error = std::move(reason);
    return kMmSysErrError;
  }
  std::unique_ptr<WaveOut> stream(new WaveOut(std::move(opened), callback, instance));
  try {
    stream->thread_ = StartTrackedThread([raw = stream.get()] { raw->Play(); });
  } catch (const std::system_error& failure) {
    if (error != nullptr) *error = failure.what();
    // With closed_ set, the destructor's Close returns kMmSysErrInvalHandle at once, ending its
    // loop, and the stream is freed on return.
    stream->closed_ = true;  // no thread to end
    return kMmSysErrNoMem;
  }
  // Reset and Close compare against this id and refuse calls from the thread, which could never
  // wait for itself.
  stream->threadId_ = stream->thread_.get_id();
  waveOut = std::move(stream);
  // Sent only once waveOut owns the stream, so the callback sees the handle it will be given.
  waveOut->Notify(WaveOutMessage::Open, nullptr);
  return kMmSysErrNoError;
}

WaveOut::WaveOut(std::unique_ptr<AudioOutput> output, WaveOutCallback callback, void* instance)
    : output_(std::move(output)), callback_(callback), instance_(instance) {}

WaveOut::~WaveOut() {
  // A caller that still writes while the stream is destroyed is at fault; one
  // that merely left blocks queued has them returned first.
  while (Close() == kWaveErrStillPlaying) Reset();
}

MmResult WaveOut::PrepareHeader(WaveHeader& header) {
  // A buffer must hold at least one frame, since Play writes whole frames only.
  if (header.data == nullptr || header.bufferLength < kOutputFrameBytes) return kMmSysErrInvalParam;
  if ((header.flags.load(std::memory_order_acquire) & kWhdrInQueue) != 0) return kWaveErrStillPlaying;
  header.flags.fetch_or(kWhdrPrepared, std::memory_order_acq_rel);
  return kMmSysErrNoError;
}

MmResult WaveOut::UnprepareHeader(WaveHeader& header) {
  if ((header.flags.load(std::memory_order_acquire) & kWhdrInQueue) != 0) return kWaveErrStillPlaying;
  header.flags.fetch_and(~kWhdrPrepared, std::memory_order_acq_rel);
  return kMmSysErrNoError;
}

MmResult WaveOut::Write(WaveHeader& header) {
  const std::uint32_t flags = header.flags.load(std::memory_order_acquire);
  if ((flags & kWhdrPrepared) == 0) return kWaveErrUnprepared;
  if ((flags & kWhdrInQueue) != 0) return kWaveErrStillPlaying;
  {
    std::lock_guard lock(queueMutex_);
    // Once Close has begun, or the device has failed, the header is refused and keeps its flags.
    if (closed_ || closing_) return kMmSysErrInvalHandle;
    if (failed_.load(std::memory_order_relaxed)) return kMmSysErrNoDriver;
    header.next = nullptr;
    // The done bit is cleared and the in-queue bit set before the header joins the list, so a
    // second Write of it is refused.
    header.flags.store((flags & ~kWhdrDone) | kWhdrInQueue, std::memory_order_release);
    if (queueTail_ != nullptr) {
      queueTail_->next = &header;
    } else {
      queueHead_ = &header;
    }
    queueTail_ = &header;
  }
  wake_.Set();
  return kMmSysErrNoError;
}

MmResult WaveOut::Reset() {
  if (std::this_thread::get_id() == threadId_) return kMmSysErrError;
  // controlMutex_ lets one Reset or Close run at a time; the wait below ends only when Play has
  // stopped the device and returned every queued block.
  std::lock_guard control(controlMutex_);
  {
    std::lock_guard lock(queueMutex_);
    if (closed_) return kMmSysErrInvalHandle;
    resetRequested_ = true;
    // Under the queue lock, so that the layer's thread cannot end the
    // interruption (Stop) before it has seen the request.
    output_->Interrupt();
  }
  wake_.Set();
  resetDone_.Wait();
  return kMmSysErrNoError;
}

MmResult WaveOut::Close() {
  if (std::this_thread::get_id() == threadId_) return kMmSysErrError;
  std::lock_guard control(controlMutex_);
  {
    std::lock_guard lock(queueMutex_);
    if (closed_) return kMmSysErrInvalHandle;
    // Queued blocks must be returned first by Reset, as the destructor does.
    if (queueHead_ != nullptr) return kWaveErrStillPlaying;
    closing_ = true;
    output_->Interrupt();
  }
  wake_.Set();
  // An event rather than join alone: a tracked caller waiting here counts as
  // idle, which the render device may be waiting for.
  exited_.Wait();
  thread_.join();
  std::unique_ptr<AudioOutput> output;
  {
    std::lock_guard lock(queueMutex_);
    closed_ = true;
    // Kept under the lock before the output goes, so ErrorText and Underruns still answer after
    // Close.
    closedErrorText_ = output_->ErrorText();
    closedUnderruns_ = output_->Underruns();
    output = std::move(output_);
  }
  // Destroyed outside the queue lock, after the thread has joined.
  output.reset();
  Notify(WaveOutMessage::Close, nullptr);
  return kMmSysErrNoError;
}

std::string WaveOut::ErrorText() const {
  std::lock_guard lock(queueMutex_);
  return output_ != nullptr ? output_->ErrorText() : closedErrorText_;
}

std::uint64_t WaveOut::Underruns() const {
  std::lock_guard lock(queueMutex_);
  return output_ != nullptr ? output_->Underruns() : closedUnderruns_;
}

void WaveOut::Notify(WaveOutMessage message, WaveHeader* header) {
  if (callback_ != nullptr) callback_(this, message, instance_, header);
}

void WaveOut::ReturnAsDone(WaveHeader* list) {
  while (list != nullptr) {
    WaveHeader* const header = list;
    // Read the link first: once done, the caller may queue the block again.
    list = header->next;
    const std::uint32_t flags = header->flags.load(std::memory_order_relaxed);
    header->flags.store((flags & ~kWhdrInQueue) | kWhdrDone, std::memory_order_release);
    Notify(WaveOutMessage::Done, header);
  }
}

// With 4096 frames written and a device delay of 1024, played becomes 3072; the delay is capped at
// what was written, and a smaller result is ignored, so the position never moves back.
void WaveOut::UpdatePosition(std::uint64_t frames) {
  writtenFrames_ += frames;
  const std::uint64_t held = std::min<std::uint64_t>(output_->DelayFrames(), writtenFrames_);
  const std::uint64_t played = writtenFrames_ - held;
  if (played > playedFrames_.load(std::memory_order_relaxed)) playedFrames_.store(played, std::memory_order_release);
}

void WaveOut::Play() {
  RaiseCurrentThreadPriority(ThreadPriority::High);
  for (;;) {
    WaveHeader* header = nullptr;
    WaveHeader* returned = nullptr;
    bool reset = false;
    {
      std::lock_guard lock(queueMutex_);
      if (closing_) break;
      // A reset takes the whole queue, including the head block an interrupted write left in
      // place.
      if (resetRequested_) {
        resetRequested_ = false;
        reset = true;
        returned = queueHead_;
        queueHead_ = queueTail_ = nullptr;
      } else {
        header = queueHead_;
      }
    }
    if (reset) {
      output_->Stop();
      // The frames the device dropped on Stop count as played, so the position matches what was
      // written.
      playedFrames_.store(writtenFrames_, std::memory_order_release);
      ReturnAsDone(returned);
      resetDone_.Set();
      continue;
    }
    if (header == nullptr) {
      wake_.Wait();
      continue;
    }
    // Rounded down to whole frames: 4099 bytes of 4-byte frames write 4096.
    const std::size_t bytes = header->bufferLength / kOutputFrameBytes * kOutputFrameBytes;
    const WriteResult result =
        output_->Write(std::span(reinterpret_cast<const std::uint8_t*>(header->data), bytes));
    // The head stays queued; the next pass finds the pending reset or close flag.
    if (result == WriteResult::Interrupted) continue;  // a reset or close is waiting
    if (result == WriteResult::Written) UpdatePosition(bytes / kOutputFrameBytes);
    {
      std::lock_guard lock(queueMutex_);
      // Only this thread removes the head on success, so the header read outside the lock is still
      // the head here.
      if (result == WriteResult::Written) {
        queueHead_ = header->next;
        if (queueHead_ == nullptr) queueTail_ = nullptr;
        header->next = nullptr;
        returned = header;
      } else {
        // After a failed write every queued block is returned, and further Writes get
        // kMmSysErrNoDriver.
        failed_.store(true, std::memory_order_release);
        returned = queueHead_;
        queueHead_ = queueTail_ = nullptr;
      }
    }
    ReturnAsDone(returned);
  }
  // Close waits on this before joining the thread.
  exited_.Set();
}

}  // namespace calyra
