/*
 * Answers the IASIO queries from a private FakeAsioBehaviour copy and logs the host's
 * state-changing calls into the public vectors. createBuffers keeps the host's callbacks and hands
 * back two owned half-buffers per channel, which Half reads after the test has run SwitchBlock. A
 * sample type passed in through future replaces the configured one, so later getChannelInfo
 * answers and later buffer widths follow it.
 */
#pragma once

// A fake ASIO-style driver whose answers a test chooses and which records what
// the host gave it. It runs no thread: the test calls the buffer switch the
// host handed to createBuffers (SwitchBlock) and reads the half-buffers back.
// Built into test programs and into the test driver module (fake_asio_module.cpp).

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mixing/asio_types.h"

namespace calyra::test {

struct FakeAsioBehaviour {
  bool initResult = true;
  std::int32_t outputs = 2;
  std::int32_t blockFrames = 8;
  double keptRate = 44100.0;  // the rate the driver runs at whatever it is asked
  ASIOSampleType sampleType = kASIOSampleInt16;
  ASIOError createResult = kASIOOk;
  ASIOError startResult = kASIOOk;
  // outputReady returns this result but still counts the call.
  ASIOError outputReadyResult = kASIOOk;
};

// getErrorMessage copies this text for the host to show.
constexpr char kFakeAsioErrorMessage[] = "the fake driver refuses";

class FakeAsioDriver final : public IASIO {
 public:
  explicit FakeAsioDriver(FakeAsioBehaviour behaviour = {}) : behaviour_(behaviour) {}

  // What the host did.
  std::vector<std::string> calls;
  std::vector<double> rateRequests;
  std::vector<ASIOSampleType> typesHanded;  // through kCalyraFutureSetSampleType
  std::vector<std::string> pathsHanded;     // through kCalyraFutureSetOutputPath
  const void* clockHanded = nullptr;        // through kCalyraFutureSetClock
  int outputReadyCalls = 0;
  // Copied by value in createBuffers; SwitchBlock calls bufferSwitch through it.
  ASIOCallbacks callbacks{};

