#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "drivers/driver_ops.h"
#include "engine/play_list.h"
#include "engine/player_controller.h"
#include "engine/player_engine.h"
#include "platform/clock.h"
#include "settings/app_settings.h"
#include "tools/cli.h"
#include "tools/player_options.h"

namespace calyra::cli {

// What render and play run with: the options over the stored settings.
struct SessionSettings {
  PlayerSettings player;
  int volume = 8;
  bool soundEffect = true;
  int bufSize = 0;  // frames per block, range-checked by the driver
  int devnum = 0;
};

// The stored settings as the player reads them at start (the key store, else
// the text files of `directory`), without writing anything back.
AppSettings LoadStoredSettings(const std::string& directory);
SessionSettings ResolveSettings(const AppSettings& stored, const PlayerOptions& options);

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
// absolute first: a ".m3u" list adds what it names (missing files included:
// the player skips them), a ".wav" or ".mp3" file must be playable. False with
// one line in `error` for a file that cannot be used.
bool BuildPlayList(std::span<const std::string> files, PlayList& list, std::string& error);

// The player of render and play: the engine on a driver, the controller over
// the list, and the timed actions. Everything but the queries belongs to the
// thread that made the session, the window's thread of the player.
class PlayerSession {
 public:
  // The driver, the clock and the list must outlive the session.
  PlayerSession(DriverOps& driver, Clock& clock, PlayList& list, const SessionSettings& settings,
                std::vector<TimedAction> actions);
  // Without Shutdown, stops the songs and closes the driver without the
  // shut-down sweep and wait.
  ~PlayerSession() = default;
  PlayerSession(const PlayerSession&) = delete;
  PlayerSession& operator=(const PlayerSession&) = delete;

  // Opens the engine on `device` (with the start-up sweep when the settings
  // say so), sets the volume, starts the controller and, when the list holds
  // items, presses Play: at once, or after the sweep as the player plays the
  // songs of its command line, 550 ms after the engine opened. False when the
  // driver does not open. onFirstPlay runs when Play is first pressed.
  bool Start(const std::string& directory, DeviceChoice device, std::function<void()> onFirstPlay = {});
  // Microseconds on the clock since Start: the output time of the actions.
  std::uint64_t Elapsed() const { return clock_.NowMicros() - originMicros_; }
  // Takes, in order, every action due by now.
  void TakeDueActions();
  bool ActionDue() const;
  // Nothing plays and nothing will: every action has been taken, no song is
  // playing or ending, no tone is due to sound, and the block being heard is
  // silent (the tail of a pause fade, of a tone or of the last song has been
  // heard).
  bool Silent();
  // Whether a song has ever started.
  bool Played() const { return played_.load(std::memory_order_acquire); }
  // Shuts down as the player does: the controller, then the engine (with the
  // shut-down sweep when the settings say so, and the 550 ms wait on the clock).
  void Shutdown();

  PlayerEngine& Engine() { return engine_; }
  const PlayerController& Controller() const { return *controller_; }

 private:
  void Take(const TimedAction& action);

  PlayerEngine engine_;
  Clock& clock_;
  PlayList& list_;
  const SessionSettings settings_;
  // The timed actions, and the first Play when it waits for the sweep.
  std::vector<TimedAction> actions_;
  std::function<void()> onFirstPlay_;
  // Made once the engine is open; goes before it.
  std::unique_ptr<PlayerController> controller_;
  std::uint64_t originMicros_ = 0;
  std::atomic<std::size_t> nextAction_{0};
  // When the last tone asked for by an action ends.
  std::atomic<std::uint64_t> toneEndMicros_{0};
  std::atomic<bool> played_{false};
  bool shutDown_ = false;
};

}  // namespace calyra::cli
