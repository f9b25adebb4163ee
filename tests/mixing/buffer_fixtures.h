#pragma once

// Small helpers for the mixing tests: buffers made, written and rendered the way
// the engine and the mixers do it.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "mixing/audio_buffer.h"

namespace calyra::mixing_test {

inline constexpr std::uint32_t kOutputRate = 44100;
inline constexpr std::uint32_t kBlockFrames = 576;

inline std::unique_ptr<AudioBuffer> MakeBuffer(std::uint32_t bytes, std::uint32_t sampleRate,
                                               std::uint32_t channels,
                                               std::uint32_t blockFrames = kBlockFrames,
                                               bool sixteenBit = true) {
  const BufferDescription description{bytes, sampleRate, channels};
  return std::make_unique<AudioBuffer>(&description, blockFrames, kOutputRate, 0, sixteenBit);
}

// Writes the storage from its start, as the engine does after Lock mode 2 (which
// rewinds the play position).
inline void WriteStorage(AudioBuffer& buffer, std::span<const std::int16_t> samples) {
  void* region = nullptr;
  std::uint32_t length = 0;
  ASSERT_TRUE(buffer.Lock(0, 0, &region, &length, nullptr, nullptr, kLockEntireBuffer));
  ASSERT_LE(samples.size_bytes(), length);
  std::memcpy(region, samples.data(), samples.size_bytes());
}

// Stereo storage of `frames` frames all holding (left, right).
inline std::vector<std::int16_t> ConstantFrames(std::size_t frames, std::int16_t left,
                                                std::int16_t right) {
  std::vector<std::int16_t> samples(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    samples[2 * i] = left;
    samples[2 * i + 1] = right;
  }
  return samples;
}

inline std::uint32_t Position(AudioBuffer& buffer) {
  std::uint32_t position = 0xFFFFFFFF;
  EXPECT_TRUE(buffer.GetAudioPosition(&position));
  return position;
}

template <typename Sample>
struct Block {
  std::vector<Sample> left;
  std::vector<Sample> right;
};

// Output buffers start filled with a marker so that unwritten samples show.
inline Block<std::int16_t> Render16(AudioBuffer& buffer, std::size_t frames = kBlockFrames) {
  Block<std::int16_t> out{std::vector<std::int16_t>(frames, 0x5A5A),
                          std::vector<std::int16_t>(frames, 0x5A5A)};
  buffer.ProcessBuffers(out.left.data(), out.right.data());
  return out;
}

inline Block<std::int32_t> Render32(AudioBuffer& buffer, std::size_t frames = kBlockFrames) {
  Block<std::int32_t> out{std::vector<std::int32_t>(frames, 0x5A5A5A5A),
                          std::vector<std::int32_t>(frames, 0x5A5A5A5A)};
  buffer.ProcessBuffers(out.left.data(), out.right.data(),
                        static_cast<std::uint32_t>(frames * sizeof(std::int32_t)));
  return out;
}

}  // namespace calyra::mixing_test
