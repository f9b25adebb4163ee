#pragma once

// A mixer's record of its ASIO-style device, and the stereo output pairs the
// mixers render into.

#include <cstdint>

#include "mixing/asio_types.h"

namespace calyra {

inline constexpr int kMaxDeviceChannels = 64;
// The pair assignment tracks used pairs in one 32-bit set.
inline constexpr int kMaxOutputPairs = 32;
// Size of a mixer's sound-buffer table.
inline constexpr int kMaxSoundBuffers = 12;

// Two consecutive output channels (2p left, 2p + 1 right), each with the two
// half-buffers of the ASIO double buffer.
struct OutputPair {
  void* left[2] = {nullptr, nullptr};
  void* right[2] = {nullptr, nullptr};
};

// Everything a mixer learned from its device and handed to createBuffers. Value
// initialisation (`DeviceState{}`) zeroes it as a whole.
struct DeviceState {
  std::int32_t maxSoundBuffers = 0;  // buffer-switch looks at no more table slots than this
  std::int32_t outputPairCount = 0;  // 1 .. kMaxOutputPairs
  std::int32_t inputChannels = 0;
  std::int32_t outputChannels = 0;
  std::int32_t minimumBlockFrames = 0;
  std::int32_t maximumBlockFrames = 0;
  std::int32_t preferredBlockFrames = 0;  // N: the block size used everywhere
  std::int32_t blockGranularity = 0;
  double sampleRate = 0.0;
  bool postOutput = false;  // call outputReady after every buffer switch
  std::int32_t inputLatency = 0;
  std::int32_t outputLatency = 0;
  std::int32_t inputBufferCount = 0;
  std::int32_t outputBufferCount = 0;  // 2 × outputPairCount
  // Output channels in order: pair p is records 2p and 2p + 1.
  ASIOBufferInfo bufferInfos[kMaxDeviceChannels] = {};
  ASIOChannelInfo channelInfos[kMaxDeviceChannels] = {};

  // The half-buffer addresses of pair p (0 <= p < kMaxOutputPairs).
  OutputPair Pair(int p) const {
    const ASIOBufferInfo& l = bufferInfos[2 * p];
    const ASIOBufferInfo& r = bufferInfos[2 * p + 1];
    return OutputPair{{l.buffers[0], l.buffers[1]}, {r.buffers[0], r.buffers[1]}};
  }
};

}  // namespace calyra