  bool init(void*) override {
    calls.emplace_back("init");
    return behaviour_.initResult;
  }
  void getDriverName(char* name) override {
    if (name != nullptr) std::strcpy(name, "Fake");
  }
  std::int32_t getDriverVersion() override { return 1; }
  void getErrorMessage(char* text) override {
    if (text != nullptr) std::strcpy(text, kFakeAsioErrorMessage);
  }
  ASIOError start() override {
    calls.emplace_back("start");
    return behaviour_.startResult;
  }
  ASIOError stop() override {
    calls.emplace_back("stop");
    return kASIOOk;
  }
  // The fake never reports inputs, so a host sees an output-only device.
  ASIOError getChannels(std::int32_t* inputs, std::int32_t* outputs) override {
    *inputs = 0;
    *outputs = behaviour_.outputs;
    return kASIOOk;
  }
  ASIOError getLatencies(std::int32_t* input, std::int32_t* output) override {
    *input = *output = 0;
    return kASIOOk;
  }
  ASIOError getBufferSize(std::int32_t* minimum, std::int32_t* maximum, std::int32_t* preferred,
                          std::int32_t* granularity) override {
    *minimum = *maximum = *preferred = behaviour_.blockFrames;
    *granularity = 0;
    return kASIOOk;
  }
  ASIOError canSampleRate(double rate) override { return rate == behaviour_.keptRate ? kASIOOk : kASIONoClock; }
  ASIOError getSampleRate(double* rate) override {
    *rate = behaviour_.keptRate;
    return kASIOOk;
  }
  // Every request is logged, refused ones too, but the rate never changes: getSampleRate keeps
  // reporting keptRate.
  ASIOError setSampleRate(double rate) override {
    rateRequests.push_back(rate);
    return rate == behaviour_.keptRate ? kASIOOk : kASIONoClock;
  }
  ASIOError getClockSources(ASIOClockSource*, std::int32_t* count) override {
    *count = 0;
    return kASIONotPresent;
  }
  ASIOError setClockSource(std::int32_t) override { return kASIONotPresent; }
  ASIOError getSamplePosition(std::int64_t*, std::int64_t*) override { return kASIONotPresent; }
  ASIOError getChannelInfo(ASIOChannelInfo* info) override {
    // Valid channel numbers run from 0 to outputs - 1; anything else is refused without touching
    // the record.
    if (info->channelNumber < 0 || info->channelNumber >= behaviour_.outputs) return kASIOInvalidParameter;
    info->isActive = true;
    info->channelGroup = 0;
    info->sampleType = behaviour_.sampleType;
    std::strcpy(info->name, "Out");
    return kASIOOk;
  }
  ASIOError createBuffers(ASIOBufferInfo* records, std::int32_t count, std::int32_t bufferFrames,
                          const ASIOCallbacks* hostCallbacks) override {
    calls.emplace_back("createBuffers");
    // On a configured failure neither the callbacks nor any buffers are kept.
    if (behaviour_.createResult != kASIOOk) return behaviour_.createResult;
    callbacks = *hostCallbacks;
    // Width comes from the current sample type: 8 frames of Int16 give 16 bytes per half, and 8
    // frames of Int24 give 24.
    halfBytes_ = static_cast<std::size_t>(bufferFrames) * BytesPerSample();
    // A second call frees the halves handed out by the first.
    halves_.clear();
    for (std::int32_t i = 0; i < count; ++i) {
      for (int h = 0; h < 2; ++h) {
        // Channel i's half h sits at index 2*i+h, the layout Half indexes by.
        halves_.push_back(std::make_unique<std::uint8_t[]>(halfBytes_));
        records[i].buffers[h] = halves_.back().get();
      }
    }
    return kASIOOk;
  }
  ASIOError disposeBuffers() override {
    calls.emplace_back("disposeBuffers");
    halves_.clear();
    return kASIOOk;
  }
  ASIOError controlPanel() override { return kASIONotPresent; }
  ASIOError future(std::int32_t selector, void* options) override {
    switch (selector) {
      case kCalyraFutureSetSampleType:
        // The type is stored in behaviour_ as well as logged, so BytesPerSample and getChannelInfo
        // use it from now on.
        typesHanded.push_back(*static_cast<const ASIOSampleType*>(options));
        behaviour_.sampleType = typesHanded.back();
        return kASIOOk;
      case kCalyraFutureSetOutputPath:
        // Copied into a std::string, so options must point to a NUL-terminated string.
        pathsHanded.emplace_back(static_cast<const char*>(options));
        return kASIOOk;
      case kCalyraFutureSetClock:
        // Only the pointer is kept; the fake never reads through it.
        clockHanded = options;
        return kASIOOk;
      default:
        return kASIONotPresent;
    }
  }
  ASIOError outputReady() override {
    ++outputReadyCalls;
    return behaviour_.outputReadyResult;
  }

  // Runs the host's buffer switch for half `half`, as the driver's thread would.
  void SwitchBlock(int half) { callbacks.bufferSwitch(half, true); }
  // The bytes of output channel `channel`'s half-buffer `half`.
  std::vector<std::uint8_t> Half(int channel, int half) const {
    // at() throws std::out_of_range for a channel or half beyond the created buffers, and after
    // disposeBuffers.
    const std::uint8_t* data = halves_.at(static_cast<std::size_t>(2 * channel + half)).get();
    return {data, data + halfBytes_};
  }

 private:
  std::size_t BytesPerSample() const {
    // Int16 maps to 2 bytes, Int24 to 3, and every other type to 4.
    return behaviour_.sampleType == kASIOSampleInt16 ? 2 : behaviour_.sampleType == kASIOSampleInt24 ? 3 : 4;
  }

  FakeAsioBehaviour behaviour_;
  // Each array is heap-owned, so its pointer stays valid as the vector grows, until the next
  // createBuffers or disposeBuffers.
  std::vector<std::unique_ptr<std::uint8_t[]>> halves_;
  std::size_t halfBytes_ = 0;
};

}  // namespace calyra::test
