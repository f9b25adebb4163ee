#pragma once

// The WAV-file driver: an IASIO device with two 16-, 24- or 32-bit output
// channels at 44100 Hz that writes what the host renders into a stereo PCM WAV
// file of that sample size, or discards it.
//
// Before createBuffers the host hands it, through `future`:
//   kCalyraFutureSetSampleType  the registered type (default 16). getChannelInfo
//                               reports it whatever it is, so that a host
//                               refuses a type it cannot mix; createBuffers
//                               refuses any type but 16, 17 and 18.
//   kCalyraFutureSetOutputPath  the file, created at createBuffers (none: discard).
//   kCalyraFutureSetClock       the clock that paces the blocks (none: the
//                               driver's own steady pacing).
// These are refused with kASIOInvalidMode once buffers exist.
//
// Pacing: after start, a thread of the driver runs the buffer switch for one
// block, writes the block and then sleeps one block's duration on the host's
// clock (deadlines counted from start, so rounding does not drift). With a
// VirtualClock the blocks therefore follow the host's Advance calls, and while
// the thread waits for the next block it is one of the clock's sleepers. The
// first block is taken at start.
//
// The host's clock is used only through its virtual functions, and its sleep is
// ended by Clock::Interrupt: this module has no copy of the platform library,
// whose events would not wake a sleeper of the host's.
//
// Threads: the host calls every operation from one thread at a time. stop may
// also come from the driver's own thread (a host that stops the driver in its
// message callback); the thread then ends after the current block, unwritten,
// and is joined by the next start, disposeBuffers or the destructor.
//
// The WAV header is brought up to date after every block, so the file is
// complete even if the host never disposes of the buffers. A write that fails
// (or a file reaching 4 GiB) ends the writing: the error message says why and
// the host gets a reset request.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "mixing/asio_types.h"
#include "platform/clock.h"
#include "platform/events.h"

namespace calyra {

inline constexpr double kWavFileDriverRate = 44100.0;
inline constexpr std::int32_t kWavFileDriverMinFrames = 64;
inline constexpr std::int32_t kWavFileDriverMaxFrames = 8192;
inline constexpr std::int32_t kWavFileDriverPreferredFrames = 512;

class WavFileDriver final : public IASIO {
 public:
  WavFileDriver();
  ~WavFileDriver() override;
  WavFileDriver(const WavFileDriver&) = delete;
  WavFileDriver& operator=(const WavFileDriver&) = delete;

  bool init(void* systemReference) override;
  void getDriverName(char* name) override;
  std::int32_t getDriverVersion() override;
  void getErrorMessage(char* text) override;
  // kASIOInvalidMode without buffers; kASIOOk when already running.
  ASIOError start() override;
  // Returns once no buffer switch runs any more (called from the driver's own
  // thread, once the current one has returned).
  ASIOError stop() override;
  // 0 inputs, 2 outputs.
  ASIOError getChannels(std::int32_t* inputs, std::int32_t* outputs) override;
  // Output: one block, taken at the start of its period.
  ASIOError getLatencies(std::int32_t* input, std::int32_t* output) override;
  // Any size from kWavFileDriverMinFrames to kWavFileDriverMaxFrames.
  ASIOError getBufferSize(std::int32_t* minimum, std::int32_t* maximum, std::int32_t* preferred,
                          std::int32_t* granularity) override;
  // Only kWavFileDriverRate; anything else is kASIONoClock.
  ASIOError canSampleRate(double sampleRate) override;
  ASIOError getSampleRate(double* sampleRate) override;
  ASIOError setSampleRate(double sampleRate) override;
  ASIOError getClockSources(ASIOClockSource* sources, std::int32_t* count) override;
  ASIOError setClockSource(std::int32_t index) override;
  // Frames taken since start; the time stamp is the pacing clock's, in ns.
  ASIOError getSamplePosition(std::int64_t* position, std::int64_t* timeStampNs) override;
  // Output channels 0 and 1, active once their buffers exist; anything else is
  // kASIOInvalidParameter.
  ASIOError getChannelInfo(ASIOChannelInfo* info) override;
  // Output channels 0 and 1 only, each at most once; creates the file.
  // kASIOInvalidParameter for bad records or a size out of range, kASIONoMemory
  // without a buffer switch or memory, kASIONotPresent for an unsupported sample
  // type, kASIOHardwareFault when the file cannot be created; the error message
  // then says why and nothing is kept.
  ASIOError createBuffers(ASIOBufferInfo* records, std::int32_t count, std::int32_t bufferFrames,
                          const ASIOCallbacks* callbacks) override;
  // Stops first; closes the file.
  ASIOError disposeBuffers() override;
  ASIOError controlPanel() override;
  ASIOError future(std::int32_t selector, void* options) override;
  // kASIONotPresent: the block is taken once the buffer switch returns.
  ASIOError outputReady() override;

 private:
  void Pace();
  // Runs the buffer switch for `half` and writes the block; false once the
  // driver stopped meanwhile or writing failed.
  bool RenderBlock(int half);
  bool WriteBlock(int half);
  void Fail(const char* what, int err);
  void JoinEndedThread();
  void CloseFile();

  mutable std::mutex messageMutex_;  // the pacing thread may write the message
  char errorMessage_[kASIOErrorMessageChars] = {};
  Clock* clock_ = nullptr;
  std::string path_;
  ASIOSampleType sampleType_ = kASIOSampleInt16;

  // Set by createBuffers, cleared by disposeBuffers.
  ASIOCallbacks callbacks_{};
  std::int32_t blockFrames_ = 0;
  std::uint32_t sampleBytes_ = 0;
  std::unique_ptr<std::uint8_t[]> halves_[2][2];  // [channel][half]
  bool channelActive_[2] = {false, false};
  std::unique_ptr<std::uint8_t[]> interleaved_;  // one block as the file holds it
  int fd_ = -1;
  std::uint64_t dataBytes_ = 0;
  bool writing_ = false;  // pacing thread only while it runs

  std::thread thread_;
  std::atomic<bool> stopRequested_{false};
  std::atomic<std::int64_t> framesTaken_{0};
  // Ends the pacing thread's sleep on the host's clock (through clock_->Interrupt).
  std::unique_ptr<AutoResetEvent> clockWake_;
  // Ends the driver's own pacing wait when there is no host clock.
  std::mutex steadyMutex_;
  std::condition_variable steadyWake_;
};

}  // namespace calyra
