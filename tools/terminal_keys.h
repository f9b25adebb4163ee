#pragma once

#include <signal.h>

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace calyra::cli {

// What a key of the terminal player asks for.
enum class KeyCommand { PlayPause, Next, Prev, VolumeUp, VolumeDown, Stop, Quit };

// The keys, as the terminal player names them once above its progress line.
inline constexpr std::string_view kKeysHelp =
    "keys: space pause/resume  n next  p previous  + - volume  s stop  q quit";

// The command of one key, nothing for the others.
std::optional<KeyCommand> KeyCommandFor(char key);

// The commands of what a terminal sent, in order. Escape sequences (arrows,
// function keys) are skipped whole, so that their letters press nothing.
std::vector<KeyCommand> KeyCommandsIn(std::string_view input);

// A terminal on standard input, read key by key without echo while this lives.
// Its former mode comes back when it is destroyed, and also while the process
// is stopped (Ctrl-Z; the keys mode returns on SIGCONT) or killed by SIGQUIT.
// Ctrl-C and the other signals stay as they were: the caller ends on them and
// destroys this. One at a time per process; the thread that made it reads
// and destroys it.
class TerminalKeys {
 public:
  // Nothing when standard input is not a terminal or its mode cannot be set.
  static std::unique_ptr<TerminalKeys> Open();
  ~TerminalKeys();
  TerminalKeys(const TerminalKeys&) = delete;
  TerminalKeys& operator=(const TerminalKeys&) = delete;

  // The commands of the keys pressed since the last call; never waits.
  std::vector<KeyCommand> Read();

 private:
  TerminalKeys() = default;

  struct sigaction previousStop_ {};
  struct sigaction previousQuit_ {};
};

}  // namespace calyra::cli
