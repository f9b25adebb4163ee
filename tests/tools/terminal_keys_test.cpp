// calyra-tool play's keys on a terminal: each presses what its --at action
// does, and the terminal gets its mode back however the player ends.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tools/terminal_fixture.h"
#include "tools/terminal_keys.h"

namespace calyra {
namespace {

using cli::KeyCommand;
using cli::KeyCommandsIn;
using cli::kKeysHelp;
using tools_test::Frames;
using tools_test::kLeft;
using tools_test::kRight;
using tools_test::Redrawn;

TEST(KeyCommands, KeysPressTheirCommandsAndEscapeSequencesNothing) {
  struct Case {
    const char* name;
    std::string input;
    std::vector<KeyCommand> commands;
  };
  const Case cases[] = {
      {"every key", " np+-sq",
       {KeyCommand::PlayPause, KeyCommand::Next, KeyCommand::Prev, KeyCommand::VolumeUp, KeyCommand::VolumeDown,
        KeyCommand::Stop, KeyCommand::Quit}},
      {"other keys and capitals do nothing", "xN\nQ=", {}},
      {"arrows and function keys", "\x1b[A\x1b[1;5C\x1b[15~\x1bOP\x1bOS", {}},
      {"Alt with a key", "\x1bn\x1bq", {}},
      {"keys around a sequence", "n\x1b[1;2Pp", {KeyCommand::Next, KeyCommand::Prev}},
      {"a lone escape at the end", "s\x1b", {KeyCommand::Stop}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(KeyCommandsIn(c.input), c.commands);
  }
}

class TerminalKeysTest : public tools_test::TerminalPlayerTest {
 protected:
  void Press(const std::string& keys) {
    ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  // Waits for a progress line drawn after the first `seen` ones that holds of `line`.
  template <typename Holds>
  bool LineAfter(std::size_t seen, Holds holds, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return ReadUntil(
        [&](const std::string& output) {
          const std::vector<std::string> lines = Redrawn(output);
          return std::any_of(lines.begin() + static_cast<std::ptrdiff_t>(std::min(seen, lines.size())), lines.end(),
                             holds);
        },
        limit);
  }
  std::size_t LinesSoFar() const { return Redrawn(output_).size(); }
  static std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
  }
};

TEST_F(TerminalKeysTest, KeysDriveTheSongsAndQuitGivesTheTerminalBack) {
  const std::string first = Song("first.wav", Frames(30), kLeft);
  const std::string second = Song("second.wav", Frames(30), kRight);
  ASSERT_NO_FATAL_FAILURE(Start({"play", "--no-effect", "--device", "0", first, second}));
  const auto starts = [](const std::string& prefix) {
    return [prefix](const std::string& line) { return line.starts_with(prefix); };
  };
  ASSERT_TRUE(LineAfter(0, starts("[1/2] first.wav"))) << output_;
  EXPECT_FALSE(LineMode()) << "keys would wait for Enter and echo into the line";

  Press(" ");
  // The button takes no press while its pause fade is heard: wait for silence.
  ASSERT_TRUE(LineAfter(LinesSoFar(), [](const std::string& line) {
    return line.ends_with("L --------------------  R --------------------  paused");
  })) << output_;
  // A silent meter does not prove the fade has ended: press again, as a
  // person would, until the song plays.
  bool resumed = false;
  for (int press = 0; press < 10 && !resumed; ++press) {
    Press(" ");
    resumed = LineAfter(
        LinesSoFar(),
        [](const std::string& line) { return line.starts_with("[1/2]") && !line.ends_with("paused"); },
        std::chrono::seconds(2));
  }
  ASSERT_TRUE(resumed) << output_;
  Press("n");
  ASSERT_TRUE(LineAfter(LinesSoFar(), starts("[2/2] second.wav  0:01."))) << output_;
  // A single press restarts the song that plays.
  Press("p");
  ASSERT_TRUE(LineAfter(LinesSoFar(), starts("[2/2] second.wav  0:00."))) << output_;

  // Stopped by its key, the song is rewound and the player waits for the
  // next key instead of ending.
  Press("s");
  const auto stopped = [](const std::string& line) {
    return line.starts_with("[2/2] second.wav  0:00.0") && line.ends_with("  paused");
  };
  ASSERT_TRUE(LineAfter(LinesSoFar(), stopped)) << output_;
  const std::size_t stoppedAt = LinesSoFar();
  ASSERT_TRUE(ReadUntil([&](const std::string& output) { return Redrawn(output).size() >= stoppedAt + 10; }))
      << "the player ended when stopped:\n" << output_;
  Press(" ");
  ASSERT_TRUE(LineAfter(LinesSoFar(), [](const std::string& line) {
    return line.starts_with("[2/2] second.wav  0:00.") && !line.ends_with("paused");
  })) << output_;

  Press("q");
  const int status = Finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << output_;
  EXPECT_TRUE(LineMode()) << "the terminal was left without its line mode";
  EXPECT_EQ(Count(output_, std::string(kKeysHelp)), 1u) << output_;
  EXPECT_LT(output_.find(kKeysHelp), output_.find("\r[1/2]")) << "the keys are named above the progress line";
}

// The volume keys move the slider a step within 0..8, heard on the test card:
// + at the top stays there, two - are 12 dB down, + is 6 dB up again.
TEST_F(TerminalKeysTest, VolumeKeysStepTheSliderWithinItsRange) {
  ::setenv("ALSA_CONFIG_PATH", CALYRA_TEST_ASOUND_CONF, 1);
  ::setenv("CALYRA_TEST_RECORDING", Path("recording.raw").c_str(), 1);
  std::string device;
  std::istringstream devices(Run({"devices"}).out);
  for (std::string driver, index, name; devices >> driver >> index && std::getline(devices >> std::ws, name);) {
    if (driver == "wav" && name == "calyra_recorded") device = index;
  }
  ASSERT_FALSE(device.empty());
  constexpr std::int16_t kLevel = 8000;
  std::vector<std::int16_t> samples(Frames(30) * 2, 0);
  for (std::size_t f = 0; f < samples.size(); f += 2) samples[f] = kLevel;
  const std::string song = dir_.Write("song.wav", test::MakeWav(test::WavLayout{}, samples));

  ASSERT_NO_FATAL_FAILURE(Start({"play", "--no-effect", "--bufsize", "2304", "--device", device, song}));
  const auto at = [](const std::string& position) {
    return [position](const std::string& line) { return line.find("  " + position) != std::string::npos; };
  };
  ASSERT_TRUE(LineAfter(0, at("0:00.5"))) << output_;
  Press("+");
  ASSERT_TRUE(LineAfter(LinesSoFar(), at("0:01.5"))) << output_;
  Press("--");
  ASSERT_TRUE(LineAfter(LinesSoFar(), at("0:02.5"))) << output_;
  Press("+");
  ASSERT_TRUE(LineAfter(LinesSoFar(), at("0:03.5"))) << output_;
  Press("q");
  const int status = Finish();
  ::unsetenv("CALYRA_TEST_RECORDING");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << output_;

  std::ifstream in(Path("recording.raw"), std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // The levels that last a block or longer, in the order heard.
  std::vector<std::int16_t> levels;
  std::int16_t run = 0;
  std::size_t runFrames = 0;
  for (std::size_t f = 0; f + 4 <= bytes.size(); f += 4) {
    std::int16_t left = 0;
    std::memcpy(&left, &bytes[f + kLeft * 2], 2);
    runFrames = left == run ? runFrames + 1 : 1;
    run = left;
    if (runFrames == kBlockFrames && run != 0 && (levels.empty() || levels.back() != run)) levels.push_back(run);
  }
  EXPECT_EQ(levels, (std::vector<std::int16_t>{kLevel, kLevel / 4, kLevel / 2}));
}

// Whatever ends or stops the player, the shell gets its terminal back as it was.
TEST_F(TerminalKeysTest, SignalsGiveTheTerminalBack) {
  const std::string song = Song("song.wav", Frames(30), kLeft);
  struct Case {
    int signal;
    bool exits;  // with 128 + signal; otherwise killed by it
  };
  for (const Case c : {Case{SIGINT, true}, Case{SIGTERM, true}, Case{SIGHUP, true}, Case{SIGQUIT, false}}) {
    SCOPED_TRACE(::strsignal(c.signal));
    output_.clear();
    // No core file from SIGQUIT in the test's directory.
    const rlimit noCore{.rlim_cur = 0, .rlim_max = 0};
    ASSERT_EQ(::setrlimit(RLIMIT_CORE, &noCore), 0);
    ASSERT_NO_FATAL_FAILURE(Start({"play", "--no-effect", "--device", "0", song}));
    ASSERT_TRUE(LineAfter(0, [](const std::string& line) { return line.starts_with("[1/1]"); })) << output_;
    ASSERT_FALSE(LineMode());
    ASSERT_EQ(::kill(child_, c.signal), 0);
    const int status = Finish();
    if (c.exits) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + c.signal) << status;
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
    }
    EXPECT_TRUE(LineMode());
    ::close(slave_);
    ::close(master_);
    slave_ = master_ = -1;
  }
}

// Ctrl-Z: the shell gets the line mode while the player is stopped, and the
// keys work again once it continues.
TEST_F(TerminalKeysTest, StoppedPlayerLeavesTheTerminalToTheShellUntilItContinues) {
  const std::string song = Song("song.wav", Frames(30), kLeft);
  ASSERT_NO_FATAL_FAILURE(Start({"play", "--no-effect", "--device", "0", song}));
  ASSERT_TRUE(LineAfter(0, [](const std::string& line) { return line.starts_with("[1/1]"); })) << output_;
  ASSERT_EQ(::kill(child_, SIGTSTP), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child_, &status, WUNTRACED), child_);
  ASSERT_TRUE(WIFSTOPPED(status));
  EXPECT_TRUE(LineMode());
  ASSERT_EQ(::kill(child_, SIGCONT), 0);
  ASSERT_TRUE(LineAfter(LinesSoFar(), [](const std::string& line) { return line.starts_with("[1/1]"); }));
  EXPECT_FALSE(LineMode());
  Press(" ");
  ASSERT_TRUE(LineAfter(LinesSoFar(), [](const std::string& line) { return line.ends_with("  paused"); })) << output_;
  Press("q");
  status = Finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(LineMode());
}

// Standard input that is no terminal: no keys, and the player plays on as before.
TEST_F(TerminalKeysTest, InputThatIsNoTerminalPressesNothing) {
  const std::string song = Song("song.wav", Frames(1.0), kLeft);
  int input[2];
  ASSERT_EQ(::pipe(input), 0);
  ASSERT_EQ(::write(input[1], "q s", 3), 3);
  ::close(input[1]);
  ASSERT_NO_FATAL_FAILURE(Start({"play", "--no-effect", "--device", "0", song}, 100, input[0]));
  ::close(input[0]);
  // q would have ended it at once, s stopped it.
  ASSERT_TRUE(LineAfter(0, [](const std::string& line) {
    return line.find("  0:00.8") != std::string::npos || line.find("  0:00.9") != std::string::npos;
  })) << output_;
  const int status = Finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(output_.find(kKeysHelp), std::string::npos) << output_;
  EXPECT_TRUE(LineMode());
}

}  // namespace
}  // namespace calyra
