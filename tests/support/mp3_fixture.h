#pragma once

// MPEG media for the tests: the committed fixtures of tests/data (made by
// tests/data/make_mp3_fixtures.sh), streams of silent frames built header by
// header, and libmpg123 decoding a whole stream in one go as the reference the
// frame-by-frame reader is compared with.

#include <mpg123.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "media/block.h"
#include "media/media_reader.h"

namespace calyra::test {

// The frames of each fixture, as the script's lame made them.
inline constexpr std::uint32_t kCbrStereoFrames = 14;  // cbr_44100_stereo.mp3, 128 kbit/s
inline constexpr std::uint32_t kCbrMonoFrames = 20;    // cbr_44100_mono.mp3, 64 kbit/s
inline constexpr std::uint32_t kCbr32000Frames = 13;   // cbr_32000_mono.mp3, 48 kbit/s
inline constexpr std::uint32_t kMpeg2Frames = 22;      // mpeg2_22050_stereo.mp3
inline constexpr std::uint32_t kVbrFrames = 22;        // vbr_44100_stereo.mp3
inline constexpr std::uint32_t kCutFrames = 10;        // cut_mid_frame.mp3: 9 whole frames and a cut one

inline std::vector<std::uint8_t> LoadFixture(const std::string& name) {
  std::ifstream in(std::string(CALYRA_SOURCE_DIR) + "/tests/data/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<std::uint8_t> Repeat(const std::vector<std::uint8_t>& bytes, int times) {
  std::vector<std::uint8_t> out;
  for (int i = 0; i < times; ++i) out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}

// A Layer III header as its four bytes: version 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5;
// mode 3 is mono. No CRC.
struct Mp3Header {
  std::uint8_t version = 3;
  std::uint8_t bitrateIndex = 9;  // 128 kbit/s at MPEG-1
  std::uint8_t rateIndex = 0;     // 44100 Hz at MPEG-1
  std::uint8_t padding = 0;
  std::uint8_t mode = 1;  // joint stereo
  std::uint8_t emphasis = 0;
  std::uint8_t layer = 1;  // Layer III

  std::uint32_t Word() const {
    const std::uint32_t b1 = 0xE0u | std::uint32_t{version} << 3 | std::uint32_t{layer} << 1 | 1u;
    const std::uint32_t b2 = std::uint32_t{bitrateIndex} << 4 | std::uint32_t{rateIndex} << 2 | std::uint32_t{padding} << 1;
    const std::uint32_t b3 = std::uint32_t{mode} << 6 | emphasis;
    return 0xFFu | b1 << 8 | b2 << 16 | b3 << 24;
  }

  // The frame length by the standard's integer formula.
  std::uint32_t Length() const {
    static constexpr std::uint32_t kRates[3] = {44100, 48000, 32000};
    static constexpr std::uint32_t kMpeg1[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
    static constexpr std::uint32_t kMpeg2[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
    switch (version) {
      case 3:
        return 144000 * kMpeg1[bitrateIndex] / kRates[rateIndex] + padding;
      case 2:
        return 72000 * kMpeg2[bitrateIndex] / (kRates[rateIndex] / 2) + padding;
      default:
        return 72000 * kMpeg2[bitrateIndex] / (kRates[rateIndex] / 4) + padding;
    }
  }
};

inline void PutHeader(std::vector<std::uint8_t>& out, std::uint32_t word) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
}

// A silent frame: the header, then zeros (no side information, no audio).
inline void AppendFrame(std::vector<std::uint8_t>& out, const Mp3Header& header) {
  PutHeader(out, header.Word());
  out.insert(out.end(), header.Length() - 4, std::uint8_t{0});
}

inline std::vector<std::uint8_t> SilentStream(const Mp3Header& header, std::uint32_t frames) {
  std::vector<std::uint8_t> out;
  for (std::uint32_t i = 0; i < frames; ++i) AppendFrame(out, header);
  return out;
}

// libmpg123 decoding the whole stream continuously, every frame it finds,
// with the player's output scale and the Xing/LAME frame decoded as audio.
inline std::vector<std::int16_t> DecodeContinuously(const std::vector<std::uint8_t>& bytes, long rate,
                                                    std::uint32_t channels) {
  std::vector<std::int16_t> samples;
  int error = 0;
  mpg123_handle* handle = mpg123_new(nullptr, &error);
  if (handle == nullptr) return samples;
  mpg123_param(handle, MPG123_FLAGS, MPG123_QUIET | MPG123_IGNORE_INFOFRAME, 0);
  mpg123_param(handle, MPG123_OUTSCALE, 0, 32767.0 / 32768.0);
  mpg123_format_none(handle);
  mpg123_format(handle, rate, channels == 1 ? MPG123_MONO : MPG123_STEREO, MPG123_ENC_SIGNED_16);
  mpg123_open_feed(handle);
  mpg123_feed(handle, bytes.data(), bytes.size());
  for (;;) {
    off_t frame = 0;
    unsigned char* audio = nullptr;
    std::size_t size = 0;
    const int result = mpg123_decode_frame(handle, &frame, &audio, &size);
    if (result == MPG123_NEW_FORMAT) continue;
    if (result != MPG123_OK) break;
    const std::size_t at = samples.size();
    samples.resize(at + size / 2);
    std::memcpy(samples.data() + at, audio, size);
  }
  mpg123_delete(handle);
  return samples;
}

struct Decoded {
  std::vector<std::int16_t> samples;  // the frames delivered, without the padding
  std::vector<std::uint32_t> frames;  // per ReadBlock, the final 0 excluded
  bool paddedWithZeros = true;        // the rest of every block
};

// Reads until ReadBlock returns 0, or a block more than the reader announced.
inline Decoded ReadToEnd(MediaReader& reader) {
  Decoded decoded;
  std::vector<std::int16_t> block(std::size_t{reader.Channels()} * kBlockFrames);
  for (std::uint32_t b = 0; b <= reader.BlockCount(); ++b) {
    std::fill(block.begin(), block.end(), std::int16_t{0x5A5A});
    const std::uint32_t frames = reader.ReadBlock(block);
    if (frames == 0) break;
    decoded.frames.push_back(frames);
    const auto end = block.begin() + static_cast<std::ptrdiff_t>(std::size_t{frames} * reader.Channels());
    decoded.samples.insert(decoded.samples.end(), block.begin(), end);
    decoded.paddedWithZeros &= std::all_of(end, block.end(), [](std::int16_t s) { return s == 0; });
  }
  return decoded;
}

inline std::uint64_t FramesDelivered(const Decoded& decoded) {
  std::uint64_t total = 0;
  for (const std::uint32_t frames : decoded.frames) total += frames;
  return total;
}

}  // namespace calyra::test
