// The terminal player's progress line: one line that fits the terminal,
// follows its size and never sends a file name's control characters to it.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/tools/terminal_fixture.h"
#include "tools/progress_line.h"

namespace calyra {
namespace {

using cli::Columns;
using cli::FitProgressLine;
using cli::ProgressParts;
using tools_test::Frames;
using tools_test::kLeft;

// Ten filled of twenty. The expected lines show the meters narrowed while keeping about this
// half-full share.
const std::string kMeter = "##########----------";

ProgressParts Parts(std::string_view name, bool paused = false) {
  return {.index = 2,
          .count = 5,
          .name = name,
          .position = "0:12.5",
          .length = "3:00.1",
          .leftMeter = kMeter,
          .rightMeter = kMeter,
          .paused = paused};
}

// Traced for room to spare: the fixed text [2/5] a.wav  0:12.5 / 3:00.1 is 28 columns and the two
// labelled meters are 48, so 76 fits in 80 less its free last column. When paused, the meters
// shrink to 17 each to make room for the paused suffix, giving 78.
TEST(ProgressLine, FitsTheColumnsByShorteningTheNameThenDroppingTheMeters) {
  const std::string meters = "  L " + kMeter + "  R " + kMeter;
  const std::string longName = "01 - A Song Whose Title Goes On For Quite A While Indeed (Live).mp3";
  struct Case {
    const char* name;
    std::string song;
    bool paused;
    int columns;
    std::string line;
  };
  const Case cases[] = {
      {"room to spare", "a.wav", false, 80, "[2/5] a.wav  0:12.5 / 3:00.1" + meters},
      {"paused: narrower meters, as full as they were", "a.wav", true, 80,
       "[2/5] a.wav  0:12.5 / 3:00.1  L #########--------  R #########--------  paused"},
      {"a long name shortened in its middle, then the meters narrowed", longName, false, 80,
       "[2/5] 01 - A Son... (Live).mp3  0:12.5 / 3:00.1  L ######------  R ######------"},
      {"the meters go before the name is unreadable", longName, false, 60,
       "[2/5] 01 - A Song Whos...Indeed (Live).mp3  0:12.5 / 3:00.1"},
      {"too narrow for anything whole: cut", longName, false, 20, "[2/5] 01 - A Song W"},
      {"control characters escaped", "a\x1b[2J\a.wav", false, 80,
       "[2/5] a\\x1b[2J\\x07.wav  0:12.5 / 3:00.1  L ########--------  R ########--------"},
      {"a column per character, never half of one", "\xc3\xa9t\xc3\xa9 \xe2\x80\x94 " + std::string(60, 'x') + ".mp3",
       false, 50, "[2/5] \xc3\xa9t\xc3\xa9 \xe2\x80\x94 xxxxx...xxxxxxxx.mp3  0:12.5 / 3:00.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string line = FitProgressLine(Parts(c.song, c.paused), c.columns);
    EXPECT_EQ(line, c.line);
    EXPECT_LE(Columns(line), static_cast<std::size_t>(c.columns - 1)) << "the last column stays free";
  }
}

using tools_test::Redrawn;

class TerminalLineTest : public tools_test::TerminalPlayerTest {
 protected:
  // Sets the new size on the terminal and also sends SIGWINCH straight to the player, which must
  // then redraw at the new width.
  void Resize(unsigned short columns) {
    winsize size{.ws_row = 24, .ws_col = columns, .ws_xpixel = 0, .ws_ypixel = 0};
    ASSERT_EQ(::ioctl(master_, TIOCSWINSZ, &size), 0);
    ASSERT_EQ(::kill(child_, SIGWINCH), 0);
  }
};

TEST_F(TerminalLineTest, TheProgressLineFitsTheTerminalAndFollowsItsSize) {
  // The name carries an escape sequence ended by BEL, so a player that wrote it raw would send
  // both control characters to the terminal.
  const std::string name = "song\x1b]0;owned\x07 with a name long enough to need shortening on any terminal.wav";
  Song(name, Frames(30), kLeft);
  // The render device in real time: the only device of the fixture's ALSA configuration.
  ASSERT_NO_FATAL_FAILURE(Start({"play", "--no-effect", "--device", "0", name}, 70));
  // Counts redrawn lines of this song narrower than columns, and is ready once wanted of them have
  // been seen.
  const auto linesFitting = [](std::size_t columns, std::size_t wanted) {
    return [columns, wanted](const std::string& output) {
      std::size_t fitting = 0;
      for (const std::string& line : Redrawn(output)) fitting += line.starts_with("[1/1]") && Columns(line) < columns;
      return fitting >= wanted;
    };
  };
  ASSERT_TRUE(ReadUntil(linesFitting(70, 3))) << output_;
  ASSERT_FALSE(Redrawn(output_).empty());
  // Lines drawn before the resize, so the final check can prove that more came after it.
  const std::size_t before = Redrawn(output_).size();
  Resize(40);
  ASSERT_TRUE(ReadUntil(linesFitting(40, 2))) << "the line never followed the new width:\n" << output_;
  ASSERT_EQ(::kill(child_, SIGINT), 0);
  const int status = Finish();
  // SIGINT ends the player with exit status 128 + 2, that is 130.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGINT);

  const std::vector<std::string> lines = Redrawn(output_);
  ASSERT_GT(lines.size(), before);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    // Checked against 70 for every line, those drawn before the resize included. The final line
    // must also be under 40.
    EXPECT_LT(Columns(lines[i]), 70u) << "never wider than the terminal";
    EXPECT_EQ(lines[i].find('\n'), std::string::npos) << "one line, redrawn in place";
    EXPECT_EQ(lines[i].find_first_of("\x1b\x07"), std::string::npos) << "a control character reached the terminal";
  }
  EXPECT_LT(Columns(lines.back()), 40u);
  // The escape character appears written out as the four characters backslash, x, 1, b.
  EXPECT_TRUE(lines.front().starts_with("[1/1] song\\x1b]0")) << "the name is shown escaped: " << lines.front();
}

}  // namespace
}  // namespace calyra
