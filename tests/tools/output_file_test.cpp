// decode and render never lose what the user has: no output over an input, no
// existing file replaced without --force, no partial file after a failure.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/wav_fixture.h"
#include "tests/tools/tool_run.h"
#include "tools/cli.h"

namespace calyra {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as bytes. A file that cannot be opened reads as empty.
std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The names in the directory, hidden ones included: a temporary file left
// behind shows here.
std::vector<std::string> Names(const std::string& directory) {
  // The names are sorted so that two listings compare equal whatever order the directory returns
  // them in.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class OutputFiles : public ::testing::Test {
 protected:
  // hard.wav and soft.wav reach song.wav by another path, and list.m3u reaches other.wav through a
  // playlist. These let the tests check that outputs are refused when they are the same file as an
  // input by any of these routes.
  void SetUp() override {
    song_ = dir_.Write("song.wav", test::MakeWav({}, test::Ramp(20000, 2)));
    other_ = dir_.Write("other.wav", test::MakeWav({}, test::Ramp(30000, 2)));
    old_ = dir_.Write("old.raw", std::vector<std::uint8_t>{'o', 'l', 'd'});
    fs::create_hard_link(song_, dir_.File("hard.wav"));
    fs::create_symlink(song_, dir_.File("soft.wav"));
    std::ofstream(dir_.File("list.m3u")) << "other.wav\n";
    ::setenv("CALYRA_USER_HIVE", dir_.File("user.reg").c_str(), 1);
  }
  void TearDown() override { ::unsetenv("CALYRA_USER_HIVE"); }

  test::TempDir dir_;
  std::string song_;
  std::string other_;
  std::string old_;
};

TEST_F(OutputFiles, InputsAndExistingFilesAreNeverWrittenOver) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::string hard = dir_.File("hard.wav");
  const std::string soft = dir_.File("soft.wav");
  const std::string list = dir_.File("list.m3u");
  const Case cases[] = {
      {{"decode", song_, song_}, "refusing to write over an input file: " + song_ + "\n"},
      {{"decode", "--force", song_, song_}, "refusing to write over an input file: " + song_ + "\n"},
      {{"decode", "--force", song_, hard}, "refusing to write over an input file: " + hard + "\n"},
      {{"decode", "--force", song_, soft}, "refusing to write over an input file: " + soft + "\n"},
      {{"decode", song_, old_}, old_ + " exists: add --force to replace it\n"},
      {{"decode", song_, dir_.Path()}, "cannot write " + dir_.Path() + ": is a directory\n"},
      {{"decode", "--force", song_, "/dev/null"}, "cannot write /dev/null: not a regular file\n"},
      // The output's name forgotten: the song would be the output.
      {{"render", "--duration", "1", song_}, song_ + " exists: add --force to replace it\n"},
      {{"render", "--force", "--no-effect", song_, song_}, "refusing to write over an input file: " + song_ + "\n"},
      // A song reached only through the list, and the list itself.
      {{"render", "--force", "--no-effect", other_, list}, "refusing to write over an input file: " + other_ + "\n"},
      {{"render", "--force", "--no-effect", list, list}, "refusing to write over an input file: " + list + "\n"},
      {{"render", "--no-effect", old_, song_}, old_ + " exists: add --force to replace it\n"},
  };
  // The listing and contents are taken once before the cases. A refused case that created or left
  // any file would change them for every later case.
  const std::vector<std::string> namesBefore = Names(dir_.Path());
  const std::string songBefore = Contents(song_);
  const std::string otherBefore = Contents(other_);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const test::ToolResult result = test::RunTool(c.args);
    EXPECT_EQ(result.code, cli::kExitUsage);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(Contents(song_), songBefore);
    EXPECT_EQ(Contents(other_), otherBefore);
    EXPECT_EQ(Contents(old_), "old");
    EXPECT_EQ(Names(dir_.Path()), namesBefore) << "nothing created, nothing left behind";
  }
}

TEST_F(OutputFiles, ForceReplacesAnExistingOutputOnlyOnSuccess) {
  const std::string fresh = dir_.File("fresh.raw");
  // fresh.raw is a reference decode. The forced decode over old.raw must produce the same bytes.
  ASSERT_EQ(test::RunTool({"decode", song_, fresh}).code, cli::kExitOk);
  const test::ToolResult replaced = test::RunTool({"decode", "--force", song_, old_});
  EXPECT_EQ(replaced.code, cli::kExitOk) << replaced.err;
  EXPECT_EQ(Contents(old_), Contents(fresh));
  const std::string wav = dir_.File("out.wav");
  std::ofstream(wav) << "old";
  // A render with --force over a file holding "old" must replace it with a WAV file.
  const test::ToolResult rendered = test::RunTool({"render", "--force", "--no-effect", wav, song_});
  EXPECT_EQ(rendered.code, cli::kExitOk) << rendered.err;
  EXPECT_TRUE(Contents(wav).starts_with("RIFF"));
}

// A write that fails half-way: a file size limit, its signal ignored, makes
// every write past it fail. The old file stays and no partial one is left.
TEST_F(OutputFiles, AFailedWriteLeavesTheOldFileAndNoPartialOne) {
  // 441000 stereo 16-bit frames are 1,764,000 bytes of samples, well above the 200-block file size
  // limit set below.
  const std::string longSong = dir_.Write("long.wav", test::MakeWav({}, test::Ramp(441000, 2)));
  struct Case {
    std::string what;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {"decode " + longSong + " new.raw", "new.raw", "cannot write new.raw: File too large"},
      {"decode --force " + longSong + " old.raw", "old.raw", "cannot write old.raw: File too large"},
      {"render --no-effect new.wav " + longSong, "new.wav", "cannot write new.wav: File too large"},
      {"render --force --no-effect old.raw " + longSong, "old.raw", "cannot write old.raw: File too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> namesBefore = Names(dir_.Path());
    // cd makes the relative output names land in the temporary directory. trap '' XFSZ turns
    // writes past the limit into "File too large" errors instead of a signal that ends the
    // process. exec makes the tool's exit status the shell's.
    const std::string command = "cd '" + dir_.Path() + "' && trap '' XFSZ; ulimit -f 200; exec " +
                                std::string(CALYRA_BINARY_DIR) + "/tools/calyra-tool " + c.what + " 2>err.txt";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), cli::kExitUsage);
    std::string err = Contents(dir_.File("err.txt"));
    // err.txt is removed before comparing, so the listing matches the one taken before this case.
    fs::remove(dir_.File("err.txt"));
    EXPECT_EQ(err, c.err + "\n");
    EXPECT_EQ(Names(dir_.Path()), namesBefore);
    // The forced cases also target old.raw, and it must still read "old" after their writes fail.
    EXPECT_EQ(Contents(old_), "old");
  }
}

}  // namespace
}  // namespace calyra
