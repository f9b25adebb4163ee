/*
 * Runs `info` and `decode` on MP3 fixture files from the source tree and checks the printed lines,
 * the block counts and the raw output sizes. For one fixture, it compares decode's samples with a
 * continuous decode of the same bytes by the test helper. It also checks that an MPEG 2.5 file is
 * refused. Seeking is checked against a straight decode of a longer stream, with a tolerance of
 * one per sample.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "media/block.h"
#include "tests/support/mp3_fixture.h"
#include "tests/support/wav_fixture.h"
#include "tests/support/raw_samples.h"
#include "tests/tools/tool_run.h"
#include "tools/cli.h"

namespace calyra {
namespace {

using Result = test::ToolResult;
using test::RunTool;

// Resolves a fixture name to its path under tests/data in the source tree.
std::string Fixture(const std::string& name) { return std::string(CALYRA_SOURCE_DIR) + "/tests/data/" + name; }

using test::ReadRaw;

// file names the fixture, info is the expected info line, and blocks is the expected decode count.
struct FixtureCase {
  const char* file;
  const char* info;  // the line info prints
  std::uint32_t blocks;
};

// N frames give (N - 1) x 1152 frames at MPEG-1 rates, (N - 1) x 576 at MPEG-2
// before the converter doubles them.
const FixtureCase kFixtures[] = {
    {"cbr_44100_stereo.mp3", "channels=2 rate=44100 frames=14976 blocks=4 format=85 converting=0\n", 4},
    {"cbr_44100_mono.mp3", "channels=1 rate=44100 frames=21888 blocks=5 format=85 converting=0\n", 5},
    {"cbr_32000_mono.mp3", "channels=1 rate=32000 frames=19051 blocks=5 format=85 converting=1\n", 5},
    {"mpeg2_22050_stereo.mp3", "channels=2 rate=22050 frames=24192 blocks=6 format=85 converting=1\n", 6},
    {"vbr_44100_stereo.mp3", "channels=2 rate=44100 frames=24192 blocks=6 format=85 converting=0\n", 6},
    {"id3_tags.mp3", "channels=2 rate=44100 frames=14976 blocks=4 format=85 converting=0\n", 4},
    {"cut_mid_frame.mp3", "channels=2 rate=44100 frames=10368 blocks=3 format=85 converting=0\n", 3},
    {"garbage_byte.mp3", "channels=2 rate=44100 frames=14976 blocks=4 format=85 converting=0\n", 4},
    {"riff_tag85.wav", "channels=2 rate=44100 frames=14976 blocks=4 format=85 converting=0\n", 4},
};

TEST(Mp3Commands, InfoAndDecodeHandleEveryFixture) {
  test::TempDir dir;
  const std::string raw = dir.File("out.raw");
  for (const FixtureCase& c : kFixtures) {
    SCOPED_TRACE(c.file);
    const Result info = RunTool({"info", Fixture(c.file)});
    EXPECT_EQ(info.code, cli::kExitOk);
    EXPECT_EQ(info.out, c.info);
    EXPECT_EQ(info.err, "");

    const Result decode = RunTool({"decode", "--force", Fixture(c.file), raw});
    EXPECT_EQ(decode.code, cli::kExitOk);
    EXPECT_EQ(decode.out, "blocks=" + std::to_string(c.blocks) + "\n");
    // The channel count is read back from the expected info line, so that the raw size check uses
    // the right sample width.
    const std::uint32_t channels = std::string(c.info).starts_with("channels=1") ? 1 : 2;
    // The raw size is always a whole number of blocks: blocks × 4608 × channels samples.
    EXPECT_EQ(ReadRaw(raw).size(), std::size_t{c.blocks} * kBlockFrames * channels);
  }

  // What decode writes is the stream's frames, bar the last, then zeros.
  const auto bytes = test::LoadFixture("cbr_44100_stereo.mp3");
  const auto whole = test::DecodeContinuously(bytes, 44100, 2);
  ASSERT_EQ(RunTool({"decode", "--force", Fixture("cbr_44100_stereo.mp3"), raw}).code, cli::kExitOk);
  const auto decoded = ReadRaw(raw);
  // 13 MPEG frames of 1152 stereo samples. The helper's continuous decode has one frame more, and
  // decode leaves that frame out.
  const std::size_t samples = 13 * 1152 * 2;
  ASSERT_EQ(whole.size(), samples + 1152 * 2);
  EXPECT_TRUE(std::equal(decoded.begin(), decoded.begin() + samples, whole.begin()));
  EXPECT_TRUE(std::all_of(decoded.begin() + samples, decoded.end(), [](std::int16_t s) { return s == 0; }));
}

TEST(Mp3Commands, Mpeg25IsNotPlayable) {
  // An MPEG 2.5 stream is refused with the same message as a file containing no frames at all.
  const std::string file = Fixture("mpeg25_8000_mono.mp3");
  for (const char* command : {"info", "decode"}) {
    SCOPED_TRACE(command);
    std::vector<std::string> args = {command, file};
    // Only decode takes an output path. Since it is refused, out.raw is never created.
    if (std::string(command) == "decode") args.push_back("out.raw");
    const Result result = RunTool(args);
    EXPECT_EQ(result.code, cli::kExitUsage);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "not playable: " + file + ": no MPEG audio frames found\n");
  }
}

TEST(Mp3Commands, DecodeSeeksToTheBlock) {
  test::TempDir dir;
  // Six times the fixture: 120 frames, 119 x 1152 sample frames, 30 blocks.
  const std::string song = dir.Write("song.mp3", test::Repeat(test::LoadFixture("cbr_44100_mono.mp3"), 6));
  const std::string straightRaw = dir.File("straight.raw");
  const std::string soughtRaw = dir.File("sought.raw");
  // 119 × 1152 = 137088 frames, which fill ceil(137088 / 4608) = 30 blocks.
  ASSERT_EQ(RunTool({"decode", song, straightRaw}).out, "blocks=30\n");
  const auto straight = ReadRaw(straightRaw);
  for (const int block : {3, 26, 40}) {
    SCOPED_TRACE(block);
    // Block 40 is past the end and is clamped to 26, which leaves 4 blocks, the same as when
    // seeking to 26 directly.
    const int first = std::min(block, 26);
    const Result result = RunTool({"decode", "--force", song, soughtRaw, "--seek", std::to_string(block)});
    EXPECT_EQ(result.code, cli::kExitOk);
    EXPECT_EQ(result.out, "blocks=" + std::to_string(30 - first) + "\n");
    const auto sought = ReadRaw(soughtRaw);
    const std::size_t from = static_cast<std::size_t>(first) * kBlockFrames;
    // The stream is mono, so a sample index is a frame index, and the sought output is the
    // straight output minus its first `from` samples.
    ASSERT_EQ(sought.size(), straight.size() - from);
    // The same samples, but for libmpg123 rounding a sample differently by one
    // when its synthesis filter starts at another phase.
    int largest = 0;
    // The int16 values are promoted to int before subtracting, so the difference cannot overflow.
    for (std::size_t i = 0; i < sought.size(); ++i) largest = std::max(largest, std::abs(sought[i] - straight[from + i]));
    EXPECT_LE(largest, 1);
  }
}

}  // namespace
}  // namespace calyra
