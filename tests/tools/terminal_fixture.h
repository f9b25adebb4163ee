#pragma once

// calyra-tool play on a pseudo-terminal of the test's own: what it draws and
// the terminal's mode, read from the terminal's other side.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/tools/player_fixture.h"

namespace calyra::tools_test {

// What the terminal got: the redrawn progress lines, each from a carriage
// return to the erase-to-end-of-line that follows it.
inline std::vector<std::string> Redrawn(const std::string& output) {
  std::vector<std::string> lines;
  for (std::size_t at = output.find("\r["); at != std::string::npos; at = output.find("\r[", at + 1)) {
    const std::size_t end = output.find("\033[K", at);
    if (end == std::string::npos) break;
    lines.push_back(output.substr(at + 1, end - at - 1));
  }
  return lines;
}

class TerminalPlayerTest : public PlayerCommandTest {
 protected:
  void TearDown() override {
    if (child_ > 0) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
    }
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
    PlayerCommandTest::TearDown();
  }

  // Starts `calyra-tool ARGS...` on a terminal of `columns` columns, the
  // terminal as its standard output, and as its input unless `input` is a
  // file descriptor to take instead.
  void Start(const std::vector<std::string>& args, unsigned short columns = 100, int input = -1) {
    winsize size{.ws_row = 24, .ws_col = columns, .ws_xpixel = 0, .ws_ypixel = 0};
    std::vector<char*> argv{const_cast<char*>(CALYRA_TOOL_PATH)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    child_ = ::forkpty(&master_, nullptr, nullptr, &size);
    ASSERT_GE(child_, 0);
    if (child_ == 0) {
      if (input >= 0) ::dup2(input, STDIN_FILENO);
      ::execv(CALYRA_TOOL_PATH, argv.data());
      ::_exit(127);
    }
    // Held open so that the terminal's mode can be read after the player ended.
    slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave_, 0);
  }

  // Reads what the player writes to its terminal until `done` holds of it;
  // false when the player ended first or `done` did not hold within `limit`.
  template <typename Done>
  bool ReadUntil(Done done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    char buffer[4096];
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done(output_)) {
      pollfd ready{.fd = master_, .events = POLLIN, .revents = 0};
      if (std::chrono::steady_clock::now() > deadline || ::poll(&ready, 1, 20000) <= 0) return false;
      const ssize_t got = ::read(master_, buffer, sizeof buffer);
      if (got <= 0) return false;
      output_.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
  }

  // Reads until the player ends, then waits for it; its wait status.
  int Finish() {
    int status = 0;
    char buffer[4096];
    for (pid_t ended = 0; ended == 0;) {
      // The test holds the terminal open, so its end is not an end of file.
      ended = ::waitpid(child_, &status, WNOHANG);
      pollfd ready{.fd = master_, .events = POLLIN, .revents = 0};
      while (::poll(&ready, 1, ended == 0 ? 100 : 0) > 0) {
        const ssize_t got = ::read(master_, buffer, sizeof buffer);
        if (got <= 0) break;
        output_.append(buffer, static_cast<std::size_t>(got));
      }
      EXPECT_GE(ended, 0);
      if (ended < 0) return -1;
    }
    child_ = -1;
    return status;
  }

  // Whether the terminal reads lines and echoes them, as a shell leaves it.
  bool LineMode() {
    termios mode{};
    EXPECT_EQ(::tcgetattr(slave_, &mode), 0);
    return (mode.c_lflag & ICANON) != 0 && (mode.c_lflag & ECHO) != 0;
  }

  pid_t child_ = -1;
  int master_ = -1;
  int slave_ = -1;
  std::string output_;
};

}  // namespace calyra::tools_test
