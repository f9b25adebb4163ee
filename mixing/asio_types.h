#pragma once

// The ASIO-style device contract: result codes, sample types, the records a host
// and a driver exchange, the host callbacks and the abstract driver `IASIO`.
//
// Both mixers drive a device only through these declarations: `Mixer` drives the
// emulated IMIX device and `ASIOBuffers` drives a real driver, which on Linux is a
// shared object exporting `kASIODriverFactorySymbol` (an `ASIODriverFactory`).

#include <cstdint>

namespace calyra {

// Result of a device operation: 0 or one of the negative codes below.
using ASIOError = std::int32_t;

inline constexpr ASIOError kASIOOk = 0;
inline constexpr ASIOError kASIONotPresent = -1000;       // no such device, rate or feature
inline constexpr ASIOError kASIOHardwareFault = -999;     // the hardware stopped answering
inline constexpr ASIOError kASIOInvalidParameter = -998;  // an argument out of range or null
inline constexpr ASIOError kASIOInvalidMode = -997;       // the call is wrong in the current state
inline constexpr ASIOError kASIONoClock = -995;           // the rate or clock cannot be used
inline constexpr ASIOError kASIONoMemory = -994;          // buffers could not be allocated

// Layout of the samples in a channel's half-buffers.
using ASIOSampleType = std::int32_t;

inline constexpr ASIOSampleType kASIOSampleInt16 = 16;    // signed 16-bit little-endian
inline constexpr ASIOSampleType kASIOSampleInt24 = 17;    // signed 24-bit little-endian, 3 bytes
inline constexpr ASIOSampleType kASIOSampleInt32 = 18;    // signed 32-bit little-endian
inline constexpr ASIOSampleType kASIOSampleFloat32 = 19;  // 32-bit float; no mixer accepts it

inline constexpr int kASIODriverNameChars = 32;     // terminator included
inline constexpr int kASIOErrorMessageChars = 124;  // terminator included
inline constexpr int kASIOChannelNameChars = 32;    // terminator included

// What a driver says about itself (the emulated device keeps one).
struct ASIODriverInfo {
  std::int32_t asioVersion = 0;
  std::int32_t driverVersion = 0;
  char name[kASIODriverNameChars] = {};
  char errorMessage[kASIOErrorMessageChars] = {};
  void* systemReference = nullptr;  // the window handed to init
};

// One channel the host asks for in createBuffers; the driver fills in the
// addresses of the channel's two half-buffers (index 0 and 1).
struct ASIOBufferInfo {
  bool isInput = false;
  std::int32_t channelNumber = 0;
  void* buffers[2] = {nullptr, nullptr};
};

// The host sets channelNumber and isInput; getChannelInfo fills in the rest.
struct ASIOChannelInfo {
  std::int32_t channelNumber = 0;
  bool isInput = false;
  bool isActive = false;
  std::int32_t channelGroup = 0;
  ASIOSampleType sampleType = 0;
  char name[kASIOChannelNameChars] = {};
};

// One clock the device can run from (getClockSources).
struct ASIOClockSource {
  std::int32_t index = 0;
  std::int32_t associatedChannel = -1;
  std::int32_t associatedGroup = -1;
  bool isCurrentSource = false;
  char name[kASIODriverNameChars] = {};
};

// Time stamps that accompany a buffer switch. No part of Calyra provides or reads
// them, so the record stays opaque and bufferSwitchTimeInfo is always null.
struct ASIOTime;

// Message selectors a driver sends to asioMessage.
inline constexpr std::int32_t kASIOSelectorSupported = 1;  // value: the selector asked about
inline constexpr std::int32_t kASIOEngineVersion = 2;
inline constexpr std::int32_t kASIOResetRequest = 3;
inline constexpr std::int32_t kASIOBufferSizeChange = 4;
inline constexpr std::int32_t kASIOResyncRequest = 5;
inline constexpr std::int32_t kASIOLatenciesChanged = 6;
inline constexpr std::int32_t kASIOSupportsTimeInfo = 7;
inline constexpr std::int32_t kASIOSupportsTimeCode = 8;
inline constexpr std::int32_t kASIOSupportsInputMonitor = 10;

// The host's entry points. The driver calls them from its own thread; they carry
// no context pointer, so a host keeps one instance's state where they can reach it.
struct ASIOCallbacks {
  // Fill (or consume) half-buffer `halfIndex` of every channel now.
  void (*bufferSwitch)(std::int32_t halfIndex, bool directProcess) = nullptr;
  void (*sampleRateDidChange)(double sampleRate) = nullptr;
  // Returns 0 for selectors the host does not handle.
  std::int32_t (*asioMessage)(std::int32_t selector, std::int32_t value) = nullptr;
  ASIOTime* (*bufferSwitchTimeInfo)(ASIOTime* timeInfo, std::int32_t halfIndex,
                                    bool directProcess) = nullptr;
};

// An ASIO-style audio driver. A host calls init first and every other operation
// from one thread at a time; after start the driver calls the buffer switch from
// its own thread, alternating the half index, until stop. Operations a driver
// does not offer return kASIONotPresent.
class IASIO {
 public:
  virtual ~IASIO() = default;

