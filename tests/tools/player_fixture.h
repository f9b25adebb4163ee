#pragma once

// The render and play commands on their own key store, current directory and
// ALSA configuration, with songs whose every sample tells which frame it is.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "media/block.h"
#include "tests/support/wav_fixture.h"
#include "tests/tools/tool_run.h"
#include "tools/cli.h"

namespace calyra::tools_test {

inline constexpr std::uint32_t kOutputBlockFrames = 512;  // --bufsize of the tests
inline constexpr std::uint32_t kRingBlocks = 8;           // the driver's queue ahead of the device
inline constexpr std::uint32_t kLeft = 0;
inline constexpr std::uint32_t kRight = 1;

// Frame i of a song: never 0, and distinct over any 20011 frames in a row.
inline std::int16_t Mark(std::uint64_t frame) { return static_cast<std::int16_t>(1000 + frame * 7 % 20011); }

inline std::uint64_t Frames(double seconds) { return static_cast<std::uint64_t>(std::llround(seconds * kTargetRate)); }

using Result = test::ToolResult;

// A 16-bit stereo 44100 Hz file as written by the render device: its header
// must match its size.
struct Wav {
  bool valid = false;
  std::vector<std::int16_t> left;
  std::vector<std::int16_t> right;

  const std::vector<std::int16_t>& Channel(std::uint32_t channel) const { return channel == kLeft ? left : right; }
  std::size_t FrameCount() const { return left.size(); }
};

inline std::uint32_t Le32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

inline Wav ReadWav(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  Wav wav;
  if (bytes.size() < 44 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
      std::memcmp(bytes.data() + 8, "WAVEfmt ", 8) != 0 || std::memcmp(bytes.data() + 36, "data", 4) != 0) {
    return wav;
  }
  const std::uint32_t dataBytes = Le32(bytes, 40);
  wav.valid = Le32(bytes, 4) == bytes.size() - 8 && dataBytes == bytes.size() - 44 && dataBytes % 4 == 0 &&
              Le32(bytes, 24) == 44100 && (bytes[22] | bytes[23] << 8) == 2 && (bytes[34] | bytes[35] << 8) == 16;
  const std::size_t frames = (bytes.size() - 44) / 4;
  wav.left.resize(frames);
  wav.right.resize(frames);
  for (std::size_t f = 0; f < frames; ++f) {
    std::memcpy(&wav.left[f], bytes.data() + 44 + f * 4, 2);
    std::memcpy(&wav.right[f], bytes.data() + 46 + f * 4, 2);
  }
  return wav;
}

// The first frame at or after `from` that is not 0, or nothing.
inline std::optional<std::size_t> FirstSound(const std::vector<std::int16_t>& channel, std::size_t from = 0) {
  for (std::size_t f = from; f < channel.size(); ++f) {
    if (channel[f] != 0) return f;
  }
  return std::nullopt;
}

// One past the last frame that is not 0 (0 when there is none).
inline std::size_t SoundEnd(const std::vector<std::int16_t>& channel) {
  for (std::size_t f = channel.size(); f > 0; --f) {
    if (channel[f - 1] != 0) return f;
  }
  return 0;
}

// Whether output frames [at, at + count) of the channel are the song's frames
// from songFrame on, unchanged; says where they first differ.
inline ::testing::AssertionResult PlaysSong(const std::vector<std::int16_t>& channel, std::size_t at,
                                            std::uint64_t songFrame, std::size_t count) {
  if (at + count > channel.size()) return ::testing::AssertionFailure() << "the output ends at " << channel.size();
  for (std::size_t i = 0; i < count; ++i) {
    if (channel[at + i] != Mark(songFrame + i)) {
      return ::testing::AssertionFailure() << "output frame " << at + i << " is " << channel[at + i]
                                           << ", song frame " << songFrame + i << " is " << Mark(songFrame + i);
    }
  }
  return ::testing::AssertionSuccess();
}

inline bool Silent(const std::vector<std::int16_t>& channel, std::size_t from, std::size_t to) {
  for (std::size_t f = from; f < to && f < channel.size(); ++f) {
    if (channel[f] != 0) return false;
  }
  return true;
}

// The attenuation in dB of each output block of the channel from `at` on
// against the song's frames from songFrame on (least squares), for `blocks`
// blocks; infinity where the output is silent.
inline std::vector<double> AttenuationPerBlock(const std::vector<std::int16_t>& channel, std::size_t at,
                                               std::uint64_t songFrame, std::size_t blocks) {
  std::vector<double> attenuation;
  for (std::size_t block = 0; block < blocks; ++block) {
    double cross = 0.0;
    double energy = 0.0;
    for (std::size_t i = 0; i < kOutputBlockFrames; ++i) {
      const std::size_t f = at + block * kOutputBlockFrames + i;
      const double reference = Mark(songFrame + block * kOutputBlockFrames + i);
      cross += (f < channel.size() ? channel[f] : 0) * reference;
      energy += reference * reference;
    }
    attenuation.push_back(cross <= 0.0 ? INFINITY : -20.0 * std::log10(cross / energy));
  }
  return attenuation;
}

// Whether the blocks follow a fade from fromDb to toDb over durationMs that
// began with the first of them: linear in dB over floor(durationMs / block
// duration) output blocks, then at the target.
inline ::testing::AssertionResult FollowsFade(const std::vector<double>& attenuation, double fromDb, double toDb,
                                              std::uint32_t durationMs) {
  // Whole multiples of 6 dB are shifts (30 dB is 30.1 dB); the rest truncates.
  constexpr double kToleranceDb = 0.25;
  const double blockMs = kOutputBlockFrames * 1000.0 / kTargetRate;
  const int steps = static_cast<int>(std::floor(durationMs / blockMs));
  for (std::size_t j = 0; j < attenuation.size(); ++j) {
    const int step = static_cast<int>(j) + 1;
    const double expected = step >= steps ? toDb : fromDb + (toDb - fromDb) * step / steps;
    if (!(std::abs(attenuation[j] - expected) <= kToleranceDb)) {
      return ::testing::AssertionFailure() << "output block " << j << " of the fade: " << attenuation[j]
                                           << " dB, expected " << expected << " dB";
    }
  }
  return ::testing::AssertionSuccess();
}

// A temporary current directory with the user's key store in it, and an ALSA
// configuration without devices: the render device is device 0.
class PlayerCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previousDir_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.File(""));
    ::setenv("CALYRA_USER_HIVE", dir_.File("user.reg").c_str(), 1);
    ::setenv("CALYRA_SYSTEM_HIVE", dir_.File("system.reg").c_str(), 1);
    dir_.Write("no_devices.conf", std::vector<std::uint8_t>{});
    ::setenv("ALSA_CONFIG_PATH", dir_.File("no_devices.conf").c_str(), 1);
  }
  void TearDown() override {
    std::filesystem::current_path(previousDir_);
    ::unsetenv("CALYRA_USER_HIVE");
    ::unsetenv("CALYRA_SYSTEM_HIVE");
    ::unsetenv("ALSA_CONFIG_PATH");
  }

  Result Run(const std::vector<std::string>& args) { return test::RunTool(args); }

  // A stereo song of `frames` frames with Mark on one channel and silence on
  // the other, so that two songs overlapping in the output stay apart.
  std::string Song(const std::string& name, std::uint64_t frames, std::uint32_t channel) {
    std::vector<std::int16_t> samples(frames * 2, 0);
    for (std::uint64_t f = 0; f < frames; ++f) samples[f * 2 + channel] = Mark(f);
    return dir_.Write(name, test::MakeWav(test::WavLayout{}, samples));
  }

  void WriteText(const std::string& name, const std::string& text) {
    dir_.Write(name, std::vector<std::uint8_t>(text.begin(), text.end()));
  }

  std::string Path(const std::string& name) const { return dir_.File(name); }

  test::TempDir dir_;
  std::filesystem::path previousDir_;
};

}  // namespace calyra::tools_test
