#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/drivers_fixture.h"
#include "tests/tools/tool_run.h"
#include "tools/cli.h"

namespace calyra {
namespace {

class DevicesCommandTest : public test::DriversTest {
 protected:
  int Run(const std::vector<std::string>& args) {
    const test::ToolResult result = test::RunTool(args);
    out_ = result.out;
    err_ = result.err;
    return result.code;
  }
  std::string out_;
  std::string err_;
};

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
  WriteFile("empty.conf", "");
  ::setenv("ALSA_CONFIG_PATH", Path("empty.conf").c_str(), 1);
  EXPECT_EQ(Run({"devices"}), cli::kExitOk);
  EXPECT_EQ(out_, "wav 0 Calyra render device\ndx 0 Calyra render device\n");
  EXPECT_EQ(err_, "");
}

TEST_F(DevicesCommandTest, TakesNoArguments) {
  EXPECT_EQ(Run({"devices", "wav"}), cli::kExitUsage);
  EXPECT_EQ(out_, "");
  EXPECT_EQ(err_, "usage: calyra-tool devices\n");
}

}  // namespace
}  // namespace calyra