  // Non-zero (true) when the driver is usable; otherwise getErrorMessage says why.
  virtual bool init(void* systemReference) = 0;
  // Copies at most kASIODriverNameChars characters (with the terminator); null is ignored.
  virtual void getDriverName(char* name) = 0;
  virtual std::int32_t getDriverVersion() = 0;
  // Copies at most kASIOErrorMessageChars characters (with the terminator); null is ignored.
  virtual void getErrorMessage(char* text) = 0;
  virtual ASIOError start() = 0;
  virtual ASIOError stop() = 0;
  virtual ASIOError getChannels(std::int32_t* inputs, std::int32_t* outputs) = 0;
  // In frames.
  virtual ASIOError getLatencies(std::int32_t* input, std::int32_t* output) = 0;
  // Block sizes in frames per half-buffer.
  virtual ASIOError getBufferSize(std::int32_t* minimum, std::int32_t* maximum,
                                  std::int32_t* preferred, std::int32_t* granularity) = 0;
  virtual ASIOError canSampleRate(double sampleRate) = 0;
  virtual ASIOError getSampleRate(double* sampleRate) = 0;
  virtual ASIOError setSampleRate(double sampleRate) = 0;
  // `count` holds the capacity of `sources` on entry and the number filled on return.
  virtual ASIOError getClockSources(ASIOClockSource* sources, std::int32_t* count) = 0;
  virtual ASIOError setClockSource(std::int32_t index) = 0;
  // Frames played since start, and the system time of that frame in nanoseconds.
  virtual ASIOError getSamplePosition(std::int64_t* position, std::int64_t* timeStampNs) = 0;
  // Reads info->channelNumber and info->isInput, overwrites the rest.
  virtual ASIOError getChannelInfo(ASIOChannelInfo* info) = 0;
  // Allocates two half-buffers of `bufferFrames` frames for each record and writes
  // their addresses into the records; keeps a copy of the callbacks.
  virtual ASIOError createBuffers(ASIOBufferInfo* records, std::int32_t count,
                                  std::int32_t bufferFrames, const ASIOCallbacks* callbacks) = 0;
  virtual ASIOError disposeBuffers() = 0;
  virtual ASIOError controlPanel() = 0;
  virtual ASIOError future(std::int32_t selector, void* options) = 0;
  // The host has finished writing the current half; kASIOOk when the driver wants
  // this call after every buffer switch.
  virtual ASIOError outputReady() = 0;
};

// Calyra's own `future` selectors: how a host hands a driver that writes a file
// (rather than feeding a sound card) what it needs before createBuffers. A driver
// that does not know them returns kASIONotPresent, as for any selector.
//   kCalyraFutureSetClock       options: Clock*, the host's clock, which paces the
//                               buffer switches and outlives the driver's buffers
//   kCalyraFutureSetOutputPath  options: const char*, the file to write (copied)
//   kCalyraFutureSetSampleType  options: const ASIOSampleType*, the registered type
inline constexpr std::int32_t kCalyraFutureSetClock = 0x43790001;
inline constexpr std::int32_t kCalyraFutureSetOutputPath = 0x43790002;
inline constexpr std::int32_t kCalyraFutureSetSampleType = 0x43790003;

// The C entry point a driver's shared object exports under kASIODriverFactorySymbol.
// Returns a new driver (the caller deletes it through IASIO) or null.
using ASIODriverFactory = IASIO* (*)();
inline constexpr char kASIODriverFactorySymbol[] = "CalyraCreateASIODriver";

}  // namespace calyra
