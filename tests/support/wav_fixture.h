#pragma once

// Synthesised media for the tests and benchmarks: RIFF files built byte by
// byte, so a test controls every header field, and a temporary directory.

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace calyra::test {

struct WavLayout {
  std::uint16_t formatTag = 1;
  std::uint16_t channels = 2;
  std::uint32_t sampleRate = 44100;
  std::uint16_t bitsPerSample = 16;
  // Bytes of a "LIST" chunk put between the format chunk and the data chunk.
  std::optional<std::uint32_t> listBytes = std::nullopt;
  // Written as the data chunk's size instead of the true size.
  std::optional<std::uint32_t> claimedDataBytes = std::nullopt;
};

inline void PutU16(std::vector<std::uint8_t>& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

inline void PutU32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  PutU16(out, value & 0xFFFF);
  PutU16(out, value >> 16);
}

inline void PutTag(std::vector<std::uint8_t>& out, const char* tag) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(tag[i]));
}

// A canonical RIFF file: "RIFF", "WAVE", a 16-byte format chunk, the optional
// LIST chunk, then the data chunk holding samples (interleaved, little-endian).
inline std::vector<std::uint8_t> MakeWav(const WavLayout& layout, std::span<const std::int16_t> samples) {
  const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
  std::vector<std::uint8_t> out;
  PutTag(out, "RIFF");
  PutU32(out, 0);  // patched below
  PutTag(out, "WAVE");
  PutTag(out, "fmt ");
  PutU32(out, 16);
  PutU16(out, layout.formatTag);
  PutU16(out, layout.channels);
  PutU32(out, layout.sampleRate);
  const std::uint32_t frameBytes = layout.channels * layout.bitsPerSample / 8u;
  PutU32(out, layout.sampleRate * frameBytes);
  PutU16(out, frameBytes);
  PutU16(out, layout.bitsPerSample);
  if (layout.listBytes) {
    PutTag(out, "LIST");
    PutU32(out, *layout.listBytes);
    out.insert(out.end(), *layout.listBytes, std::uint8_t{'x'});
  }
  PutTag(out, "data");
  PutU32(out, layout.claimedDataBytes.value_or(dataBytes));
  const std::size_t at = out.size();
  out.resize(at + dataBytes);
  if (dataBytes > 0) std::memcpy(out.data() + at, samples.data(), dataBytes);
  const auto riffBytes = static_cast<std::uint32_t>(out.size() - 8);
  std::memcpy(out.data() + 4, &riffBytes, 4);
  return out;
}

// Frame i of channel c holds a value that tells frames and channels apart.
inline std::vector<std::int16_t> Ramp(std::uint32_t frames, std::uint32_t channels) {
  std::vector<std::int16_t> samples(std::size_t{frames} * channels);
  for (std::uint32_t i = 0; i < frames; ++i) {
    for (std::uint32_t c = 0; c < channels; ++c) {
      samples[std::size_t{i} * channels + c] = static_cast<std::int16_t>(static_cast<int>((i * 7 + c * 1000) % 30011) - 15000);
    }
  }
  return samples;
}

// Full-range noise, the same for the same seed.
inline std::vector<std::int16_t> Noise(std::uint32_t frames, std::uint32_t channels, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> sample(-32768, 32767);
  std::vector<std::int16_t> samples(std::size_t{frames} * channels);
  for (auto& s : samples) s = static_cast<std::int16_t>(sample(random));
  return samples;
}

// A fresh directory, removed with everything in it at the end of the scope.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "calyra-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string Path() const { return path_.string(); }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

  std::string Write(const std::string& name, std::span<const std::uint8_t> bytes) const {
    const std::string path = File(name);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace calyra::test
