#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "drivers/api/driver_ops.h"
#include "mixing/asio_types.h"

namespace calyra::cli {

// What a timed action does: the window's buttons and controls, and the
// signal generator's tones and melodies.
enum class ActionKind {
  PlayPause,   // play: the Play/Pause button
  Next,        // next
  Prev,        // prev: a single click on Prev
  PrevDouble,  // prev2: a double click on Prev
  Stop,        // stop
  Seek,        // seek=BLOCK: the position control moved to BLOCK
  Select,      // select=INDEX: the user selected list item INDEX (from 0)
  Volume,      // volume=0..8: the volume slider
  Sine,        // sine=SEL,HZ,SECONDS,DB
  Sweep,       // sweep=SEL,HZ,HZ,SECONDS,DB
  Melody,      // melody=tuvik|ombrelan: ignored while a melody plays
  MelodyStop,  // melody=stop: the playing melody ends at its next check
};

// One --at SECONDS:ACTION, taken once the output has reached atMicros.
struct TimedAction {
  std::uint64_t atMicros = 0;
  ActionKind kind = ActionKind::PlayPause;
  // The block, the item, the volume, the tone's channel selector, or the
  // melody (a MelodyPiece).
  int value = 0;
  // Tones, in single precision as the engine's tone operations take them.
  float startHz = 0.0f;
  float endHz = 0.0f;  // sweeps
  float seconds = 0.0f;
  std::uint32_t attenuationDb = 0;
};

// The options of render and play. Unset values come from the stored settings.
struct PlayerOptions {
  DriverType driver = DriverType::MmsysWav;
  // render --driver asio: the sample type of the WAV-file driver (16, 17, 18).
  std::optional<ASIOSampleType> asioType;
  std::optional<int> device;  // play only
  std::optional<int> bufSize;
  std::optional<int> overlapMs;
  std::optional<int> skipDelayMs;
  bool single = false;
  std::optional<int> volume;
  bool noEffect = false;
  bool force = false;  // render only: replace an existing output file
  std::optional<std::uint64_t> durationMicros;
  // In the order they are taken: by time, and in command-line order at one time.
  std::vector<TimedAction> actions;
  bool help = false;
  // The arguments that are not options, in order.
  std::vector<std::string> operands;
};

// The option lines of `calyra-tool play --help` (isPlay) or `render --help`:
// exactly the options that command accepts.
std::string PlayerOptionsHelp(bool isPlay);

// Parses the arguments after the command's name. Options may come anywhere;
// "--" ends them. On a usage error returns nothing and sets `error` to one
// line without its line end. --device is accepted only by play (isPlay),
// --force only by render.
std::optional<PlayerOptions> ParsePlayerOptions(std::span<const std::string> args, bool isPlay, std::string& error);

}  // namespace calyra::cli
