/*
 * Prepares what the render and play commands share. PreparePlayerCommand parses the arguments and
 * resolves stored settings with the command-line overrides. BuildPlayList makes each operand
 * absolute, expands ".m3u" lists, and adds only the songs that MappedFile and MediaReader accept.
 * TimedActions then works over a started session: PlayFirstItem comes first, then repeated TakeDue
 * calls apply each action whose time has passed on the session's clock, with next_ marking the
 * first pending one.
 */
#include "tools/player_command.h"

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <system_error>
#include <utility>

#include "media/media_reader.h"
#include "platform/mapped_file.h"
#include "tools/printable.h"

namespace calyra::cli {
namespace {

// The player starts the songs of its command line this long after the engine,
// when the start-up sweep is over: a song started while a tone plays is held
// until the tone ends.
constexpr std::uint64_t kFirstPlayAfterSweepMicros = 550000;

// Only ASCII letters are lowered, whatever the locale.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The extension keeps its dot, so "Song.MP3" gives ".mp3". A name like ".m3u" has no extension
// here, so it is skipped as an unknown type.
std::string LowerExtension(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  std::ranges::transform(extension, extension.begin(), Lower);
  return extension;
}

// Why the song cannot be played, in the user's terms; nothing when it can.
std::optional<std::string> WhyNotPlayable(const std::string& path) {
  // The song is mapped and parsed only to check it, with the same checks the info command reports.
  const MappedFile song(path);
  if (!song.IsOpen()) return song.Failure();
  const MediaReader reader(song.Bytes());
  if (!reader.IsValid()) return reader.Refusal();
  return std::nullopt;
}

}  // namespace

std::optional<PlayerCommand> PreparePlayerCommand(const Invocation& invocation, bool isPlay,
                                                  std::string_view usage, int& exitCode) {
  const auto fail = [&](const std::string& why) -> std::optional<PlayerCommand> {
    invocation.err << why << '\n';
    exitCode = kExitUsage;
    return std::nullopt;
  };
  std::string error;
  std::optional<PlayerOptions> options = ParsePlayerOptions(invocation.args, isPlay, error);
  if (!options) return fail(error);
  if (options->help) {
    invocation.out << usage << '\n' << PlayerOptionsHelp(isPlay);
    exitCode = kExitOk;
    return std::nullopt;
  }
  // Without operands the usage line goes to the error stream as a usage error.
  if (options->operands.empty()) return fail(std::string(usage));
  if (options->asioType && options->driver != DriverType::Asio) return fail("--asio-type needs --driver asio");
  std::error_code failure;
  // The current directory is where the stored settings are read from, and it is handed on to the
  // caller.
  std::string directory = std::filesystem::current_path(failure).string();
  if (failure) return fail("cannot read the current directory: " + failure.message());
  const SettingsOverrides overrides{.overlapMs = options->overlapMs,
                                    .skipDelayMs = options->skipDelayMs,
                                    .volume = options->volume,
                                    .bufSize = options->bufSize,
                                    .device = options->device,
                                    .single = options->single,
                                    .noEffect = options->noEffect};
  const SessionSettings settings = ResolveSettings(LoadStoredSettings(directory), overrides);
  return PlayerCommand{std::move(*options), std::move(directory), settings};
}

bool BuildPlayList(std::span<const std::string> files, PlayList& list, std::ostream& warnings, std::string& error) {
  // skipped only decides the final error. An empty result with nothing skipped, such as an empty
  // ".m3u", returns true and leaves the caller to refuse it.
  int skipped = 0;
  const auto skip = [&](const std::string& entry, const std::string& why) {
    warnings << "skipping " << Printable(entry) << ": " << why << '\n';
    ++skipped;
  };
  const auto add = [&](const std::string& path, const std::string& shown) {
    if (const std::optional<std::string> why = WhyNotPlayable(path)) {
      skip(shown, *why);
    } else if (list.AddPath(path) != 1) {
      skip(shown, "the play list holds songs of " + std::to_string(PlayList::kMaxDirectories) + " directories at most");
    }
  };
  for (const std::string& file : files) {
    std::error_code failure;
    const std::filesystem::path path = std::filesystem::absolute(file, failure);
    // An empty argument is rejected even when absolute succeeds.
    if (failure || file.empty()) {
      skip(file, "no such file");
      continue;
    }
    const std::string extension = LowerExtension(path);
    if (extension == ".m3u") {
      PlayList entries;
      const PlayListWarning warn = [&](const std::string& entry, const std::string& why) {
        skip(entry + " (in " + file + ")", why);
      };
      // A negative count means the list itself could not be read, and mapping it again recovers
      // the reason. Bad entries inside the list are reported through warn and count as skips.
      if (entries.ReadPlaylist(path.string(), warn) < 0) {
        skip(file, MappedFile(path.string()).Failure());
        continue;
      }
      for (int index = 0; index < entries.Count(); ++index) {
        // An index without a path is tried as an empty path.
        const std::string entry = entries.PathOf(index).value_or(std::string());
        add(entry, entry + " (in " + file + ")");
      }
    } else if (extension != ".wav" && extension != ".mp3") {
      skip(file, "not a .wav, .mp3 or .m3u file");
    } else {
      add(path.string(), file);
    }
  }
  if (skipped > 0 && list.Count() == 0) {
    error = "nothing to play: no file could be used";
    return false;
  }
  return true;
}

TimedActions::TimedActions(PlayerSession& session, std::vector<TimedAction> actions)
    : session_(session), actions_(std::move(actions)), volume_(session.Settings().volume) {}

void TimedActions::PlayFirstItem(const PlayList& list) {
  if (list.Count() == 0) return;
  if (!session_.Settings().soundEffect) {
    session_.Controller().PlayPause();
    return;
  }
  // The Play goes before the first action at or after 550 ms. With actions at 0 and 550000 the
  // order becomes 0, Play, then the action at 550000.
  const auto at = std::ranges::lower_bound(actions_, kFirstPlayAfterSweepMicros, {}, &TimedAction::atMicros);
  actions_.insert(at, TimedAction{.atMicros = kFirstPlayAfterSweepMicros, .kind = ActionKind::PlayPause});
}

bool TimedActions::ActionDue() const {
  // next_ is atomic because ActionDue may run on another thread than TakeDue.
  const std::size_t next = next_.load(std::memory_order_acquire);
  return next < actions_.size() && actions_[next].atMicros <= session_.Elapsed();
}

void TimedActions::TakeDue() {
  // Each pass reads the elapsed time again, so actions that fell due while earlier ones ran are
  // taken in the same call, in vector order.
  while (ActionDue()) {
    Take(actions_[next_.load(std::memory_order_acquire)]);
    // next_ advances only after Take, so another thread's ActionDue still sees the action pending
    // while it runs.
    next_.fetch_add(1, std::memory_order_acq_rel);
  }
}

void TimedActions::Take(const TimedAction& action) {
  PlayerController& controller = session_.Controller();
  switch (action.kind) {
    case ActionKind::PlayPause:
      controller.PlayPause();
      break;
    case ActionKind::Next:
      controller.Next();
      break;
    case ActionKind::Prev:
      controller.Prev();
      break;
    case ActionKind::PrevDouble:
      // The button reports a double click after the single click it began with.
      controller.Prev();
      controller.PrevDouble();
      break;
    case ActionKind::Stop:
      controller.Stop();
      break;
    case ActionKind::Seek:
      controller.SeekTo(action.value);
      break;
    case ActionKind::Select:
      controller.SelectionChanged(action.value);
      break;
    case ActionKind::Volume:
      session_.SetVolume(action.value);
      // Key presses and timed actions both land here, so Volume() reports the last one set.
      volume_ = action.value;
      break;
    case ActionKind::Sine:
      session_.GenerateSineWav(action.value, action.startHz, action.seconds, action.attenuationDb);
      break;
    case ActionKind::Sweep:
      session_.GenerateSweepWav(action.value, action.startHz, action.endHz, action.seconds, action.attenuationDb);
      break;
    case ActionKind::Melody:
      // The action's value is used as the melody piece.
      session_.PlayMelody(static_cast<MelodyPiece>(action.value));
      break;
    case ActionKind::MelodyStop:
      session_.StopMelody();
      break;
  }
}

// Pending actions keep the player from counting as silent, so a later timed Play can still start a
// song after a quiet stretch.
bool TimedActions::Silent() { return next_.load(std::memory_order_acquire) >= actions_.size() && session_.Silent(); }

}  // namespace calyra::cli
