/*
 * Builds the engine over the driver, opens it in Start and only then makes the play-list
 * controller. Tones record on the session's clock when they end. Silent combines that end time
 * with the melody player, every slot's state and the level meter. Shutdown tears down the melody,
 * the controller and the engine in that order.
 */
#include "player/player_session.h"

#include <utility>

namespace calyra {
namespace {

constexpr double kMicrosPerSecond = 1e6;

// Loading through NextStarted count as sound; Free, Ready, Paused and any value outside the enum
// give false.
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
  // The key store is read first; the text files are read only when that read fails, and their own
  // result is ignored.
  if (!settings.LoadFromRegistry(SettingsMask::kAll)) settings.LoadFromText(false);
  return settings;
}

SessionSettings ResolveSettings(const AppSettings& stored, const SettingsOverrides& overrides) {
  SessionSettings settings;
  // Each override that is set wins; single can only force single play on, and noEffect can only
  // force the sweeps off.
  settings.player.overlapMs = overrides.overlapMs.value_or(stored.Overlap);
  settings.player.skipDelayMs = overrides.skipDelayMs.value_or(stored.SkipDelay);
  settings.player.stopEndTrack = overrides.single || stored.StopEndTrack != 0;
  settings.volume = overrides.volume.value_or(stored.Volume);
  settings.soundEffect = !overrides.noEffect && stored.SndEffect != 0;
  settings.bufSize = overrides.bufSize.value_or(stored.BufSize);
  settings.devnum = overrides.device.value_or(stored.Devnum);
  return settings;
}

PlayerSession::PlayerSession(OutputDriver& driver, Clock& clock, PlayList& list, const SessionSettings& settings,
                             PlayerView view)
    : driver_(driver),
      engine_(driver, clock),
      clock_(clock),
      list_(list),
      settings_(settings),
      view_(std::move(view)) {}

bool PlayerSession::Start(const std::string& directory, const SessionDevice& device) {
  // The controller exists once the engine has opened, so a second Start after that returns false.
  if (controller_) return false;
  DeviceChoice choice = device.choice;
  if (device.render) {
    driver_.SetRenderTarget(*device.render);
    // The render device's index replaces the chosen one; the choice's block size is kept.
    choice.deviceIndex = driver_.RenderDeviceIndex();
  }
  if (engine_.Init(nullptr, directory, settings_.soundEffect, choice) != 0) {
    startError_ = driver_.ErrorText();
    if (startError_.empty()) startError_ = "the driver did not open";
    fault_ = StartFault::Driver;
    return false;
  }
  originMicros_ = clock_.NowMicros();
  SetVolume(settings_.volume);
  PlayerView view = view_;
  // Wraps the front end's callback: the Pause look sets played_ before that callback runs.
  view.lookChanged = [this](PlayLook look) {
    if (look == PlayLook::Pause) played_.store(true, std::memory_order_release);
    if (view_.lookChanged) view_.lookChanged(look);
  };
  controller_ = std::make_unique<PlayerController>(engine_, list_, clock_, settings_.player, std::move(view));
  if (!controller_->Start()) {
    startError_ = "cannot start the player's threads";
    fault_ = StartFault::Threads;
    return false;
  }
  return true;
}

// Volume 8 gives attenuation 0, and volume 0 gives 8.
void PlayerSession::SetVolume(int volume) { engine_.SetAttenuationLevel(kMaxVolume - volume); }

void PlayerSession::GenerateSineWav(int channelSelector, double frequencyHz, double durationS,
                                    std::uint32_t attenuationDb) {
  engine_.GenerateSineWav(channelSelector, frequencyHz, durationS, attenuationDb);
  NoteToneEnd(durationS);
}

void PlayerSession::GenerateSweepWav(int channelSelector, double startHz, double endHz, double sweepS,
                                     std::uint32_t attenuationDb) {
  engine_.GenerateSweepWav(channelSelector, startHz, endHz, sweepS, attenuationDb);
  NoteToneEnd(sweepS);
}

bool PlayerSession::PlayMelody(MelodyPiece piece) { return melodies_.Start(piece); }

void PlayerSession::StopMelody() { melodies_.Stop(); }

void PlayerSession::NoteToneEnd(double durationS) {
  const auto ends = Elapsed() + static_cast<std::uint64_t>(durationS * kMicrosPerSecond);
  // Only a later end replaces the stored one: at Elapsed 2,000,000 µs a 0.5 s tone gives
  // 2,500,000, and a 0.1 s tone asked for at 2,100,000 leaves that value in place.
  if (ends > toneEndMicros_.load(std::memory_order_relaxed)) toneEndMicros_.store(ends, std::memory_order_relaxed);
}

bool PlayerSession::Silent() {
  if (melodies_.Playing()) return false;
  if (Elapsed() < toneEndMicros_.load(std::memory_order_relaxed)) return false;
  for (int slot = 0; slot < kSlotCount; ++slot) {
    if (Sounding(engine_.GetState(slot))) return false;
  }
  return engine_.GetVUMeterLevels() == 0;
}

std::string PlayerSession::DeviceError() const { return driver_.ErrorText(); }

void PlayerSession::Shutdown() {
  if (shutDown_) return;
  shutDown_ = true;
  // The melody drives the engine through its output, so it ends first, then the controller, then
  // the engine.
  melodies_.StopAndWait();
  if (controller_) controller_->Shutdown();
  engine_.Shutdown();
}

}  // namespace calyra
