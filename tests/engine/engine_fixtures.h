#pragma once

// Songs for the engine tests, synthesised into a temporary directory, and the
// comparison of what the driver played against what the song holds.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "media/block.h"
#include "tests/media/wav_fixture.h"

namespace calyra::engine_test {

struct Song {
  std::string path;
  std::uint32_t channels = 2;
  std::uint32_t frames = 0;
  std::vector<std::int16_t> samples;  // interleaved, as in the file

  int BlockCount() const { return static_cast<int>((frames + kBlockFrames - 1) / kBlockFrames); }

  // The stereo output the song's blocks [first, first + count) make: mono on
  // both channels, silence past the end.
  std::vector<std::int16_t> Blocks(int first, int count) const {
    std::vector<std::int16_t> out;
    const std::uint64_t begin = std::uint64_t{kBlockFrames} * static_cast<std::uint64_t>(first);
    const std::uint64_t end = begin + std::uint64_t{kBlockFrames} * static_cast<std::uint64_t>(count);
    out.reserve(static_cast<std::size_t>(end - begin) * 2);
    for (std::uint64_t frame = begin; frame < end; ++frame) {
      if (frame >= frames) {
        out.insert(out.end(), {0, 0});
      } else if (channels == 1) {
        out.insert(out.end(), 2, samples[frame]);
      } else {
        out.insert(out.end(), {samples[frame * 2], samples[frame * 2 + 1]});
      }
    }
    return out;
  }
};

// Noise of at most +-8000, so that two songs sum without saturating.
inline Song MakeSong(const test::TempDir& dir, const std::string& name, std::uint32_t frames,
                     std::uint32_t channels = 2, std::uint32_t seed = 1) {
  Song song;
  song.channels = channels;
  song.frames = frames;
  song.samples.resize(std::size_t{frames} * channels);
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> sample(-8000, 8000);
  for (auto& s : song.samples) s = static_cast<std::int16_t>(sample(random));
  test::WavLayout layout;
  layout.channels = static_cast<std::uint16_t>(channels);
  song.path = dir.Write(name, test::MakeWav(layout, song.samples));
  return song;
}

inline Song MakeBlocksSong(const test::TempDir& dir, const std::string& name, int blocks,
                           std::uint32_t channels = 2, std::uint32_t seed = 1) {
  return MakeSong(dir, name, kBlockFrames * static_cast<std::uint32_t>(blocks), channels, seed);
}

// Output frames [firstFrame, firstFrame + count) of interleaved stereo.
inline std::vector<std::int16_t> Frames(const std::vector<std::int16_t>& output, std::uint64_t firstFrame,
                                        std::uint64_t count) {
  const std::uint64_t begin = std::min<std::uint64_t>(firstFrame * 2, output.size());
  const std::uint64_t end = std::min<std::uint64_t>((firstFrame + count) * 2, output.size());
  return {output.begin() + static_cast<std::ptrdiff_t>(begin), output.begin() + static_cast<std::ptrdiff_t>(end)};
}

inline std::vector<std::int16_t> OutputBlocks(const std::vector<std::int16_t>& output, int first, int count) {
  return Frames(output, std::uint64_t{kBlockFrames} * static_cast<std::uint64_t>(first),
                std::uint64_t{kBlockFrames} * static_cast<std::uint64_t>(count));
}

// Equal samples, or where they first differ.
inline ::testing::AssertionResult SameSamples(const std::vector<std::int16_t>& actual,
                                              const std::vector<std::int16_t>& expected) {
  if (actual.size() != expected.size()) {
    return ::testing::AssertionFailure() << "sizes differ: " << actual.size() << " vs " << expected.size();
  }
  const auto [a, e] = std::ranges::mismatch(actual, expected);
  if (a == actual.end()) return ::testing::AssertionSuccess();
  const auto at = a - actual.begin();
  return ::testing::AssertionFailure() << "first difference at frame " << at / 2 << (at % 2 ? " right" : " left")
                                       << ": " << *a << " vs " << *e;
}

inline bool AllSilent(const std::vector<std::int16_t>& samples) {
  return std::ranges::all_of(samples, [](std::int16_t s) { return s == 0; });
}

// Whether the process still maps the file (it is released once decoded).
inline bool IsMapped(const std::string& path) {
  std::ifstream maps("/proc/self/maps");
  const std::string target = std::filesystem::canonical(path).string();
  for (std::string line; std::getline(maps, line);) {
    if (line.size() >= target.size() && line.compare(line.size() - target.size(), target.size(), target) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace calyra::engine_test
