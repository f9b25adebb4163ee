#include "tools/terminal_keys.h"

#include <errno.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <string>

namespace calyra::cli {
namespace {

constexpr char kEscape = '\x1b';

// The modes the signal handlers switch between; written before `keysActive`
// is set and read only while it is.
termios savedMode{};
termios keysMode{};
std::atomic<bool> keysActive{false};
static_assert(std::atomic<bool>::is_always_lock_free, "read in a signal handler");

// Ctrl-Z: the shell gets its terminal back as it was, and the keys work again
// once the player continues.
void OnStop(int) {
  const int savedErrno = errno;
  if (keysActive.load(std::memory_order_acquire)) ::tcsetattr(STDIN_FILENO, TCSANOW, &savedMode);
  ::kill(::getpid(), SIGSTOP);
  if (keysActive.load(std::memory_order_acquire)) ::tcsetattr(STDIN_FILENO, TCSANOW, &keysMode);
  errno = savedErrno;
}

// Ctrl-\ ends the process at once: the terminal first gets its mode back.
// The signal is blocked in here, so it takes its default course on return.
void OnQuit(int signal) {
  if (keysActive.load(std::memory_order_acquire)) ::tcsetattr(STDIN_FILENO, TCSANOW, &savedMode);
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

void Install(int signal, void (*handler)(int), struct sigaction& previous) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(signal, &action, &previous);
}

// Whether the byte ends a control sequence ("ESC [ 1 ; 5 A").
bool IsFinalByte(char c) { return c >= '@' && c <= '~'; }

}  // namespace

std::optional<KeyCommand> KeyCommandFor(char key) {
  switch (key) {
    case ' ':
      return KeyCommand::PlayPause;
    case 'n':
      return KeyCommand::Next;
    case 'p':
      return KeyCommand::Prev;
    case '+':
      return KeyCommand::VolumeUp;
    case '-':
      return KeyCommand::VolumeDown;
    case 's':
      return KeyCommand::Stop;
    case 'q':
      return KeyCommand::Quit;
    default:
      return std::nullopt;
  }
}

std::vector<KeyCommand> KeyCommandsIn(std::string_view input) {
  std::vector<KeyCommand> commands;
  for (std::size_t at = 0; at < input.size(); ++at) {
    if (input[at] == kEscape) {
      if (++at >= input.size()) break;
      if (input[at] == '[') {
        while (++at < input.size() && !IsFinalByte(input[at])) {
        }
      } else if (input[at] == 'O') {
        ++at;
      }
      // Otherwise Alt with a key: the key is skipped with it.
      continue;
    }
    if (const std::optional<KeyCommand> command = KeyCommandFor(input[at])) commands.push_back(*command);
  }
  return commands;
}

std::unique_ptr<TerminalKeys> TerminalKeys::Open() {
  // A player started in the background leaves the terminal to the shell.
  if (::isatty(STDIN_FILENO) != 1 || ::tcgetpgrp(STDIN_FILENO) != ::getpgrp()) return nullptr;
  if (keysActive.load(std::memory_order_relaxed) || ::tcgetattr(STDIN_FILENO, &savedMode) != 0) return nullptr;
  keysMode = savedMode;
  keysMode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  keysMode.c_cc[VMIN] = 0;
  keysMode.c_cc[VTIME] = 0;
  std::unique_ptr<TerminalKeys> keys(new TerminalKeys);
  keysActive.store(true, std::memory_order_release);
  Install(SIGTSTP, OnStop, keys->previousStop_);
  Install(SIGQUIT, OnQuit, keys->previousQuit_);
  if (::tcsetattr(STDIN_FILENO, TCSANOW, &keysMode) != 0) return nullptr;
  return keys;
}

TerminalKeys::~TerminalKeys() {
  keysActive.store(false, std::memory_order_relaxed);
  ::tcsetattr(STDIN_FILENO, TCSANOW, &savedMode);
  ::sigaction(SIGTSTP, &previousStop_, nullptr);
  ::sigaction(SIGQUIT, &previousQuit_, nullptr);
}

std::vector<KeyCommand> TerminalKeys::Read() {
  std::string input;
  char buffer[64];
  for (ssize_t got; (got = ::read(STDIN_FILENO, buffer, sizeof buffer)) > 0;) {
    input.append(buffer, static_cast<std::size_t>(got));
  }
  return KeyCommandsIn(input);
}

}  // namespace calyra::cli
