/*
 * Runs the `info` and `decode` subcommands on WAV files generated in a per-test temporary
 * directory, and checks the printed lines, the exit codes and the raw samples that decode writes.
 * A block is kBlockFrames frames, which is 4608 according to the expected lines. Counts are
 * reported at the 44100 Hz target rate, and a partial last block is zero-padded. The last test
 * also runs the built executable through a shell, to check the process exit codes rather than the
 * in-process result.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "media/block.h"
#include "tests/support/wav_fixture.h"
#include "tests/support/raw_samples.h"
#include "tests/tools/tool_run.h"
#include "tools/cli.h"

namespace calyra {
namespace {

using test::MakeWav;
using test::Ramp;
using test::WavLayout;

using Result = test::ToolResult;
using test::RunTool;

using test::ReadRaw;

// Each test gets its own TempDir, so files written with the same name in different tests never
// meet.
class MediaCommands : public ::testing::Test {
 protected:
  // Writes a WAV whose samples are Ramp values for the given frames and channels, and returns its
  // path.
  std::string Song(const std::string& name, const WavLayout& layout, std::uint32_t frames) {
    return dir_.Write(name, MakeWav(layout, Ramp(frames, layout.channels)));
  }
  test::TempDir dir_;
};

TEST_F(MediaCommands, InfoPrintsTheReadersViewAtTheTargetRate) {
  struct Case {
    const char* name;
    WavLayout layout;
    std::uint32_t frames;
    const char* line;
  };
  // Blocks round up, for example 9217 frames gives ceil(9217 / 4608) = 3. A data chunk claiming
  // more bytes than the file holds reports the 5000 frames actually present, which fill 2 blocks.
  // Converted files print their own rate but count frames at 44100 Hz: 10000 frames at 22050 Hz
  // become 20000 frames in 5 blocks, and 48000 frames at 48000 Hz become 44100 frames in 10
  // blocks.
  const Case cases[] = {
      {"whole blocks", {.channels = 2}, 3 * kBlockFrames,
       "channels=2 rate=44100 frames=13824 blocks=3 format=1 converting=0\n"},
      {"one extra frame", {.channels = 1}, 2 * kBlockFrames + 1,
       "channels=1 rate=44100 frames=9217 blocks=3 format=1 converting=0\n"},
      {"LIST before data", {.channels = 2, .listBytes = 300}, 1000,
       "channels=2 rate=44100 frames=1000 blocks=1 format=1 converting=0\n"},
      {"short data chunk", {.channels = 2, .claimedDataBytes = 1000000}, 5000,
       "channels=2 rate=44100 frames=5000 blocks=2 format=1 converting=0\n"},
      {"22050 Hz", {.channels = 1, .sampleRate = 22050}, 10000,
       "channels=1 rate=22050 frames=20000 blocks=5 format=1 converting=1\n"},
      {"48000 Hz", {.channels = 2, .sampleRate = 48000}, 48000,
       "channels=2 rate=48000 frames=44100 blocks=10 format=1 converting=1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result result = RunTool({"info", Song("song.wav", c.layout, c.frames)});
    EXPECT_EQ(result.code, cli::kExitOk);
    EXPECT_EQ(result.out, c.line);
    EXPECT_EQ(result.err, "");
  }
}

TEST_F(MediaCommands, InfoRejectsFilesItCannotUseWithOneLine) {
  const std::string eightBit = Song("8bit.wav", {.channels = 1, .bitsPerSample = 8}, 100);
  const std::string missing = dir_.File("missing.wav");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // A missing file, an unsupported format and a wrong argument count all exit with kExitUsage and
  // print nothing on standard output.
  const Case cases[] = {
      {{"info", eightBit}, "not playable: " + eightBit + ": 16-bit PCM only (this file is 8-bit)\n"},
      {{"info", missing}, "cannot open: " + missing + ": no such file\n"},
      {{"info"}, "usage: calyra-tool info FILE\n"},
      {{"info", eightBit, eightBit}, "usage: calyra-tool info FILE\n"},
  };
  for (const Case& c : cases) {
    const Result result = RunTool(c.args);
    EXPECT_EQ(result.code, cli::kExitUsage);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
  }
}

// 2 × 4608 + 1 stereo frames need 3 blocks. The raw output holds exactly 3 × 2 × 4608 samples: the
// ramp first, then zeros for the rest of the last block.
TEST_F(MediaCommands, DecodeWritesWholeBlocksWithThePaddingOfTheLast) {
  const auto samples = Ramp(2 * kBlockFrames + 1, 2);
  const std::string song = dir_.Write("song.wav", MakeWav({}, samples));
  const std::string raw = dir_.File("out.raw");
  const Result result = RunTool({"decode", song, raw});
  EXPECT_EQ(result.code, cli::kExitOk);
  EXPECT_EQ(result.out, "blocks=3\n");
  const auto decoded = ReadRaw(raw);
  ASSERT_EQ(decoded.size(), 3u * 2 * kBlockFrames);
  EXPECT_TRUE(std::equal(samples.begin(), samples.end(), decoded.begin()));
  EXPECT_TRUE(std::all_of(decoded.begin() + static_cast<std::ptrdiff_t>(samples.size()), decoded.end(),
                          [](std::int16_t s) { return s == 0; }));
}

// The file has 10 blocks. Seeking to 2 gives 8 blocks. Seeking to 9 is clamped to block 6, giving
// 4 blocks. Seeking to -1 is clamped to block 0, giving all 10. The decoded samples must match the
// source from the clamped block to its end.
TEST_F(MediaCommands, DecodeSeeksWithTheClamp) {
  const auto samples = Ramp(10 * kBlockFrames, 1);
  const std::string song = dir_.Write("song.wav", MakeWav({.channels = 1}, samples));
  const std::string raw = dir_.File("out.raw");
  struct Case {
    const char* block;
    std::uint32_t first;
  };
  // --force is needed because every case after the first writes over the out.raw left by the one
  // before.
  for (const Case& c : {Case{"2", 2}, Case{"9", 6}, Case{"-1", 0}}) {
    SCOPED_TRACE(c.block);
    const Result result = RunTool({"decode", "--force", song, raw, "--seek", c.block});
    EXPECT_EQ(result.code, cli::kExitOk);
    EXPECT_EQ(result.out, "blocks=" + std::to_string(10 - c.first) + "\n");
    const auto decoded = ReadRaw(raw);
    EXPECT_TRUE(std::equal(decoded.begin(), decoded.end(), samples.begin() + c.first * kBlockFrames,
                           samples.end()));
  }
}

TEST_F(MediaCommands, DecodeConvertsAt22050Hz) {
  const auto samples = Ramp(10000, 1);
  const std::string song = dir_.Write("song.wav", MakeWav({.channels = 1, .sampleRate = 22050}, samples));
  const std::string raw = dir_.File("out.raw");
  const Result result = RunTool({"decode", song, raw});
  EXPECT_EQ(result.code, cli::kExitOk);
  EXPECT_EQ(result.out, "blocks=5\n");
  const auto decoded = ReadRaw(raw);
  ASSERT_EQ(decoded.size(), 5u * kBlockFrames);
  // Every even output sample equals the source sample at half its index, which is how doubling to
  // 44100 Hz keeps the originals. Only the first 9997 source frames are compared.
  for (std::size_t k = 0; k < 9997; ++k) ASSERT_EQ(decoded[2 * k], samples[k]) << k;
}

TEST_F(MediaCommands, DecodeRejectsBadArgumentsAndFilesWithOneLine) {
  const std::string song = Song("song.wav", {}, 100);
  const std::string eightBit = Song("8bit.wav", {.bitsPerSample = 8}, 100);
  const std::string raw = dir_.File("out.raw");
  const std::string unwritable = dir_.File("no/such/dir/out.raw");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::string usage = "usage: calyra-tool decode FILE OUT.raw [--seek BLOCK] [--force]\n";
  // The cases include a seek value too large to parse, a non-numeric seek and a missing output
  // directory. Each must leave no out.raw behind.
  const Case cases[] = {
      {{"decode", song}, usage},
      {{"decode", song, raw, "--seek"}, "--seek needs a block number\n"},
      {{"decode", song, raw, "--skip", "1"}, "unknown option: --skip (try --help)\n"},
      {{"decode", song, raw, "--seek", "two"}, "not a block number: two\n"},
      {{"decode", song, raw, "--seek", "99999999999"}, "not a block number: 99999999999\n"},
      {{"decode", eightBit, raw}, "not playable: " + eightBit + ": 16-bit PCM only (this file is 8-bit)\n"},
      {{"decode", song, unwritable}, "cannot write " + unwritable + ": No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    const Result result = RunTool(c.args);
    EXPECT_EQ(result.code, cli::kExitUsage);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
    EXPECT_FALSE(std::filesystem::exists(raw)) << "nothing is written on failure";
  }
}

// Runs the installed executable; returns its exit code and standard output.
std::pair<int, std::string> RunExecutable(const std::string& arguments) {
  // Standard error is discarded, so only standard output is captured. The path is inserted
  // unquoted, and callers quote their own arguments.
  const std::string command = std::string(CALYRA_BINARY_DIR) + "/tools/calyra-tool " + arguments + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, ""};
  std::string output;
  char buffer[256];
  while (fgets(buffer, sizeof(buffer), pipe) != nullptr) output += buffer;
  // If the process did not exit normally, or popen failed, the exit code is -1.
  const int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// The built binary exits with status 0 for a playable file and 2 for the refused 8-bit file,
// printing nothing on standard output. Paths are single-quoted for the shell.
TEST_F(MediaCommands, TheExecutableReportsThroughItsExitCode) {
  const std::string song = Song("song.wav", {.channels = 1}, kBlockFrames);
  const std::string eightBit = Song("8bit.wav", {.bitsPerSample = 8}, 100);
  EXPECT_EQ(RunExecutable("info '" + song + "'"),
            std::pair(0, std::string("channels=1 rate=44100 frames=4608 blocks=1 format=1 converting=0\n")));
  EXPECT_EQ(RunExecutable("info '" + eightBit + "'"), std::pair(2, std::string()));
}

}  // namespace
}  // namespace calyra
