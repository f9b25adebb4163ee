#pragma once

#include <cstdint>

namespace calyra {

// The tone requests every driver accepts; the driver ignores anything else
// before it reaches the mixer.
inline constexpr double kMinToneHz = 10.0;
inline constexpr double kMaxToneHz = 22050.0;
inline constexpr double kMinSineSeconds = 0.01;
inline constexpr double kMaxSineSeconds = 60.0;
inline constexpr double kMinSweepSeconds = 0.1;
inline constexpr double kMaxSweepSeconds = 10.0;
inline constexpr std::uint32_t kMaxToneAttenuationDb = 60;

// Bounds included; a NaN is outside every range.
inline bool IsToneFrequency(double hz) { return hz >= kMinToneHz && hz <= kMaxToneHz; }

inline bool IsSineRequest(double frequencyHz, double durationS, std::uint32_t attenuationDb) {
  return IsToneFrequency(frequencyHz) && durationS >= kMinSineSeconds && durationS <= kMaxSineSeconds &&
         attenuationDb <= kMaxToneAttenuationDb;
}

inline bool IsSweepRequest(double startHz, double endHz, double sweepS, std::uint32_t attenuationDb) {
  return IsToneFrequency(startHz) && IsToneFrequency(endHz) && sweepS >= kMinSweepSeconds &&
         sweepS <= kMaxSweepSeconds && attenuationDb <= kMaxToneAttenuationDb;
}

}  // namespace calyra
