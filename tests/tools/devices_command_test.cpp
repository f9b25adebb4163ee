/*
 * Checks the `devices`, `asio-register` and `asio-unregister` subcommands by running the tool
 * in-process and comparing its standard output and error with exact text. Each test goes through
 * the fixture's Run, which stores the last run's streams for the checks that follow. The expected
 * device lists assume the sound devices present under the DriversTest fixture. The ASIO test is
 * one ordered sequence: register two drivers, unregister one, try bad arguments, then make the
 * library directory writable by others; each step's expected listing depends on the steps before
 * it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include <string>
#include <vector>

#include "tests/support/drivers_fixture.h"
#include "tests/tools/tool_run.h"
#include "tools/cli.h"

namespace calyra {
namespace {

class DevicesCommandTest : public test::DriversTest {
 protected:
  // Each call overwrites out_ and err_, so a check must read them before the next Run.
  int Run(const std::vector<std::string>& args) {
    const test::ToolResult result = test::RunTool(args);
    out_ = result.out;
    err_ = result.err;
    return result.code;
  }
  std::string out_;
  std::string err_;
};

// The wav lines cut a name to 31 characters while the dx lines keep it whole, and the render
// device comes last in each group.
TEST_F(DevicesCommandTest, ListsEachDeviceAsTheOptionsDialogShowsIt) {
  EXPECT_EQ(Run({"devices"}), cli::kExitOk);
  EXPECT_EQ(out_,
            "wav 0 calyra_card\n"
            "wav 1 calyra_recorded\n"
            "wav 2 calyra_card_with_a_name_longer_\n"
            "wav 3 calyra_exclusive_card\n"
            "wav 4 Calyra render device\n"
            "dx 0 calyra_card\n"
            "dx 1 calyra_recorded\n"
            "dx 2 calyra_card_with_a_name_longer_than_31\n"
            "dx 3 calyra_exclusive_card\n"
            "dx 4 Calyra render device\n");
  EXPECT_EQ(err_, "");
}

TEST_F(DevicesCommandTest, ListsTheRenderDeviceOnAMachineWithoutASoundCard) {
  // An empty ALSA configuration leaves no cards, so the render device is the only entry and takes
  // index 0 in both lists.
  WriteFile("empty.conf", "");
  ::setenv("ALSA_CONFIG_PATH", Path("empty.conf").c_str(), 1);
  EXPECT_EQ(Run({"devices"}), cli::kExitOk);
  EXPECT_EQ(out_, "wav 0 Calyra render device\ndx 0 Calyra render device\n");
  EXPECT_EQ(err_, "");
}

TEST_F(DevicesCommandTest, ListsTheRegisteredAsioDriversAfterTheOthers) {
  // Both chmod calls set permissions explicitly, because registration refuses a library in a
  // directory that others can write (checked at the end of this test).
  std::filesystem::create_directory(Path("lib"));
  ::chmod(Path("lib").c_str(), 0755);
  std::filesystem::copy_file(CALYRA_FAKE_ASIO_DRIVER, Path("lib/fake.so"));
  ::chmod(Path("lib/fake.so").c_str(), 0755);
  ASSERT_EQ(Run({"asio-register", "zeta", "lib/fake.so", "--type", "17"}), cli::kExitOk) << err_;
  ASSERT_EQ(Run({"asio-register", "Alpha", "lib/fake.so", "--description", "The first one"}), cli::kExitOk) << err_;
  EXPECT_EQ(Run({"devices"}), cli::kExitOk);
  // ASIO entries follow the dx entries. A driver registered with a description is shown by that
  // description, and one without is shown by its name.
  EXPECT_NE(out_.find("dx 4 Calyra render device\nasio 0 The first one\nasio 1 zeta\n"), std::string::npos) << out_;
  // "ALPHA" removes the driver registered as "Alpha", so names match regardless of case. zeta then
  // moves up to index 0.
  ASSERT_EQ(Run({"asio-unregister", "ALPHA"}), cli::kExitOk) << err_;
  EXPECT_EQ(Run({"devices"}), cli::kExitOk);
  EXPECT_NE(out_.find("dx 4 Calyra render device\nasio 0 zeta\n"), std::string::npos) << out_;

  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Alpha is already unregistered by now, so unregistering it again must fail with the "not
  // registered" message.
  const Case cases[] = {
      {{"asio-register", "x"}, "usage: calyra-tool asio-register NAME PATH.so [--description TEXT] [--type 16|17|18]\n"},
      {{"asio-register", "x", "lib/fake.so", "--type", "19"}, "--type takes 16, 17 or 18: 19\n"},
      {{"asio-register", "x", "lib/fake.so", "--type"}, "--type needs a value\n"},
      {{"asio-unregister", "Alpha"}, "no ASIO driver is registered as Alpha\n"},
      {{"asio-unregister"}, "usage: calyra-tool asio-unregister NAME\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(Run(c.args), cli::kExitUsage);
    EXPECT_EQ(err_, c.err);
  }
  ::chmod(Path("lib").c_str(), 0777);
  EXPECT_EQ(Run({"asio-register", "open", "lib/fake.so"}), cli::kExitUsage);
  EXPECT_NE(err_.find("can be written by others"), std::string::npos) << err_;
  EXPECT_EQ(Run({"devices"}), cli::kExitOk);
  EXPECT_EQ(out_.find("asio"), std::string::npos) << "a driver in a directory others can write is not listed";
}

TEST_F(DevicesCommandTest, TakesNoArguments) {
  EXPECT_EQ(Run({"devices", "wav"}), cli::kExitUsage);
  EXPECT_EQ(out_, "");
  EXPECT_EQ(err_, "usage: calyra-tool devices\n");
}

}  // namespace
}  // namespace calyra
