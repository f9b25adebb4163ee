#pragma once

// The JACK driver: an IASIO device over a client of a running JACK server (it
// never starts one; the server is the one JACK_DEFAULT_SERVER names, else the
// default). Two output ports, connected at start to the server's first two
// physical playback ports when there are such ports. It runs at the server's
// rate and block size and offers no other: setSampleRate to another rate is
// kASIONoClock, and createBuffers takes only the server's block size.
//
// The sample type is the registered one, handed over with
// kCalyraFutureSetSampleType before createBuffers (default 18); getChannelInfo
// reports it as it is, and createBuffers accepts 16, 17 and 18 only.
//
// Threads:
// - The host calls the operations from one thread at a time; stop may also
//   come from the driver's message thread (a host stopping the driver in its
//   message callback) and is then serialised with the host's calls.
// - The host's buffer switch runs inside JACK's process callback, on JACK's
//   real-time thread; the half it filled is converted to float into the ports
//   there, with no allocation and no lock. A cycle whose size is not the
//   buffers' size, and every cycle while stopped, is silent.
// - asioMessage runs on the driver's own message thread (from createBuffers to
//   disposeBuffers), never on a JACK thread, so the host may stop the driver
//   from it: when the server goes away (a reset request; no buffer switch is
//   called any more and start then fails until init connects anew) and when
//   the block size changes (kASIOBufferSizeChange if the host supports it,
//   else a reset request).
// After stop returns no buffer switch runs; after disposeBuffers no callback
// of the host's runs at all.

#include <jack/jack.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <semaphore>
#include <thread>

#include "mixing/asio_types.h"

namespace calyra {

inline constexpr int kJackDriverChannels = 2;

class JackDriver final : public IASIO {
 public:
  JackDriver();
  ~JackDriver() override;
  JackDriver(const JackDriver&) = delete;
  JackDriver& operator=(const JackDriver&) = delete;

  // Connects to the server (a driver already connected first lets go of its
  // buffers and its old connection). False, with the reason in the error
  // message, when no server answers or the ports cannot be made.
  bool init(void* systemReference) override;
  void getDriverName(char* name) override;
  std::int32_t getDriverVersion() override;
  void getErrorMessage(char* text) override;
  // Activates the client and connects its ports. kASIOInvalidMode without
  // buffers, kASIOHardwareFault when the server is gone or refuses.
  ASIOError start() override;
  ASIOError stop() override;
  ASIOError getChannels(std::int32_t* inputs, std::int32_t* outputs) override;
  ASIOError getLatencies(std::int32_t* input, std::int32_t* output) override;
  // The server's block size, as the only size.
  ASIOError getBufferSize(std::int32_t* minimum, std::int32_t* maximum, std::int32_t* preferred,
                          std::int32_t* granularity) override;
  ASIOError canSampleRate(double sampleRate) override;
  ASIOError getSampleRate(double* sampleRate) override;
  ASIOError setSampleRate(double sampleRate) override;
  ASIOError getClockSources(ASIOClockSource* sources, std::int32_t* count) override;
  ASIOError setClockSource(std::int32_t index) override;
  ASIOError getSamplePosition(std::int64_t* position, std::int64_t* timeStampNs) override;
  ASIOError getChannelInfo(ASIOChannelInfo* info) override;
  ASIOError createBuffers(ASIOBufferInfo* records, std::int32_t count, std::int32_t bufferFrames,
                          const ASIOCallbacks* callbacks) override;
  ASIOError disposeBuffers() override;
  ASIOError controlPanel() override;
  ASIOError future(std::int32_t selector, void* options) override;
  // kASIONotPresent: the half is converted once the buffer switch returns.
  ASIOError outputReady() override;

 private:
  static int ProcessEntry(jack_nframes_t frames, void* self);
  static int BufferSizeEntry(jack_nframes_t frames, void* self);
  static void ShutdownEntry(jack_status_t code, const char* reason, void* self);

  int Process(jack_nframes_t frames);
  void MessageLoop();
  void SendResetRequest();
  void SetMessage(const char* text);
  void CloseClient();
  ASIOError StopLocked();
  void EndMessageThread();

  std::mutex messageMutex_;
  char errorMessage_[kASIOErrorMessageChars] = {};

  // Serialises start, stop and disposeBuffers between the host's thread and
  // the message thread; never taken by a JACK thread.
  std::mutex controlMutex_;
  jack_client_t* client_ = nullptr;
  jack_port_t* ports_[kJackDriverChannels] = {nullptr, nullptr};
  std::uint32_t rate_ = 0;
  bool active_ = false;
  ASIOSampleType sampleType_ = kASIOSampleInt32;

  // Fixed from createBuffers to disposeBuffers; the process callback reads them.
  ASIOCallbacks callbacks_{};
  std::uint32_t blockFrames_ = 0;
  std::unique_ptr<std::uint8_t[]> halves_[kJackDriverChannels][2];  // [channel][half]
  bool channelActive_[kJackDriverChannels] = {false, false};

  // Process thread only (set by start before the client is activated).
  int half_ = 0;
  std::uint32_t reportedServerFrames_ = 0;  // a mismatching block size already reported

  std::atomic<bool> running_{false};      // the buffer switch may be called
  std::atomic<bool> inCallback_{false};   // the process callback is past its running_ check
  std::atomic<bool> serverGone_{false};
  std::atomic<std::uint32_t> serverBlockFrames_{0};
  std::atomic<std::int64_t> framesPlayed_{0};

  // The message thread and what JACK's threads hand it (atomics and a
  // semaphore: nothing there blocks a JACK thread).
  std::thread messageThread_;
  std::counting_semaphore<> messagesPending_{0};
  std::atomic<bool> endMessageThread_{false};
  std::atomic<bool> shutdownPending_{false};
  std::atomic<bool> blockSizePending_{false};
};

}  // namespace calyra
