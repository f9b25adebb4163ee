// Every refusal names the file and says why in the user's terms, every
// subcommand answers --help with exactly what it accepts, and a clamped value
// is said to be clamped.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "media/block.h"
#include "tests/support/wav_fixture.h"
#include "tests/tools/tool_run.h"
#include "tools/cli.h"

namespace calyra {
namespace {

namespace fs = std::filesystem;

// Every test points CALYRA_USER_HIVE at a file in its own temporary directory for the tool runs,
// and TearDown removes the variable again.
class Messages : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("CALYRA_USER_HIVE", dir_.File("user.reg").c_str(), 1); }
  void TearDown() override { ::unsetenv("CALYRA_USER_HIVE"); }

  // Generates a ramp WAV with 1000 frames by default, so callers only vary the layout.
  std::string Wav(const std::string& name, const test::WavLayout& layout, std::uint32_t frames = 1000) {
    return dir_.Write(name, test::MakeWav(layout, test::Ramp(frames, layout.channels)));
  }
  test::TempDir dir_;
};

TEST_F(Messages, ARefusedFileIsNamedWithTheReason) {
  const std::string missing = dir_.File("missing.wav");
  const std::string directory = dir_.File("folder.wav");
  fs::create_directory(directory);
  const std::string fifo = dir_.File("fifo.wav");
  // A FIFO is created so that opening it is refused as "not a regular file".
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string empty = dir_.Write("empty.wav", std::vector<std::uint8_t>{});
  // Sparse: 5 GB on the file system's books, nothing on its disk.
  const std::string huge = dir_.File("huge.wav");
  std::ofstream(huge).close();
  // 5,000,000,000 bytes is above 4 GiB (4,294,967,296 bytes), so the size check fires before any
  // header is read.
  fs::resize_file(huge, 5'000'000'000);
  const std::string deep = Wav("deep.wav", {.bitsPerSample = 24});
  const std::string slow = Wav("slow.wav", {.sampleRate = 1});
  // 4000 bytes of a repeated value with an .mp3 name must be reported as containing no MPEG
  // frames.
  const std::string noise = dir_.Write("noise.mp3", std::vector<std::uint8_t>(4000, 0x55));
  struct Case {
    std::string file;
    std::string err;
  };
  const Case cases[] = {
      {missing, "cannot open: " + missing + ": no such file\n"},
      {directory, "cannot open: " + directory + ": is a directory\n"},
      {fifo, "cannot open: " + fifo + ": not a regular file\n"},
      {empty, "cannot open: " + empty + ": empty\n"},
      {huge, "cannot open: " + huge + ": larger than 4 GiB\n"},
      {deep, "not playable: " + deep + ": 16-bit PCM only (this file is 24-bit)\n"},
      {slow, "not playable: " + slow + ": sample rate 1 Hz is not supported\n"},
      {noise, "not playable: " + noise + ": no MPEG audio frames found\n"},
  };
  const std::string out = dir_.File("out.raw");
  // Each refused file is tried with both info and decode, and both must give the same single line.
  for (const Case& c : cases) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"info", c.file}, std::vector<std::string>{"decode", c.file, out}}) {
      SCOPED_TRACE(testing::PrintToString(args));
      const test::ToolResult result = test::RunTool(args);
      EXPECT_EQ(result.code, cli::kExitUsage);
      EXPECT_EQ(result.err, c.err);
      EXPECT_EQ(result.out, "");
      // decode must fail before it creates its output, so out.raw never appears.
      EXPECT_FALSE(fs::exists(out));
    }
  }
}

// The message names the output path even though the input is valid. For render, the output comes
// before the songs.
TEST_F(Messages, TheOutputThatFailedIsNamedNotTheInput) {
  const std::string song = Wav("song.wav", {});
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"decode", song, "/nonexistent/o.raw"}, "cannot write /nonexistent/o.raw: No such file or directory\n"},
      {{"render", "--no-effect", "/nonexistent/o.wav", song},
       "cannot write /nonexistent/o.wav: No such file or directory\n"},
      {{"render", "--force", "--no-effect", "/dev/full", song}, "cannot write /dev/full: not a regular file\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const test::ToolResult result = test::RunTool(c.args);
    EXPECT_EQ(result.code, cli::kExitUsage);
    EXPECT_EQ(result.err, c.err);
  }
}

TEST_F(Messages, EverySubcommandAnswersHelpWithWhatItAccepts) {
  struct Case {
    std::string command;
    std::vector<std::string> lists;
    std::vector<std::string> leavesOut;
  };
  // lists holds texts that must appear anywhere in the help. leavesOut holds options that must not
  // appear after the first line.
  const Case cases[] = {
      {"info", {"usage: calyra-tool info FILE"}, {"--"}},
      {"decode", {"usage: calyra-tool decode FILE OUT.raw", "--seek BLOCK", "--force"}, {"--device"}},
      {"settings", {"usage: calyra-tool settings"}, {"--"}},
      {"devices", {"usage: calyra-tool devices"}, {"--"}},
      {"render", {"usage: calyra-tool render", "--force", "--duration", "--at"}, {"--device"}},
      {"play", {"usage: calyra-tool play", "--device", "--duration", "--at"}, {"--force"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const test::ToolResult result = test::RunTool({c.command, "--help"});
    EXPECT_EQ(result.code, cli::kExitOk);
    EXPECT_EQ(result.err, "");
    for (const std::string& text : c.lists) EXPECT_NE(result.out.find(text), std::string::npos) << text;
    // Past the usage line, which names the options of decode.
    const std::string options = result.out.substr(result.out.find('\n'));
    // A space is appended so that only an option name followed by its separator counts as a match.
    for (const std::string& text : c.leavesOut) EXPECT_EQ(options.find(text + " "), std::string::npos) << text;
  }
  // A relative path is checked, so --help must not have been taken as an output name in the
  // working directory.
  EXPECT_FALSE(fs::exists("--help")) << "no file named --help was written";
}

TEST_F(Messages, AClampedSeekIsSaidToBeClamped) {
  const std::string song = Wav("song.wav", {.channels = 1}, 10 * kBlockFrames);
  struct Case {
    const char* block;
    std::string err;
    const char* out;
  };
  // With 10 blocks, the valid seeks are 0..6. Seeking to 6 decodes 4 blocks with no message.
  // Seeking to 7 or 99999 is clamped to 6 and seeking to -1 to 0; a clamped seek prints a note on
  // standard error but still exits with kExitOk.
  const Case cases[] = {
      {"2", "", "blocks=8\n"},
      {"6", "", "blocks=4\n"},
      {"7", "--seek 7 is outside blocks 0..6 of " + song + ": decoding from block 6\n", "blocks=4\n"},
      {"99999", "--seek 99999 is outside blocks 0..6 of " + song + ": decoding from block 6\n", "blocks=4\n"},
      {"-1", "--seek -1 is outside blocks 0..6 of " + song + ": decoding from block 0\n", "blocks=10\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.block);
    const test::ToolResult result = test::RunTool({"decode", "--force", song, dir_.File("o.raw"), "--seek", c.block});
    EXPECT_EQ(result.code, cli::kExitOk);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, c.out);
  }
}

}  // namespace
}  // namespace calyra
