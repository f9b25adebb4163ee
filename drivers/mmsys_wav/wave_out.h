#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "drivers/backends/audio_device.h"
#include "platform/events.h"

namespace calyra {

// The wave-out layer: the shape of the multimedia wave-out service (open with a
// format query, prepare, write, reset, close, a done notification per block)
// over the audio back ends. A device id is a position in ListOutputDevices as
// of the last WaveOutGetNumDevs.

using MmResult = std::uint32_t;
inline constexpr MmResult kMmSysErrNoError = 0;
inline constexpr MmResult kMmSysErrError = 1;  // the device could not be opened
inline constexpr MmResult kMmSysErrBadDeviceId = 2;
inline constexpr MmResult kMmSysErrInvalHandle = 5;  // the stream is closed
inline constexpr MmResult kMmSysErrNoDriver = 6;     // the device failed; the stream plays no more
inline constexpr MmResult kMmSysErrNoMem = 7;
inline constexpr MmResult kMmSysErrInvalParam = 11;
inline constexpr MmResult kWaveErrBadFormat = 32;
inline constexpr MmResult kWaveErrStillPlaying = 33;
inline constexpr MmResult kWaveErrUnprepared = 34;

inline constexpr std::uint16_t kWaveFormatPcm = 1;

// The format record. Only PCM, 2 channels, 44100 Hz, 16 bits, block alignment
// 4 and 176400 bytes per second are played; extraSize is not looked at.
struct WaveFormat {
  std::uint16_t formatTag = 0;
  std::uint16_t channels = 0;
  std::uint32_t samplesPerSec = 0;
  std::uint32_t avgBytesPerSec = 0;
  std::uint16_t blockAlign = 0;
  std::uint16_t bitsPerSample = 0;
  std::uint16_t extraSize = 0;
};

// Header flags.
inline constexpr std::uint32_t kWhdrDone = 0x01;
inline constexpr std::uint32_t kWhdrPrepared = 0x02;
inline constexpr std::uint32_t kWhdrInQueue = 0x10;

// One block handed to the device. The caller owns it and its data, and must not
// change either while kWhdrInQueue is set. Only whole frames of bufferLength
// are played. flags is atomic because the layer's thread sets kWhdrDone (with
// release ordering) while the caller may be looking at it.
struct WaveHeader {
  char* data = nullptr;
  std::uint32_t bufferLength = 0;
  std::uint32_t bytesRecorded = 0;
  std::uintptr_t user = 0;
  std::atomic<std::uint32_t> flags{0};
  std::uint32_t loops = 0;  // loops are not played
  WaveHeader* next = nullptr;  // the layer's own link while queued
  std::uintptr_t reserved = 0;
};

// Notifications, numbered as the service numbers them.
enum class WaveOutMessage : std::uint32_t {
  Open = 0x3BB,   // the device was opened and started; from Open, on its caller's thread
  Close = 0x3BC,  // the device was closed; from Close, on its caller's thread
  Done = 0x3BD,   // a block is done; on the layer's thread, header = the block
};

class WaveOut;

// Called without any lock of the layer held. It must not call the layer (Reset
// and Close refuse to run on the layer's thread) and should only set flags or
// signal events.
using WaveOutCallback = void (*)(WaveOut* waveOut, WaveOutMessage message, void* instance, WaveHeader* header);

// The product name as the device list shows it: at most 31 characters.
inline constexpr std::size_t kMaxProductNameChars = 31;

struct WaveOutCaps {
  char productName[kMaxProductNameChars + 1] = {};
};

// Lists the devices again (ALSA's playable devices, then the render device)
// and returns how many there are; never 0. The ids used by the calls below
// refer to this list until the next call. Opens and closes each ALSA device to
// check it, so it takes a moment; thread-safe.
unsigned WaveOutGetNumDevs();
// kMmSysErrBadDeviceId for an id outside the list; lists the devices first if
// that was never done.
MmResult WaveOutGetDevCaps(unsigned deviceId, WaveOutCaps& caps);

// An open wave-out stream. A thread of the layer (a tracked thread, so that
// offline rendering waits for it) plays the queued blocks in order through the
// back end, then marks each done: the header's kWhdrDone flag, then the Done
// notification. "Done" means the device has taken the block: ALSA plays it
// within its buffer (at least four blocks and 100 ms), the render device within
// one block. The output latency is what is queued here plus that buffer;
// GetPosition tells what has been heard.
//
// Write, PrepareHeader and UnprepareHeader may be called from any thread;
// Reset and Close from any thread but the layer's own, one at a time.
// The layer's thread allocates nothing per block and takes only the stream's
// queue lock, twice per block.
class WaveOut {
 public:
  WaveOut(const WaveOut&) = delete;
  WaveOut& operator=(const WaveOut&) = delete;
  // Resets and closes the stream if that was not done.
  ~WaveOut();

