/*
 * Runs calyra-tool's settings subcommand in the test process from a fresh start-up directory. Each
 * test checks the line it prints, the key store it writes and what happens to the text files
 * there. Each test goes through Run, which keeps the subcommand's output and error text in out_
 * and err_ for the checks that follow.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/settings_fixture.h"
#include "tests/tools/tool_run.h"
#include "tools/cli.h"

namespace calyra::testing {
namespace {

namespace fs = std::filesystem;

// calyra-tool settings works in the current directory, so each test moves
// into its own start-up directory and back.
class SettingsCommandTest : public SettingsTest {
 public:
  // The base SetUp runs first so startDir_ exists before the process moves into it. TearDown moves
  // back before the base tears that directory down.
  void SetUp() override {
    SettingsTest::SetUp();
    previous_ = fs::current_path();
    fs::current_path(startDir_);
  }
  void TearDown() override {
    fs::current_path(previous_);
    SettingsTest::TearDown();
  }

  int Run(const std::vector<std::string>& args) {
    const test::ToolResult result = test::RunTool(args);
    out_ = result.out;
    err_ = result.err;
    return result.code;
  }

  fs::path previous_;
  std::string out_;
  std::string err_;
};

TEST_F(SettingsCommandTest, FirstRunCreatesTheKeyAndPrintsTheDefaults) {
  EXPECT_EQ(Run({"settings"}), cli::kExitOk);
  EXPECT_EQ(out_,
            "Device=DX DriverId=1027 Overlap=4000 SkipDelay=1000 Volume=8 Devnum=0 BufSize=512 "
            "SndEffect=1 StopEndTrack=0 RegistryOk=1\n");
  EXPECT_EQ(err_, "");
  const std::optional<RegistryKey> key = OptionsKey();
  ASSERT_TRUE(key);
  EXPECT_EQ(key->QueryText(kVersionValueName, 16), "4.01");
  EXPECT_EQ(key->QueryDword(kOverlapValueName), 4000u);
}

TEST_F(SettingsCommandTest, MigratesTheTextFileOfTheCurrentDirectory) {
  // WAV, 3000, 500, 5, 0, 1 comes out as Device=WAV Overlap=3000 SkipDelay=500 Volume=5
  // SndEffect=0 StopEndTrack=1. The second file's 1, 1152 comes out as Devnum=1 BufSize=1152.
  WriteStartFile("CalyraConfig.txt", "WAV, 3000, 500, 5, 0, 1\n");
  WriteStartFile("WavConfig.txt", "1, 1152\n");
  EXPECT_EQ(Run({"settings"}), cli::kExitOk);
  EXPECT_EQ(out_,
            "Device=WAV DriverId=1028 Overlap=3000 SkipDelay=500 Volume=5 Devnum=1 BufSize=1152 "
            "SndEffect=0 StopEndTrack=1 RegistryOk=1\n");
  // Once migrated, the text file is gone, so the second run's identical line can only have come
  // from the key store.
  EXPECT_FALSE(ReadStartFile("CalyraConfig.txt"));

  EXPECT_EQ(Run({"settings"}), cli::kExitOk) << "the next run reads the key store";
  EXPECT_EQ(out_,
            "Device=WAV DriverId=1028 Overlap=3000 SkipDelay=500 Volume=5 Devnum=1 BufSize=1152 "
            "SndEffect=0 StopEndTrack=1 RegistryOk=1\n");
}

TEST_F(SettingsCommandTest, AnUnwritableHiveLeavesTheRunOnTheTextFiles) {
  WriteStartFile("CalyraConfig.txt", "ASIO, 3000\n");
  // A directory at the hive path plus .lock keeps the key store from being written. The run then
  // prints RegistryOk=0, leaves the text file in place, and fields the file lacks keep their
  // defaults.
  fs::create_directory(hive_.string() + ".lock");
  EXPECT_EQ(Run({"settings"}), cli::kExitOk);
  EXPECT_EQ(out_,
            "Device=ASIO DriverId=1026 Overlap=3000 SkipDelay=1000 Volume=8 Devnum=0 BufSize=512 "
            "SndEffect=1 StopEndTrack=0 RegistryOk=0\n");
  EXPECT_EQ(ReadStartFile("CalyraConfig.txt"), "ASIO, 3000\n");
}

TEST_F(SettingsCommandTest, ArgumentsAreAUsageError) {
  EXPECT_EQ(Run({"settings", "extra"}), cli::kExitUsage);
  EXPECT_EQ(out_, "");
  EXPECT_EQ(err_, "usage: calyra-tool settings\n");
  // The usage error comes before the key store is touched, so no hive is created.
  EXPECT_FALSE(fs::exists(hive_));
}

}  // namespace
}  // namespace calyra::testing
