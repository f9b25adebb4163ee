#pragma once

#include <atomic>
#include <cstddef>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/play_list.h"
#include "player/player_session.h"
#include "tools/cli.h"
#include "tools/player_options.h"

namespace calyra::cli {

// What render and play share before they differ: the parsed options, the
// start-up directory and the settings they resolve to.
struct PlayerCommand {
  PlayerOptions options;
  std::string directory;
  SessionSettings settings;
};

// Parses the command's arguments, answers --help, and checks what both commands
// need: operands, a driver with devices, a readable current directory. Returns
// nothing once it has answered, setting exitCode (help: 0; a usage error,
// reported on the error stream: 2).
std::optional<PlayerCommand> PreparePlayerCommand(const Invocation& invocation, bool isPlay,
                                                  std::string_view usage, int& exitCode);

// Adds the files to the list as the player's command line does, each made
// absolute first: a ".m3u" list adds what it names, a ".wav" or ".mp3" file
// itself. A file or list entry that cannot be played is skipped with one line
// on `warnings` naming it and the reason. False, with one line in `error`,
// when files were skipped and none is left to play.
bool BuildPlayList(std::span<const std::string> files, PlayList& list, std::ostream& warnings, std::string& error);

// The timed actions of render and play over a started session, and the first
// Play: at once, or after the start-up sweep as the player plays the songs of
// its command line, 550 ms after the engine opened. Everything belongs to the
// session's thread but ActionDue and Silent.
class TimedActions {
 public:
  TimedActions(PlayerSession& session, std::vector<TimedAction> actions);

  // Presses Play when the list holds items: at once without the sweep,
  // otherwise as a timed action. Call right after the session started.
  void PlayFirstItem(const PlayList& list);
  // Takes, in order, every action due by now.
  void TakeDue();
  bool ActionDue() const;
  // Takes one action at once, as a key press does.
  void TakeNow(const TimedAction& action) { Take(action); }
  // The volume slider's position: the session's first, then the last one set.
  int Volume() const { return volume_; }
  // Nothing plays and nothing will: every action has been taken and the
  // session is silent.
  bool Silent();

 private:
  void Take(const TimedAction& action);

  PlayerSession& session_;
  std::vector<TimedAction> actions_;
  std::atomic<std::size_t> next_{0};
  int volume_;
};

}  // namespace calyra::cli
