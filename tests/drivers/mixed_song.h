#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "drivers/api/driver_ops.h"
#include "mixing/audio_buffer.h"

namespace calyra::test {

// Two looping songs of interleaved 16-bit stereo whose lengths are no
// multiple of a block, with values whose sums saturate now and then; every
// left sample of their mix is at least 1001, so the mix never looks like
// silence and its first frame shows where it starts.
inline constexpr std::uint32_t kSongAFrames = 2999;
inline constexpr std::uint32_t kSongBFrames = 1237;

inline std::vector<std::int16_t> SongA() {
  std::vector<std::int16_t> samples(kSongAFrames * 2);
  for (std::uint32_t i = 0; i < kSongAFrames; ++i) {
    samples[2 * i] = static_cast<std::int16_t>(i * 37 % 30000 + 1000);
    samples[2 * i + 1] = static_cast<std::int16_t>(-static_cast<int>(i * 53 % 20000) - 1);
  }
  return samples;
}

inline std::vector<std::int16_t> SongB() {
  std::vector<std::int16_t> samples(kSongBFrames * 2);
  for (std::uint32_t i = 0; i < kSongBFrames; ++i) {
    samples[2 * i] = static_cast<std::int16_t>(i * 11 % 8000 + 1);
    samples[2 * i + 1] = static_cast<std::int16_t>(-static_cast<int>(i * 29 % 16000) - 1);
  }
  return samples;
}

// The first `frames` frames of both songs summed with saturation, as 16-bit
// little-endian bytes.
inline std::vector<std::uint8_t> MixedSongBytes(std::size_t frames) {
  const std::vector<std::int16_t> a = SongA();
  const std::vector<std::int16_t> b = SongB();
  std::vector<std::uint8_t> bytes(frames * 4);
  for (std::size_t n = 0; n < frames; ++n) {
    for (std::size_t channel = 0; channel < 2; ++channel) {
      const int sum = a[n % kSongAFrames * 2 + channel] + b[n % kSongBFrames * 2 + channel];
      const auto sample = static_cast<std::int16_t>(std::clamp(sum, -32768, 32767));
      std::memcpy(&bytes[n * 4 + channel * 2], &sample, 2);
    }
  }
  return bytes;
}

// A looping sound buffer of the driver holding `samples`, not yet playing.
inline ASIOAudioBuffer* LoadSong(DriverOps& driver, const std::vector<std::int16_t>& samples) {
  const BufferDescription description{.bufferBytes = static_cast<std::uint32_t>(samples.size() * 2),
                                      .sampleRate = 44100,
                                      .channels = 2};
  ASIOAudioBuffer* buffer = driver.CreateSoundBuffer(&description);
  if (buffer == nullptr) {
    ADD_FAILURE() << "no sound buffer";
    return nullptr;
  }
  void* region1 = nullptr;
  void* region2 = nullptr;
  std::uint32_t length1 = 0;
  std::uint32_t length2 = 0;
  if (!buffer->Lock(0, description.bufferBytes, &region1, &length1, &region2, &length2, kLockEntireBuffer) ||
      length1 != description.bufferBytes) {
    ADD_FAILURE() << "cannot lock the sound buffer";
    return buffer;
  }
  std::memcpy(region1, samples.data(), length1);
  buffer->Unlock();
  return buffer;
}

}  // namespace calyra::test
