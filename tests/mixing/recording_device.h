#pragma once

// A stand-in for the mixer's device with the same ASIO-shaped operations: it
// answers as configured and records what the mixer asked of it, so that tests see
// calls the emulated device would swallow (rate changes, stop, start refused).

#include <cstdint>
#include <cstring>
#include <vector>

#include "mixing/asio_types.h"

namespace calyra::mixing_test {

class RecordingDevice {
 public:
  // What the device answers.
  bool initResult = true;
  const char* errorMessage = "";
  std::int32_t outputs = 2;
  std::int32_t blockFrames = 64;
  double rate = 44100.0;
  ASIOSampleType sampleType = kASIOSampleInt16;
  bool channelsActive = true;
  ASIOError createResult = kASIOOk;
  ASIOError startResult = kASIOOk;
  ASIOError outputReadyResult = kASIOOk;

  // What the mixer did.
  std::vector<double> rateRequests;
  int starts = 0;
  int stops = 0;
  int disposals = 0;
  int outputReadyCalls = 0;
  int outputShift = 0;
  ASIOCallbacks callbacks;

  bool init(void*) { return initResult; }
  void getErrorMessage(char* text) const {
    std::strncpy(text, errorMessage, kASIOErrorMessageChars - 1);
    text[kASIOErrorMessageChars - 1] = '\0';
  }
  ASIOError getChannels(std::int32_t* in, std::int32_t* out) const {
    *in = 0;
    *out = outputs;
    return kASIOOk;
  }
  ASIOError getBufferSize(std::int32_t* minimum, std::int32_t* maximum, std::int32_t* preferred,
                          std::int32_t* granularity) const {
    *minimum = *maximum = *preferred = blockFrames;
    *granularity = 0;
    return kASIOOk;
  }
  ASIOError canSampleRate(double r) const { return r == rate ? kASIOOk : kASIONotPresent; }
  ASIOError getSampleRate(double* r) const {
    *r = rate;
    return kASIOOk;
  }
  ASIOError setSampleRate(double r) {
    rateRequests.push_back(r);
    return canSampleRate(r);
  }
  ASIOError getChannelInfo(ASIOChannelInfo* info) const {
    info->isActive = channelsActive;
    info->channelGroup = 0;
    info->sampleType = sampleType;
    return kASIOOk;
  }
  ASIOError createBuffers(ASIOBufferInfo* records, std::int32_t count, std::int32_t frames,
                          const ASIOCallbacks* given) {
    if (createResult != kASIOOk) return createResult;
    callbacks = *given;
    halves_.assign(static_cast<std::size_t>(count) * 2, std::vector<std::int16_t>(static_cast<std::size_t>(frames)));
    for (std::int32_t i = 0; i < count; ++i) {
      records[i].buffers[0] = halves_[static_cast<std::size_t>(2 * i)].data();
      records[i].buffers[1] = halves_[static_cast<std::size_t>(2 * i + 1)].data();
    }
    return kASIOOk;
  }
  ASIOError disposeBuffers() {
    ++disposals;
    return kASIOOk;
  }
  ASIOError start() {
    ++starts;
    return startResult;
  }
  ASIOError stop() {
    ++stops;
    return kASIOOk;
  }
  ASIOError outputReady() {
    ++outputReadyCalls;
    return outputReadyResult;
  }
  void SetOutputShift(int shift) { outputShift = shift; }

  // Runs one buffer switch as a driver thread would and returns channel
  // `channel`'s half-buffer `half`.
  const std::vector<std::int16_t>& Switch(int half, int channel = 0) {
    callbacks.bufferSwitch(half, false);
    return halves_[static_cast<std::size_t>(2 * channel + half)];
  }

 private:
  std::vector<std::vector<std::int16_t>> halves_;
};

}  // namespace calyra::mixing_test
