#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "drivers/common/output_driver.h"
#include "engine/play_list.h"
#include "engine/player_controller.h"
#include "engine/player_engine.h"
#include "platform/clock.h"
#include "player/engine_melody_output.h"
#include "settings/app_settings.h"
#include "signals/melody.h"
#include "signals/melody_player.h"
#include "signals/note_table.h"

namespace calyra {

// The volume slider's top position; the master attenuation is this less the volume.
inline constexpr int kMaxVolume = 8;

// What a session plays with.
struct SessionSettings {
  PlayerSettings player;
  int volume = kMaxVolume;
  bool soundEffect = true;  // the start-up and shut-down sweeps
  int bufSize = 0;          // frames per block, range-checked by the driver
  int devnum = 0;
};

// Values chosen for this session over the stored ones (a command line's
// options); unset ones come from the stored settings.
struct SettingsOverrides {
  std::optional<int> overlapMs;
  std::optional<int> skipDelayMs;
  std::optional<int> volume;
  std::optional<int> bufSize;
  std::optional<int> device;
  bool single = false;    // single play mode, whatever is stored
  bool noEffect = false;  // no sweeps, whatever is stored
};

// The stored settings as the player reads them at start (the key store, else
// the text files of `directory`), without writing anything back.
AppSettings LoadStoredSettings(const std::string& directory);
SessionSettings ResolveSettings(const AppSettings& stored, const SettingsOverrides& overrides);

// The device a session opens its driver on.
struct SessionDevice {
  // A device index of the driver with its block size, or -1 for both to take
  // the stored settings as the player does.
  DeviceChoice choice{};
  // Set: the driver's render device, playing to this target (choice's block
  // size still applies, its device index does not).
  std::optional<RenderTarget> render{};
};

// A player over one driver: the engine on the driver's chosen device, the
// play-list controller over a list, the start-up and shut-down sweeps, and the
// tones and melodies a front end asks for. The command-line tool and the
// window are front ends over it: progress comes through the PlayerView
// callbacks (see PlayerController), levels through the engine's level event
// and word.
//
// Everything but the queries belongs to the thread that made the session
// (the window's thread of the player); the queries may be called from any.
class PlayerSession {
 public:
  // The driver, the clock and the list must outlive the session.
  PlayerSession(OutputDriver& driver, Clock& clock, PlayList& list, const SessionSettings& settings,
                PlayerView view = {});
  // Without Shutdown, stops a melody and waits for its end (a VirtualClock
  // must be advanced meanwhile), then stops the songs and closes the driver
  // without the shut-down sweep and wait.
  ~PlayerSession() = default;
  PlayerSession(const PlayerSession&) = delete;
  PlayerSession& operator=(const PlayerSession&) = delete;

  // Opens the engine on `device` (with the start-up sweep when the settings
  // say so), sets the volume and starts the controller. False when the driver
  // does not open (StartError says why) or a worker thread cannot be made.
  // Once.
  bool Start(const std::string& directory, const SessionDevice& device);
  std::string StartError() const { return startError_; }
  // What made Start fail: the driver did not open, or a thread could not be made.
  enum class StartFault { None, Driver, Threads };
  StartFault Fault() const { return fault_; }
  // Microseconds on the clock since Start.
  std::uint64_t Elapsed() const { return clock_.NowMicros() - originMicros_; }

  // The volume slider, 0..kMaxVolume.
  void SetVolume(int volume);
  // The signal generator's tones (see DriverOps); Silent waits for their end.
  // Any thread may ask for a tone while the session lives.
  void GenerateSineWav(int channelSelector, double frequencyHz, double durationS, std::uint32_t attenuationDb);
  void GenerateSweepWav(int channelSelector, double startHz, double endHz, double sweepS,
                        std::uint32_t attenuationDb);

  // The signal generator's melodies: one plays at a time, on a thread of its
  // own, in music mode (the songs are not heard meanwhile). A melody asked
  // for while one plays is ignored. StopMelody ends it at its next check.
  // PlayMelody: false when the melody did not start (one plays, or no thread
  // could be made).
  bool PlayMelody(MelodyPiece piece);
  void StopMelody();
  bool MelodyPlaying() const { return melodies_.Playing(); }

  // Nothing plays: no melody plays, no song is playing or ending, no tone is
  // due to sound, and the block being heard is silent (the tail of a pause
  // fade, of a tone or of the last song has been heard).
  bool Silent();
  // Whether a song has ever started.
  bool Played() const { return played_.load(std::memory_order_acquire); }
  // Why the open device stopped playing; empty while it plays.
  std::string DeviceError() const;
  // Shuts down as the player does: a melody ends at its next check (a
  // VirtualClock must be advanced meanwhile), then the controller, then the
  // engine (with the shut-down sweep when the settings say so, and the 550 ms
  // wait on the clock).
  void Shutdown();

  PlayerEngine& Engine() { return engine_; }
  PlayerController& Controller() { return *controller_; }
  const PlayerController& Controller() const { return *controller_; }
  const SessionSettings& Settings() const { return settings_; }

 private:
  void NoteToneEnd(double durationS);

  OutputDriver& driver_;
  PlayerEngine engine_;
  Clock& clock_;
  PlayList& list_;
  const SessionSettings settings_;
  PlayerView view_;
  const NoteTable notes_ = MakeNoteTable();
  EngineMelodyOutput melodyOutput_{engine_};
  // Goes before the engine, waiting for a melody to end.
  MelodyPlayer melodies_{melodyOutput_, clock_, notes_};
  // Made once the engine is open; goes before it.
  std::unique_ptr<PlayerController> controller_;
  std::string startError_;
  StartFault fault_ = StartFault::None;
  std::uint64_t originMicros_ = 0;
  // When the last tone asked for ends.
  std::atomic<std::uint64_t> toneEndMicros_{0};
  std::atomic<bool> played_{false};
  bool shutDown_ = false;
};

}  // namespace calyra
