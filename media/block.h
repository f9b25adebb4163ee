#pragma once

#include <cstdint>

namespace calyra {

// The unit of streaming: every reader delivers whole blocks of 16-bit PCM at
// the target rate, a short last block padded with zeros.
inline constexpr std::uint32_t kBlockFrames = 4608;
inline constexpr std::uint32_t kTargetRate = 44100;
// kBlockFrames / kTargetRate seconds, as the engine counts it.
inline constexpr double kMsPerBlock = 104.4898;
inline constexpr std::uint32_t kBytesPerSample = 2;
inline constexpr std::uint32_t kMaxChannels = 2;

// 9216 bytes mono, 18432 bytes stereo.
constexpr std::uint32_t BlockBytes(std::uint32_t channels) {
  return kBlockFrames * channels * kBytesPerSample;
}

// What a song's data is, as a reader's format field holds it.
inline constexpr std::uint32_t kFormatUnknown = 0;
inline constexpr std::uint32_t kFormatPcm = 1;    // RIFF holding 16-bit PCM
inline constexpr std::uint32_t kFormatMpeg = 85;  // MPEG Layer III, in RIFF or bare

}  // namespace calyra
