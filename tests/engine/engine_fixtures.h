#pragma once

// Songs for the engine tests, synthesised into a temporary directory, and the
// comparison of what the driver played against what the song holds.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "engine/player_engine.h"
#include "media/block.h"
#include "platform/clock.h"
#include "tests/support/wav_fixture.h"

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

// Per output block of `outputFrames` frames: the attenuation in dB by which
// `played` is `reference` scaled (a least-squares fit), NaN where the reference
// is silent and infinity where only `played` is.
inline std::vector<double> AttenuationPerBlock(const std::vector<std::int16_t>& played,
                                               const std::vector<std::int16_t>& reference,
                                               std::uint32_t outputFrames) {
  std::vector<double> attenuation;
  const std::size_t samples = std::min(played.size(), reference.size());
  const std::size_t perBlock = std::size_t{outputFrames} * 2;
  for (std::size_t first = 0; first + perBlock <= samples; first += perBlock) {
    double cross = 0.0;
    double energy = 0.0;
    for (std::size_t i = first; i < first + perBlock; ++i) {
      cross += static_cast<double>(played[i]) * reference[i];
      energy += static_cast<double>(reference[i]) * reference[i];
    }
    if (energy == 0.0) {
      attenuation.push_back(std::nan(""));
    } else {
      attenuation.push_back(cross <= 0.0 ? INFINITY : -20.0 * std::log10(cross / energy));
    }
  }
  return attenuation;
}

// The attenuation a programmed fade gives the j-th output block rendered from
// its start (j from 1): linear in dB over floor(durationMs / block duration)
// blocks, at the target from the last of them on.
inline double FadeDbAt(int j, double fromDb, double toDb, std::uint32_t durationMs, std::uint32_t outputFrames) {
  const double blockMs = outputFrames * 1000.0 / kTargetRate;
  const int steps = static_cast<int>(std::floor(durationMs / blockMs));
  if (j >= steps) return toDb;
  return fromDb + (toDb - fromDb) * j / steps;
}

// Output blocks [first, first + count) of `attenuation` follow a fade from
// fromDb to toDb over durationMs that started with block `first`.
inline ::testing::AssertionResult FollowsFade(const std::vector<double>& attenuation, std::size_t first,
                                              std::size_t count, double fromDb, double toDb,
                                              std::uint32_t durationMs, std::uint32_t outputFrames) {
  // Whole multiples of 6 dB are shifts (30 dB is 30.1 dB), the rest truncates.
  constexpr double kToleranceDb = 0.25;
  if (first + count > attenuation.size()) return ::testing::AssertionFailure() << "too few blocks";
  for (std::size_t j = 0; j < count; ++j) {
    const double actual = attenuation[first + j];
    if (std::isnan(actual)) continue;
    const double expected = FadeDbAt(static_cast<int>(j) + 1, fromDb, toDb, durationMs, outputFrames);
    if (!(std::abs(actual - expected) <= kToleranceDb)) {
      return ::testing::AssertionFailure() << "output block " << j << " of the fade: " << actual << " dB, expected "
                                           << expected << " dB";
    }
  }
  return ::testing::AssertionSuccess();
}

inline bool AllSilent(const std::vector<std::int16_t>& samples) {
  return std::ranges::all_of(samples, [](std::int16_t s) { return s == 0; });
}

// Shutdown waits 550 ms on the virtual clock: move it on once the wait began.
inline void ShutDownEngine(PlayerEngine& engine, VirtualClock& clock) {
  std::atomic<bool> done{false};
  std::thread stopper([&] {
    engine.Shutdown();
    done = true;
  });
  while (!done && clock.Sleepers() == 0) std::this_thread::yield();
  if (!done) clock.AdvanceMs(550);
  stopper.join();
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