  // The format query: 0 when the device would play the format. Opens nothing.
  static MmResult QueryFormat(unsigned deviceId, const WaveFormat& format);
  // Opens the device with `output` (its block size sizes the back end's
  // buffer; kMmSysErrInvalParam when 0), starts the layer's thread and sends
  // the Open notification. On failure waveOut stays empty and nothing is left
  // open; error (when given) receives the back end's reason. callback may be
  // null.
  static MmResult Open(std::unique_ptr<WaveOut>& waveOut, unsigned deviceId, const WaveFormat& format,
                       const OutputSettings& output, WaveOutCallback callback, void* instance,
                       std::string* error = nullptr);

  // kMmSysErrInvalParam for a header without data or whole frames;
  // kWaveErrStillPlaying while it is queued.
  MmResult PrepareHeader(WaveHeader& header);
  MmResult UnprepareHeader(WaveHeader& header);
  // Queues a prepared block: clears kWhdrDone and sets kWhdrInQueue.
  // kWaveErrUnprepared, kWaveErrStillPlaying when already queued,
  // kMmSysErrNoDriver once the device failed, kMmSysErrInvalHandle once closed.
  MmResult Write(WaveHeader& header);
  // Stops the output and returns every queued block as done, promptly even
  // while the back end is blocked in a write. Returns once all are done.
  MmResult Reset();
  // Closes the device and sends the Close notification; kWaveErrStillPlaying
  // while blocks are queued (Reset first). Afterwards every call returns
  // kMmSysErrInvalHandle.
  MmResult Close();

  // Frames the device has played since the stream opened (the sample
  // position of the wave-out service): the frames written less those the device
  // still holds, as of the layer's last write, and never less than before.
  // Frames a reset discarded count as played. Any thread; brought up to date
  // before a block is marked done.
  std::uint64_t GetPosition() const { return playedFrames_.load(std::memory_order_acquire); }

  // When the device fails (a sound card unplugged, a file that cannot be
  // written), the stream returns every queued block as done, later writes
  // fail with kMmSysErrNoDriver and ErrorText says why. Both stay readable
  // after Close, as does Underruns.
  bool Failed() const { return failed_.load(std::memory_order_acquire); }
  std::string ErrorText() const;
  std::uint64_t Underruns() const;

 private:
  WaveOut(std::unique_ptr<AudioOutput> output, WaveOutCallback callback, void* instance);

  void Play();
  // After a block of `frames` was written: the device's delay tells what of it
  // has been played.
  void UpdatePosition(std::uint64_t frames);
  void ReturnAsDone(WaveHeader* list);
  void Notify(WaveOutMessage message, WaveHeader* header);

  std::unique_ptr<AudioOutput> output_;
  const WaveOutCallback callback_;
  void* const instance_;

  std::mutex controlMutex_;  // one Reset or Close at a time
  mutable std::mutex queueMutex_;  // the queue, the requests and the device below
  WaveHeader* queueHead_ = nullptr;  // the block being played, then the rest in order
  WaveHeader* queueTail_ = nullptr;
  bool resetRequested_ = false;
  bool closing_ = false;
  bool closed_ = false;
  std::atomic<bool> failed_{false};
  std::uint64_t writtenFrames_ = 0;  // the layer's thread only
  std::atomic<std::uint64_t> playedFrames_{0};
  std::string closedErrorText_;  // what ErrorText and Underruns report once closed
  std::uint64_t closedUnderruns_ = 0;

  AutoResetEvent wake_;       // a block was queued, or a request made
  AutoResetEvent resetDone_;  // the layer's thread finished a reset
  AutoResetEvent exited_;     // the layer's thread is about to end
  std::thread thread_;
  std::thread::id threadId_;
};

}  // namespace calyra
