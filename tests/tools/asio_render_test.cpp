// calyra-tool render through the ASIO path (the WAV-file ASIO driver the tool
// was built with) against the render of the same play list by the MMSys Wav
// driver: the same samples, later by the drivers' different start-up
// latencies, and scaled to the sample type of the file.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tests/tools/player_fixture.h"

namespace calyra {
namespace {

using tools_test::Frames;
using tools_test::kLeft;
using tools_test::kRight;
using tools_test::Result;

// Interleaved stereo samples of a 16-, 24- or 32-bit PCM file written by a
// render (a plain 44-byte header).
struct PcmFile {
  int bits = 0;
  std::vector<std::int32_t> samples;
  std::size_t Frames() const { return samples.size() / 2; }
};

PcmFile ReadPcm(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  PcmFile file;
  if (bytes.size() < 44 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 36, "data", 4) != 0) {
    return file;
  }
  file.bits = bytes[34] | bytes[35] << 8;
  const std::size_t width = static_cast<std::size_t>(file.bits) / 8;
  if (width < 2 || width > 4) return file;
  for (std::size_t at = 44; at + width <= bytes.size(); at += width) {
    std::uint32_t value = 0;
    for (std::size_t b = 0; b < width; ++b) value |= std::uint32_t{bytes[at + b]} << (8 * (b + 4 - width));
    // Left-aligned in 32 bits, then shifted down with its sign.
    file.samples.push_back(static_cast<std::int32_t>(value) >> (32 - file.bits));
  }
  return file;
}

std::optional<std::size_t> FirstSoundFrame(const PcmFile& file) {
  for (std::size_t f = 0; f < file.Frames(); ++f) {
    if (file.samples[2 * f] != 0 || file.samples[2 * f + 1] != 0) return f;
  }
  return std::nullopt;
}

class AsioRenderTest : public tools_test::PlayerCommandTest {};

TEST_F(AsioRenderTest, EachSampleTypeRendersTheWavDriversSamplesScaledToItsWidth) {
  const std::vector<std::string> songs = {Song("a.wav", Frames(5), kLeft), Song("b.wav", Frames(4.5), kRight)};
  const std::vector<std::string> options = {"render", "--no-effect", "--overlap", "1000"};
  auto render = [&](const std::vector<std::string>& extra, const std::string& out) {
    std::vector<std::string> args = options;
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(out);
    args.insert(args.end(), songs.begin(), songs.end());
    return Run(args);
  };
  const Result wavRun = render({}, "wav.wav");
  ASSERT_EQ(wavRun.code, cli::kExitOk) << wavRun.err;
  const PcmFile wav = ReadPcm(Path("wav.wav"));
  ASSERT_EQ(wav.bits, 16);
  const std::optional<std::size_t> wavStart = FirstSoundFrame(wav);
  ASSERT_TRUE(wavStart);

  for (const auto& [type, bits] : {std::pair{"16", 16}, std::pair{"17", 24}, std::pair{"18", 32}}) {
    SCOPED_TRACE(std::string("sample type ") + type);
    const std::string out = std::string("asio") + type + ".wav";
    const Result run = render({"--driver", "asio", "--asio-type", type}, out);
    ASSERT_EQ(run.code, cli::kExitOk) << run.err;
    const PcmFile asio = ReadPcm(Path(out));
    ASSERT_EQ(asio.bits, bits);
    EXPECT_EQ(run.out, "frames=" + std::to_string(asio.Frames()) + "\n");
    const std::optional<std::size_t> asioStart = FirstSoundFrame(asio);
    ASSERT_TRUE(asioStart);
    // Both songs, the crossfade included, from the first sound on.
    const std::size_t heard = wav.Frames() - *wavStart;
    ASSERT_GT(heard, Frames(8.5));
    ASSERT_GE(asio.Frames(), *asioStart + heard - Frames(0.6)) << "the render ends with the songs";
    const std::size_t compared = std::min(heard, asio.Frames() - *asioStart);
    const int shift = bits - 16;
    for (std::size_t i = 0; i < 2 * compared; ++i) {
      ASSERT_EQ(asio.samples[2 * *asioStart + i], wav.samples[2 * *wavStart + i] * (1 << shift)) << "sample " << i;
    }
  }
}

// Nothing but the driver's blocks moves an offline render on: without a song
// the driver must still run from the start, or the render never reaches its
// first action or its end.
TEST_F(AsioRenderTest, ARenderWithoutSongsReachesItsTimedToneAndItsDuration) {
  const Result run = Run({"render", "--driver", "asio", "--no-effect", "--duration", "1", "--at",
                          "0.2:sine=left,440,0.5,6", "out.wav"});
  ASSERT_EQ(run.code, cli::kExitOk) << run.err;
  const PcmFile file = ReadPcm(Path("out.wav"));
  ASSERT_EQ(file.bits, 16);
  EXPECT_GE(file.Frames(), Frames(1));
  const std::optional<std::size_t> start = FirstSoundFrame(file);
  ASSERT_TRUE(start);
  EXPECT_GE(*start, Frames(0.2));
  EXPECT_LT(*start, Frames(0.2) + 2 * 512) << "in the block after the one the action came before";
  std::int32_t loudestRight = 0;
  for (std::size_t f = 0; f < file.Frames(); ++f) loudestRight = std::max(loudestRight, std::abs(file.samples[2 * f + 1]));
  EXPECT_EQ(loudestRight, 0) << "the tone is on the left only";
}

}  // namespace
}  // namespace calyra
