/*
 * Prepares and runs the player for render and play. PreparePlayerCommand parses the options,
 * answers help and usage errors, and resolves the options over the stored settings; BuildPlayList
 * fills the list from the operands. A PlayerSession opens the engine in Start and takes the sorted
 * timed actions in TakeDueActions as its clock passes them. Silent reports when nothing plays or
 * is pending, and Shutdown closes the controller and then the engine.
 */
#include "tools/player_session.h"

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <system_error>

#include "media/media_reader.h"
#include "platform/mapped_file.h"

namespace calyra::cli {
namespace {

constexpr double kMicrosPerSecond = 1e6;
// The player starts the songs of its command line this long after the engine,
// when the start-up sweep is over: a song started while a tone plays is held
// until the tone ends.
constexpr std::uint64_t kFirstPlayAfterSweepMicros = 550000;

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Lowered so that "SONG.WAV" or ".Mp3" matches the extension checks in BuildPlayList.
std::string LowerExtension(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  std::ranges::transform(extension, extension.begin(), Lower);
  return extension;
}

// A slot counts as sounding while it loads, starts, plays, ends or has started the next song; a
// free, ready or paused slot is quiet. Silent needs every slot quiet.
bool Sounding(std::int32_t state) {
  switch (static_cast<SlotState>(state)) {
    case SlotState::Loading:
    case SlotState::Starting:
    case SlotState::Playing:
    case SlotState::Ending:
    case SlotState::NextStarted:
      return true;
    case SlotState::Free:
    case SlotState::Ready:
    case SlotState::Paused:
      break;
  }
  return false;
}

}  // namespace

AppSettings LoadStoredSettings(const std::string& directory) {
  AppSettings settings(directory);
  // The key store is read first; the text files are read only when that load reports failure.
  if (!settings.LoadFromRegistry(SettingsMask::kAll)) settings.LoadFromText(false);
  return settings;
}

SessionSettings ResolveSettings(const AppSettings& stored, const PlayerOptions& options) {
  SessionSettings settings;
  // Each given option replaces its stored value; an unset option falls back to what was loaded.
  settings.player.overlapMs = options.overlapMs.value_or(stored.Overlap);
  settings.player.skipDelayMs = options.skipDelayMs.value_or(stored.SkipDelay);
  // --single can only turn stop-at-end on, and --no-effect can only turn the sound effect off.
  settings.player.stopEndTrack = options.single || stored.StopEndTrack != 0;
  settings.volume = options.volume.value_or(stored.Volume);
  settings.soundEffect = !options.noEffect && stored.SndEffect != 0;
  settings.bufSize = options.bufSize.value_or(stored.BufSize);
  settings.devnum = options.device.value_or(stored.Devnum);
  return settings;
}

std::optional<PlayerCommand> PreparePlayerCommand(const Invocation& invocation, bool isPlay,
                                                  std::string_view usage, int& exitCode) {
  // Every usage failure prints one line on the error stream and sets kExitUsage before returning
  // nothing.
  const auto fail = [&](const std::string& why) -> std::optional<PlayerCommand> {
    invocation.err << why << '\n';
    exitCode = kExitUsage;
    return std::nullopt;
  };
  std::string error;
  std::optional<PlayerOptions> options = ParsePlayerOptions(invocation.args, isPlay, error);
  if (!options) return fail(error);
  if (options->help) {
    invocation.out << usage << '\n' << PlayerOptionsHelp();
    exitCode = kExitOk;
    return std::nullopt;
  }
  if (options->operands.empty()) return fail(std::string(usage));
  // Only the WAV driver gets past this point; the other driver choices parse but are refused here.
  if (options->driver != DriverType::MmsysWav) {
    return fail("the " + std::string(DriverLabel(options->driver)) + " driver has no devices yet: use --driver wav");
  }
  std::error_code failure;
  std::string directory = std::filesystem::current_path(failure).string();
  if (failure) return fail("cannot read the current directory: " + failure.message());
  const SessionSettings settings = ResolveSettings(LoadStoredSettings(directory), *options);
  return PlayerCommand{std::move(*options), std::move(directory), settings};
}

bool BuildPlayList(std::span<const std::string> files, PlayList& list, std::string& error) {
  for (const std::string& file : files) {
    std::error_code failure;
    const std::filesystem::path path = std::filesystem::absolute(file, failure);
    if (failure || file.empty()) {
      error = "cannot open: " + file;
      return false;
    }
    const std::string extension = LowerExtension(path);
    // A play list is read as a whole, and the files it names are not checked here.
    if (extension == ".m3u") {
      if (list.ReadPlaylist(path.string()) < 0) {
        error = "cannot read the play list: " + file;
        return false;
      }
      continue;
    }
    if (extension != ".wav" && extension != ".mp3") {
      error = "not a .wav, .mp3 or .m3u file: " + file;
      return false;
    }
    {
      const MappedFile song(path.string());
      if (!song.IsOpen()) {
        error = "cannot open: " + file;
        return false;
      }
      if (!MediaReader(song.Bytes()).IsValid()) {
        error = "not playable: " + file;
        return false;
      }
    }
    // Any result but 1 is reported as the list being full. Files added before this one stay in the
    // list.
    if (list.AddPath(path.string()) != 1) {
      error = "the play list holds songs of 64 directories at most: " + file;
      return false;
    }
  }
  return true;
}

PlayerSession::PlayerSession(DriverOps& driver, Clock& clock, PlayList& list, const SessionSettings& settings,
                             std::vector<TimedAction> actions)
    : engine_(driver, clock), clock_(clock), list_(list), settings_(settings), actions_(std::move(actions)) {}

bool PlayerSession::Start(const std::string& directory, DeviceChoice device, std::function<void()> onFirstPlay) {
  if (controller_) return false;
  onFirstPlay_ = std::move(onFirstPlay);
  if (engine_.Init(nullptr, directory, settings_.soundEffect, device) != 0) return false;
  // The origin is taken after the engine opens, so Elapsed and action times count from there.
  originMicros_ = clock_.NowMicros();
  // The engine takes attenuation, the inverse of the slider: with volume at kMaxVolume the level
  // is 0, and each step down adds one.
  engine_.SetAttenuationLevel(kMaxVolume - settings_.volume);
  PlayerView view;
  view.lookChanged = [this](PlayLook look) {
    // The button showing its Pause look marks that a song has started; Played reports this flag.
    if (look == PlayLook::Pause) played_.store(true, std::memory_order_release);
  };
  view.firstPlay = [this] {
    if (onFirstPlay_) onFirstPlay_();
  };
  controller_ = std::make_unique<PlayerController>(engine_, list_, clock_, settings_.player, std::move(view));
  if (!controller_->Start()) return false;
  if (list_.Count() == 0) return true;
  if (!settings_.soundEffect) {
    controller_->PlayPause();
    return true;
  }
  // lower_bound places the first Play before any action given for the same moment, so "--at
  // 0.55:stop" runs after it and actions_ stays sorted.
  const auto at = std::ranges::lower_bound(actions_, kFirstPlayAfterSweepMicros, {}, &TimedAction::atMicros);
  actions_.insert(at, TimedAction{.atMicros = kFirstPlayAfterSweepMicros, .kind = ActionKind::PlayPause});
  return true;
}

bool PlayerSession::ActionDue() const {
  const std::size_t next = nextAction_.load(std::memory_order_acquire);
  return next < actions_.size() && actions_[next].atMicros <= Elapsed();
}

void PlayerSession::TakeDueActions() {
  if (!controller_) return;
  while (ActionDue()) {
    Take(actions_[nextAction_.load(std::memory_order_acquire)]);
    // The index moves only after Take returns, so Silent still counts the action as pending while
    // it runs.
    nextAction_.fetch_add(1, std::memory_order_acq_rel);
  }
}

void PlayerSession::Take(const TimedAction& action) {
  PlayerController& controller = *controller_;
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
      engine_.SetAttenuationLevel(kMaxVolume - action.value);
      break;
    case ActionKind::Sine:
    case ActionKind::Sweep: {
      if (action.kind == ActionKind::Sine) {
        engine_.GenerateSineWav(action.value, action.startHz, action.seconds, action.attenuationDb);
      } else {
        engine_.GenerateSweepWav(action.value, action.startHz, action.endHz, action.seconds, action.attenuationDb);
      }
      // A tone's end is tracked on the session clock. A 0.5 s sine taken at 2,000,000 us ends at
      // 2,500,000, and the later end wins when tones overlap.
      const auto ends = Elapsed() + static_cast<std::uint64_t>(static_cast<double>(action.seconds) * kMicrosPerSecond);
      if (ends > toneEndMicros_.load(std::memory_order_relaxed)) toneEndMicros_.store(ends, std::memory_order_relaxed);
      break;
    }
  }
}

// Checks in turn for pending actions, a tone still due, any sounding slot, and then a nonzero
// meter level.
bool PlayerSession::Silent() {
  if (nextAction_.load(std::memory_order_acquire) < actions_.size()) return false;
  if (Elapsed() < toneEndMicros_.load(std::memory_order_relaxed)) return false;
  for (int slot = 0; slot < kSlotCount; ++slot) {
    if (Sounding(engine_.GetState(slot))) return false;
  }
  return engine_.GetVUMeterLevels() == 0;
}

void PlayerSession::Shutdown() {
  // Runs once; the controller shuts down before the engine it drives.
  if (shutDown_) return;
  shutDown_ = true;
  if (controller_) controller_->Shutdown();
  engine_.Shutdown();
}

}  // namespace calyra::cli
