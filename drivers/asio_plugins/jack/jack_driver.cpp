/*
 * Drives a host through the IASIO contract from a client of a running JACK server. init opens the
 * client and registers two output ports with process, buffer-size and shutdown callbacks;
 * createBuffers allocates two zeroed halves per channel and starts a message thread; start
 * activates the client. On each JACK cycle Process calls the host's buffer switch for the current
 * half, converts that half to float into the ports and flips the half. JACK's threads never block:
 * they leave block-size changes and server shutdown in atomic flags and post a semaphore, and the
 * message thread passes them on to the host's asioMessage.
 */
#include "jack_driver.h"

#include <pthread.h>

#include <bit>
#include <cstdio>
#include <cstring>
#include <new>
#include <system_error>
#include <type_traits>

#include "drivers/asio_plugins/plugin_support.h"

namespace calyra {
namespace {

// The 16- and 32-bit paths memcpy a sample into a native integer, which reads the little-endian
// layout of the halves correctly only on a little-endian host.
static_assert(std::endian::native == std::endian::little, "half-buffers hold little-endian samples");

using asio_plugin::CopyText;

constexpr std::int32_t kDriverVersion = 1;
constexpr char kDriverName[] = "Calyra JACK";
constexpr char kClientName[] = "Calyra";
constexpr const char* kPortNames[kJackDriverChannels] = {"out_1", "out_2"};
constexpr const char* kChannelNames[kJackDriverChannels] = {"Left", "Right"};

// Each scale maps a full-scale integer into [-1, 1): an int16 of -32768 becomes -1.0 and 32767
// becomes about 0.99997.
constexpr float kInt16Scale = 1.0f / 32768.0f;
constexpr float kInt24Scale = 1.0f / 8388608.0f;
constexpr float kInt32Scale = 1.0f / 2147483648.0f;

// Converts `frames` samples of one half into a port buffer. Any type other than Int16 and Int24 is
// read as 4-byte Int32; createBuffers only gets this far for the three types SampleBytes sizes.
void ToFloat(const std::uint8_t* half, ASIOSampleType type, float* out, std::uint32_t frames) {
  switch (type) {
    case kASIOSampleInt16:
      for (std::uint32_t i = 0; i < frames; ++i) {
        std::int16_t sample;
        std::memcpy(&sample, half + 2 * i, 2);
        out[i] = static_cast<float>(sample) * kInt16Scale;
      }
      break;
    case kASIOSampleInt24:
      for (std::uint32_t i = 0; i < frames; ++i) {
        const std::uint8_t* b = half + 3 * i;
        // The three bytes into the top of an int32, then back down with the sign.
        const auto top = static_cast<std::int32_t>(static_cast<std::uint32_t>(b[0]) << 8 |
                                                   static_cast<std::uint32_t>(b[1]) << 16 |
                                                   static_cast<std::uint32_t>(b[2]) << 24);
        // Worked numbers: bytes FF FF 7F give top 0x7FFFFF00, shifted down to 8388607, about
        // 0.9999999; bytes 00 00 80 give 0x80000000, and the arithmetic shift keeps the sign,
        // giving -8388608 and exactly -1.0.
        out[i] = static_cast<float>(top >> 8) * kInt24Scale;
      }
      break;
    default:
      for (std::uint32_t i = 0; i < frames; ++i) {
        std::int32_t sample;
        std::memcpy(&sample, half + 4 * i, 4);
        out[i] = static_cast<float>(sample) * kInt32Scale;
      }
      break;
  }
}

}  // namespace

JackDriver::JackDriver() = default;

// disposeBuffers first ends the message thread and deactivates the client while the client still
// exists; only then is the client closed, so no JACK callback is left to reach the freed halves.
JackDriver::~JackDriver() {
  disposeBuffers();
  CloseClient();
}

// A second init lets go of the old buffers and client first. serverGone_ is cleared so that a
// driver whose server went away can start again once reconnected. JackNoStartServer keeps JACK
// from launching a server. On failure client_ stays null, and every query that needs a client then
// returns kASIONotPresent.
bool JackDriver::init(void* /*systemReference*/) {
  disposeBuffers();
  CloseClient();
  serverGone_.store(false, std::memory_order_release);
  jack_status_t status{};
  client_ = jack_client_open(kClientName, JackNoStartServer, &status);
  if (client_ == nullptr) {
    char text[kASIOErrorMessageChars];
    // The status is a mask of JACK status flags, so it is printed in hex.
    std::snprintf(text, sizeof text, "no JACK server answers (status 0x%x)", static_cast<unsigned>(status));
    SetMessage(text);
    return false;
  }
  // A refused registration leaves a null port, which the check below catches.
  for (int channel = 0; channel < kJackDriverChannels; ++channel) {
    ports_[channel] =
        jack_port_register(client_, kPortNames[channel], JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
  }
  // Any failure closes the whole client, so client_ is null again and no half-made connection is
  // left behind.
  if (ports_[0] == nullptr || ports_[1] == nullptr ||
      jack_set_process_callback(client_, &ProcessEntry, this) != 0 ||
      jack_set_buffer_size_callback(client_, &BufferSizeEntry, this) != 0) {
    CloseClient();
    SetMessage("the JACK server refused the driver's ports or callbacks");
    return false;
  }
  // ShutdownEntry only stores atomics and posts the semaphore, so it needs nothing from the server
  // that has gone away.
  jack_on_info_shutdown(client_, &ShutdownEntry, this);
  // The rate is read once per connection. The block size is only a first value; BufferSizeEntry
  // keeps it current.
  rate_ = jack_get_sample_rate(client_);
  serverBlockFrames_.store(jack_get_buffer_size(client_), std::memory_order_relaxed);
  return true;
}

// Resets active_ together with the client, so that the next start activates the new client rather
// than taking the old one as still running.
void JackDriver::CloseClient() {
  if (client_ == nullptr) return;
  jack_client_close(client_);
  client_ = nullptr;
  ports_[0] = ports_[1] = nullptr;
  active_ = false;
}

void JackDriver::getDriverName(char* name) { CopyText(name, kDriverName, kASIODriverNameChars); }

std::int32_t JackDriver::getDriverVersion() { return kDriverVersion; }

// messageMutex_ is needed because SetMessage also runs on the message thread, in MessageLoop,
// while the host may be reading the text.
void JackDriver::getErrorMessage(char* text) {
  std::lock_guard lock(messageMutex_);
  CopyText(text, errorMessage_, kASIOErrorMessageChars);
}

void JackDriver::SetMessage(const char* text) {
  std::lock_guard lock(messageMutex_);
  CopyText(errorMessage_, text, kASIOErrorMessageChars);
}

// halves_[0][0] stands for "buffers exist", since createBuffers fills every channel's halves or
// none. A second start while active changes nothing. half_, reportedServerFrames_ and
// framesPlayed_ are reset before jack_activate, before any cycle of the process thread can read
// them.
ASIOError JackDriver::start() {
  std::lock_guard lock(controlMutex_);
  if (client_ == nullptr || halves_[0][0] == nullptr) return kASIOInvalidMode;
  if (serverGone_.load(std::memory_order_acquire)) {
    SetMessage("the JACK server has gone away");
    return kASIOHardwareFault;
  }
  if (active_) return kASIOOk;
  half_ = 0;
  // Seeding with the buffers' own size means a cycle of that size is never reported as a change,
  // and any other size is reported only once.
  reportedServerFrames_ = blockFrames_;
  framesPlayed_.store(0, std::memory_order_relaxed);
  // running_ is set before activation so that the very first cycle already calls the buffer
  // switch.
  running_.store(true, std::memory_order_seq_cst);
  // The client never became active, so no cycle can run; clearing running_ leaves the state as it
  // was before the call.
  if (jack_activate(client_) != 0) {
    running_.store(false, std::memory_order_seq_cst);
    SetMessage("the JACK server refused to activate the driver");
    return kASIOHardwareFault;
  }
  active_ = true;
  // Without physical playback ports the ports stay unconnected: the server's
  // other clients may still take them.
  const char** playback = jack_get_ports(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsInput);
  if (playback != nullptr) {
    for (int channel = 0; channel < kJackDriverChannels && playback[channel] != nullptr; ++channel) {
      jack_connect(client_, jack_port_name(ports_[channel]), playback[channel]);
    }
    jack_free(playback);
  }
  return kASIOOk;
}

ASIOError JackDriver::stop() {
  std::lock_guard lock(controlMutex_);
  return StopLocked();
}

// running_ is cleared before inCallback_ is polled, both seq_cst. A Process that set inCallback_
// before reading running_ therefore either sees false or is waited for here, so once the loop ends
// no buffer switch is in progress or still to come. From JACK's own thread the driver returns with
// active_ still true, so a later stop or disposeBuffers deactivates it.
ASIOError JackDriver::StopLocked() {
  if (!active_) return kASIOOk;
  running_.store(false, std::memory_order_seq_cst);
  if (pthread_equal(pthread_self(), jack_client_thread_id(client_)) != 0) {
    // Inside the host's buffer switch: deactivating here would wait for this
    // very callback. The switch is not called again; the next stop deactivates.
    return kASIOOk;
  }
  while (inCallback_.load(std::memory_order_seq_cst)) std::this_thread::yield();
  // A server that has gone away runs no cycle any more, and may not answer.
  if (!serverGone_.load(std::memory_order_acquire)) jack_deactivate(client_);
  active_ = false;
  return kASIOOk;
}

int JackDriver::ProcessEntry(jack_nframes_t frames, void* self) {
  return static_cast<JackDriver*>(self)->Process(frames);
}

// Port buffers are fetched on every cycle, running or not, because JACK expects the output to be
// written each time. A cycle is silent when stopped or when JACK's size differs from blockFrames_.
// For example, with buffers of 256 and the server switched to 512, every 512 cycle is zeroed, and
// only the first one posts a change because reportedServerFrames_ becomes 512.
int JackDriver::Process(jack_nframes_t frames) {
  float* out[kJackDriverChannels];
  for (int channel = 0; channel < kJackDriverChannels; ++channel) {
    out[channel] = static_cast<float*>(jack_port_get_buffer(ports_[channel], frames));
  }
  // inCallback_ is stored before running_ is read; StopLocked relies on this order.
  inCallback_.store(true, std::memory_order_seq_cst);
  const bool running = running_.load(std::memory_order_seq_cst);
  if (!running || frames != blockFrames_) {
    // The silent path touches no host buffer, so inCallback_ can be cleared before the zeroing.
    inCallback_.store(false, std::memory_order_release);
    for (float* channel : out) std::memset(channel, 0, sizeof(float) * frames);
    // A stopped driver reports no size changes; only a running one tells the host.
    if (running && frames != reportedServerFrames_) {
      reportedServerFrames_ = frames;
      blockSizePending_.store(true, std::memory_order_release);
      messagesPending_.release();
    }
    return 0;
  }
  // The host fills half_ during this call, so converting after it returns reads a complete half.
  callbacks_.bufferSwitch(half_, true);
  for (int channel = 0; channel < kJackDriverChannels; ++channel) {
    // Every channel is converted, including one the host did not ask for, whose halves stay zero
    // and so play silence.
    ToFloat(halves_[channel][half_].get(), sampleType_, out[channel], frames);
  }
  half_ ^= 1;
  // Silent cycles are not counted; getSamplePosition reports only the frames that went through the
  // buffer switch since start.
  framesPlayed_.fetch_add(frames, std::memory_order_relaxed);
  inCallback_.store(false, std::memory_order_release);
  return 0;
}

// Only stores the new size, which getBufferSize, getLatencies and createBuffers read.
int JackDriver::BufferSizeEntry(jack_nframes_t frames, void* self) {
  auto* driver = static_cast<JackDriver*>(self);
  driver->serverBlockFrames_.store(frames, std::memory_order_relaxed);
  // The process callback finds the mismatch on its next cycle and tells the
  // message thread; nothing else to do here.
  return 0;
}

// Clearing running_ keeps later cycles from calling the buffer switch. serverGone_ makes start and
// createBuffers fail and makes StopLocked skip deactivation. The exchange posts the semaphore only
// once for repeated notices until the message thread takes the flag.
void JackDriver::ShutdownEntry(jack_status_t /*code*/, const char* /*reason*/, void* self) {
  auto* driver = static_cast<JackDriver*>(self);
  driver->running_.store(false, std::memory_order_seq_cst);
  driver->serverGone_.store(true, std::memory_order_release);
  if (!driver->shutdownPending_.exchange(true, std::memory_order_acq_rel)) driver->messagesPending_.release();
}

// Each acquire consumes one post. The flags are exchanged, so several posts fold into one message,
// and a later post whose flag was already taken makes a pass that does nothing. endMessageThread_
// is tested first, so flags still pending after EndMessageThread are dropped. A shutdown is
// handled before a size change.
void JackDriver::MessageLoop() {
  for (;;) {
    messagesPending_.acquire();
    if (endMessageThread_.load(std::memory_order_acquire)) return;
    if (shutdownPending_.exchange(false, std::memory_order_acq_rel)) {
      SetMessage("the JACK server has gone away");
      SendResetRequest();
    }
    if (blockSizePending_.exchange(false, std::memory_order_acq_rel)) {
      const auto frames = static_cast<std::int32_t>(serverBlockFrames_.load(std::memory_order_relaxed));
      const auto message = callbacks_.asioMessage;
      // The host is asked first whether it supports the selector. If it does not, or declines the
      // new size, a reset request is sent instead. The size sent is the current
      // serverBlockFrames_, which may be newer than the one Process saw.
      const bool taken = message != nullptr && message(kASIOSelectorSupported, kASIOBufferSizeChange) != 0 &&
                         message(kASIOBufferSizeChange, frames) != 0;
      if (!taken) SendResetRequest();
    }
  }
}

// A host that does not support reset requests gets nothing.
void JackDriver::SendResetRequest() {
  const auto message = callbacks_.asioMessage;
  if (message != nullptr && message(kASIOSelectorSupported, kASIOResetRequest) != 0) {
    message(kASIOResetRequest, 0);
  }
}

// Setting the flag before the post makes the loop return on its next pass. std::thread cannot join
// itself, so when the host disposes of the buffers from its own message callback, this returns and
// leaves the join to createBuffers or the destructor.
void JackDriver::EndMessageThread() {
  if (!messageThread_.joinable()) return;
  endMessageThread_.store(true, std::memory_order_release);
  messagesPending_.release();
  if (messageThread_.get_id() == std::this_thread::get_id()) {
    // The host disposes of the buffers from its message callback: this thread
    // ends when that returns and is joined by the next createBuffers or the destructor.
    return;
  }
  messageThread_.join();
}

ASIOError JackDriver::getChannels(std::int32_t* inputs, std::int32_t* outputs) {
  if (client_ == nullptr) return kASIONotPresent;
  if (inputs != nullptr) *inputs = 0;
  if (outputs != nullptr) *outputs = kJackDriverChannels;
  return kASIOOk;
}

// Output latency is one server block plus the largest playback latency JACK reports for out_1. For
// example, 256 frames plus a range.max of 512 gives 768. Input is always 0.
ASIOError JackDriver::getLatencies(std::int32_t* input, std::int32_t* output) {
  if (client_ == nullptr) return kASIONotPresent;
  jack_latency_range_t range{};
  jack_port_get_latency_range(ports_[0], JackPlaybackLatency, &range);
  if (input != nullptr) *input = 0;
  if (output != nullptr) {
    *output = static_cast<std::int32_t>(serverBlockFrames_.load(std::memory_order_relaxed) + range.max);
  }
  return kASIOOk;
}

// minimum, maximum and preferred are all the server's size, and granularity 0.
ASIOError JackDriver::getBufferSize(std::int32_t* minimum, std::int32_t* maximum, std::int32_t* preferred,
                                    std::int32_t* granularity) {
  if (client_ == nullptr) return kASIONotPresent;
  const auto frames = static_cast<std::int32_t>(serverBlockFrames_.load(std::memory_order_relaxed));
  if (minimum != nullptr) *minimum = frames;
  if (maximum != nullptr) *maximum = frames;
  if (preferred != nullptr) *preferred = frames;
  if (granularity != nullptr) *granularity = 0;
  return kASIOOk;
}

// Only an exact match with the server's rate passes; with a 48000 Hz server, 44100 gives
// kASIONoClock.
ASIOError JackDriver::canSampleRate(double sampleRate) {
  if (client_ == nullptr) return kASIONotPresent;
  return sampleRate == static_cast<double>(rate_) ? kASIOOk : kASIONoClock;
}

ASIOError JackDriver::getSampleRate(double* sampleRate) {
  if (sampleRate == nullptr) return kASIOInvalidParameter;
  if (client_ == nullptr) return kASIONotPresent;
  *sampleRate = static_cast<double>(rate_);
  return kASIOOk;
}

// Nothing is changed: this succeeds only at the rate already in use.
ASIOError JackDriver::setSampleRate(double sampleRate) { return canSampleRate(sampleRate); }

ASIOError JackDriver::getClockSources(ASIOClockSource* /*sources*/, std::int32_t* /*count*/) {
  return kASIONotPresent;
}

ASIOError JackDriver::setClockSource(std::int32_t /*index*/) { return kASIONotPresent; }

// jack_get_time is in microseconds, so it is multiplied by 1000 to get nanoseconds. position
// counts frames since the last start.
ASIOError JackDriver::getSamplePosition(std::int64_t* position, std::int64_t* timeStampNs) {
  if (position == nullptr || timeStampNs == nullptr) return kASIOInvalidParameter;
  if (client_ == nullptr) return kASIONotPresent;
  *position = framesPlayed_.load(std::memory_order_relaxed);
  *timeStampNs = static_cast<std::int64_t>(jack_get_time()) * 1000;
  return kASIOOk;
}

// This works without a client. isActive shows whether createBuffers was asked for this channel.
ASIOError JackDriver::getChannelInfo(ASIOChannelInfo* info) {
  if (info == nullptr || info->isInput || info->channelNumber < 0 || info->channelNumber >= kJackDriverChannels) {
    return kASIOInvalidParameter;
  }
  const int channel = info->channelNumber;
  info->isActive = channelActive_[channel];
  info->channelGroup = 0;
  info->sampleType = sampleType_;
  CopyText(info->name, kChannelNames[channel], kASIOChannelNameChars);
  return kASIOOk;
}

ASIOError JackDriver::createBuffers(ASIOBufferInfo* records, std::int32_t count, std::int32_t bufferFrames,
                                    const ASIOCallbacks* callbacks) {
  // A message thread told to end from its own callback: it may still be in the
  // host's callback, which may stop the driver, so it is joined before the lock.
  if (halves_[0][0] == nullptr && messageThread_.joinable()) messageThread_.join();
  std::lock_guard lock(controlMutex_);
  if (client_ == nullptr || halves_[0][0] != nullptr) return kASIOInvalidMode;
  if (serverGone_.load(std::memory_order_acquire)) {
    SetMessage("the JACK server has gone away");
    return kASIOHardwareFault;
  }
  const std::uint32_t serverFrames = serverBlockFrames_.load(std::memory_order_relaxed);
  // The host must ask for exactly the server's current block size; any other size is
  // kASIOInvalidParameter.
  if (records == nullptr || count < 1 || count > kJackDriverChannels || bufferFrames <= 0 ||
      static_cast<std::uint32_t>(bufferFrames) != serverFrames) {
    return kASIOInvalidParameter;
  }
  // asked rejects a channel that is named twice.
  bool asked[kJackDriverChannels] = {false, false};
  for (std::int32_t i = 0; i < count; ++i) {
    const ASIOBufferInfo& record = records[i];
    if (record.isInput || record.channelNumber < 0 || record.channelNumber >= kJackDriverChannels ||
        asked[record.channelNumber]) {
      return kASIOInvalidParameter;
    }
    asked[record.channelNumber] = true;
  }
  if (callbacks == nullptr || callbacks->bufferSwitch == nullptr) return kASIONoMemory;
  const std::uint32_t sampleBytes = asio_plugin::SampleBytes(sampleType_);
  if (sampleBytes == 0) {
    char text[kASIOErrorMessageChars];
    std::snprintf(text, sizeof text, "sample type %d is not supported (16, 17 or 18)", static_cast<int>(sampleType_));
    SetMessage(text);
    return kASIONotPresent;
  }
  // Every channel gets buffers, asked for or not, so that the process callback
  // needs no check; a channel not asked for stays silent.
  const std::size_t halfBytes = std::size_t{sampleBytes} * serverFrames;
  // The halves go into locals first, so a failed allocation frees what was already made and leaves
  // the driver without buffers.
  std::unique_ptr<std::uint8_t[]> halves[kJackDriverChannels][2];
  for (auto& channel : halves) {
    for (auto& half : channel) {
      half.reset(new (std::nothrow) std::uint8_t[halfBytes]());
      if (half == nullptr) return kASIONoMemory;
    }
  }
  // The flags are cleared and callbacks_ is set before the thread exists, so the thread never sees
  // a leftover flag from a previous run or callbacks that are not yet set.
  endMessageThread_.store(false, std::memory_order_release);
  shutdownPending_.store(false, std::memory_order_release);
  blockSizePending_.store(false, std::memory_order_release);
  callbacks_ = *callbacks;
  try {
    messageThread_ = std::thread([this] { MessageLoop(); });
  } catch (const std::system_error&) {
    callbacks_ = ASIOCallbacks{};
    return kASIONoMemory;
  }
  // The host's records are filled only once nothing else can fail.
  for (std::int32_t i = 0; i < count; ++i) {
    const int channel = records[i].channelNumber;
    records[i].buffers[0] = halves[channel][0].get();
    records[i].buffers[1] = halves[channel][1].get();
    channelActive_[channel] = true;
  }
  for (int channel = 0; channel < kJackDriverChannels; ++channel) {
    halves_[channel][0] = std::move(halves[channel][0]);
    halves_[channel][1] = std::move(halves[channel][1]);
  }
  blockFrames_ = serverFrames;
  return kASIOOk;
}

// The order matters. First the message thread is ended, then the lock is taken, then the driver is
// stopped, and only then are the halves freed. StopLocked runs even when there are no buffers, and
// kASIOInvalidMode reports that case only after the driver has stopped.
ASIOError JackDriver::disposeBuffers() {
  // The message thread may be inside the host's callback, which may stop the
  // driver: it must end before the control lock is held here.
  EndMessageThread();
  std::lock_guard lock(controlMutex_);
  StopLocked();
  if (halves_[0][0] == nullptr) return kASIOInvalidMode;
  for (int channel = 0; channel < kJackDriverChannels; ++channel) {
    halves_[channel][0].reset();
    halves_[channel][1].reset();
    channelActive_[channel] = false;
  }
  callbacks_ = ASIOCallbacks{};
  blockFrames_ = 0;
  return kASIOOk;
}

ASIOError JackDriver::controlPanel() { return kASIONotPresent; }

// Only the sample-type selector is known, and only before createBuffers. The value is not checked
// here; createBuffers refuses any type that SampleBytes does not size.
ASIOError JackDriver::future(std::int32_t selector, void* options) {
  if (selector != kCalyraFutureSetSampleType) return kASIONotPresent;
  if (options == nullptr) return kASIOInvalidParameter;
  if (halves_[0][0] != nullptr) return kASIOInvalidMode;
  sampleType_ = *static_cast<const ASIOSampleType*>(options);
  return kASIOOk;
}

ASIOError JackDriver::outputReady() { return kASIONotPresent; }

}  // namespace calyra

// A nothrow new hands the host null when allocation fails, with no exception crossing the module
// boundary.
CALYRA_ASIO_DRIVER_EXPORT calyra::IASIO* CalyraCreateASIODriver() { return new (std::nothrow) calyra::JackDriver; }

// A compile-time check that the export has the exact factory type the host expects.
static_assert(std::is_same_v<decltype(&CalyraCreateASIODriver), calyra::ASIODriverFactory>);
