/*
 * Runs the player window's logic without widgets: it loads the settings, owns the play list, and
 * creates the playback engine on a timer thread after a delay. Each engine order carries a
 * generation number; ShutdownEngine increases it, so a creation ordered before a shutdown throws
 * its engine away rather than publishing it. sessionMutex_ guards the session and generation,
 * while driverMutex_ keeps engine creation, shutdown and device listing from overlapping. Window
 * actions go to the session's controller when an engine exists and otherwise change the list
 * directly, reporting through the view's callbacks.
 */
#include "ui/player_window_logic.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

#include "drivers/driver_table.h"
#include "media/block.h"
#include "platform/threads.h"
#include "player/remote_command.h"
#include "ui/level_meter.h"

namespace calyra {
namespace {

constexpr const char* kDriverFailedText = "Initialization failed!";
constexpr const char* kDriverFailedCaption = "Calyra: Sound driver initialization error - ";
constexpr const char* kThreadFailedText = "Failed creating a thread - exiting!!";
constexpr const char* kThreadFailedCaption = "Calyra: initialization error - ";

// An empty callback is skipped, so a view may leave any report unset.
template <typename Callback, typename... Args>
void Report(const Callback& callback, Args... args) {
  if (callback) callback(args...);
}

}  // namespace

// An injected clock is used when the setup gives one, otherwise the steady clock; the stored
// volume is clamped into 0..kMaxVolume.
PlayerWindowLogic::PlayerWindowLogic(std::string startDirectory, WindowView view, EngineSetup setup)
    : startDirectory_(std::move(startDirectory)),
      view_(std::move(view)),
      setup_(std::move(setup)),
      clock_(setup_.clock != nullptr ? *setup_.clock : steadyClock_),
      settings_(startDirectory_),
      volume_(kMaxVolume) {
  settings_.LoadAtStartUp();
  volume_ = std::clamp(settings_.Volume, 0, kMaxVolume);
  playerSettings_ = ControllerSettings();
  // The shuffle draws from the C library's generator.
  std::srand(clock_.NowMs());
}

PlayerWindowLogic::~PlayerWindowLogic() { Close(); }

// Runs once, and not after Close. With no engine yet, each path goes straight into the list; a
// list that is not empty afterwards makes the first engine resume play.
void PlayerWindowLogic::Start(const std::vector<std::string>& paths) {
  if (started_ || closed_) return;
  started_ = true;
  for (const std::string& path : paths) OpenFromText(true, path);
  if (list_.Count() > 0) resumeAfterRestart_ = true;
  CreateEngineAfter(kFirstEngineDelayMs);
}

// Close can be called more than once, by the window and by the destructor; only the first call
// saves the volume and stops the engine.
void PlayerWindowLogic::Close() {
  if (closed_) return;
  closed_ = true;
  SaveVolume();
  ShutdownEngine();
}

// Saves only when the volume changed: the registry gets the volume field alone, and the text file
// is written whole.
void PlayerWindowLogic::SaveVolume() {
  const int volume = Volume();
  if (volume == settings_.Volume) return;
  settings_.Volume = volume;
  if (settings_.RegistryOk) {
    settings_.SaveToRegistry(SettingsMask::kVolume);
  } else {
    settings_.SaveToText(DriverWord(settings_.DriverId));
  }
}

// --- the engine's life ------------------------------------------------------

PlayerSession* PlayerWindowLogic::Session() const {
  // The pointer is read under the same mutex the creation thread publishes under.
  const std::lock_guard lock(sessionMutex_);
  return session_.get();
}

PlayerSettings PlayerWindowLogic::ControllerSettings() const {
  return {.overlapMs = settings_.Overlap,
          .skipDelayMs = settings_.SkipDelay,
          .stopEndTrack = settings_.StopEndTrack != 0};
}

// The order is built from the current settings; a render device that asks for the default block
// size (negative) gets the settings' block size. The generation is taken now, so a shutdown before
// the timer fires makes CreateEngine drop this engine.
void PlayerWindowLogic::CreateEngineAfter(std::uint32_t delayMs) {
  if (closed_) return;
  EngineOrder order{.driver = static_cast<DriverType>(settings_.DriverId - kDriverIdAsio),
                    .settings = ResolveSettings(settings_, {}),
                    .device = setup_.device,
                    .generation = 0};
  if (order.device.render && order.device.choice.blockFrames < 0) {
    order.device.choice.blockFrames = order.settings.bufSize;
  }
  {
    const std::lock_guard lock(sessionMutex_);
    order.generation = generation_;
  }
  creationTimer_.Start(delayMs, [this, order] { CreateEngine(order); });
}

// Wraps firstPlay so that the first play raises the process priority and notes it, which
// ShutdownEngine later undoes.
PlayerView PlayerWindowLogic::SessionView() {
  PlayerView view = view_.player;
  view.firstPlay = [this, next = view_.player.firstPlay] {
    if (RaiseProcessPriority()) highPriority_ = true;
    if (next) next();
  };
  return view;
}

// How many engine blocks make one meter report, rounded to the nearest whole number and at least
// 1: a block longer than twice kMeterFrames gives 1, and zero or negative frames also give 1.
int PlayerWindowLogic::LevelFold(int blockFrames) {
  if (blockFrames <= 0) return 1;
  return std::max(1, (kMeterFrames + blockFrames / 2) / blockFrames);
}

std::unique_ptr<PlayerWindowLogic::LevelWatch> PlayerWindowLogic::WatchLevels(PlayerEngine& engine) {
  // An engine without a level event gets no meter thread.
  AutoResetEvent* const levelEvent = engine.GetVUMeterEventHandle();
  if (levelEvent == nullptr) return nullptr;
  const int fold = LevelFold(static_cast<int>(engine.GetLatency()));
  auto watch = std::make_unique<LevelWatch>();
  // The quit event lives in the watch, and StopWatching joins the thread before freeing it.
  watch->thread = StartTrackedThread([this, &engine, levelEvent, fold, quit = &watch->quit] {
    AutoResetEvent* const events[] = {levelEvent, quit};
    constexpr std::uint32_t kPeakMask = 0xFFFF;
    int blocks = 0;
    std::uint32_t left = 0;
    std::uint32_t right = 0;
    // Index 0 is the level event; the quit event ends the loop.
    while (WaitForAny(events) == 0) {
      const std::uint32_t word = engine.GetVUMeterLevels();
      // Each word holds left in its high 16 bits and right in its low 16 bits, and each channel
      // keeps its peak across the folded blocks: with fold 2, levels 3,7 and then 5,2 give one
      // report of 5,7.
      left = std::max(left, word >> 16);
      right = std::max(right, word & kPeakMask);
      if (++blocks < fold) continue;
      Report(view_.levels, left << 16 | right);
      blocks = 0;
      left = 0;
      right = 0;
    }
  });
  return watch;
}

void PlayerWindowLogic::StopWatching(std::unique_ptr<LevelWatch>& watch) {
  if (!watch) return;
  watch->quit.Set();
  watch->thread.join();
  watch.reset();
}

// On the timer thread.
void PlayerWindowLogic::CreateEngine(const EngineOrder& order) {
  // Every path through CreateEngine calls this exactly once, so the count and the report match the
  // creations that were ordered.
  const auto ended = [this] {
    engineCreations_.fetch_add(1, std::memory_order_acq_rel);
    Report(view_.engineCreationEnded);
  };
  // Held through the whole creation, so device listing and shutdown never use the drivers at the
  // same time.
  std::unique_lock driverLock(driverMutex_);
  auto session = std::make_unique<PlayerSession>(DriverFor(order.driver), clock_, list_, order.settings, SessionView());
  if (!session->Start(startDirectory_, order.device)) {
    // The session is freed and the driver lock released before the failure is reported.
    const bool threads = session->Fault() == PlayerSession::StartFault::Threads;
    session.reset();
    driverLock.unlock();
    Report(view_.failure, std::string(threads ? kThreadFailedText : kDriverFailedText),
           std::string(threads ? kThreadFailedCaption : kDriverFailedCaption));
    ended();
    return;
  }
  std::unique_ptr<LevelWatch> watch;
  // Starting the meter thread can throw when no thread can be created, and that is reported as a
  // thread failure.
  try {
    watch = WatchLevels(session->Engine());
  } catch (const std::system_error&) {
    session.reset();
    driverLock.unlock();
    Report(view_.failure, std::string(kThreadFailedText), std::string(kThreadFailedCaption));
    ended();
    return;
  }
  PlayerEngine& engine = session->Engine();
  const std::uint32_t rateHz = engine.GetSampleRate();
  const auto latency = static_cast<int>(engine.GetLatency());
  // The peak step follows the frames per meter report, that is the latency times the fold.
  const int peakStep = LevelMeter::PeakStepForLatency(latency * LevelFold(latency));
  PlayerController& controller = session->Controller();
  bool resume = false;
  {
    const std::lock_guard lock(sessionMutex_);
    // The engine is published only if no shutdown came since the order; volume and controller
    // settings are applied under the lock before it becomes visible.
    if (order.generation == generation_) {
      session->SetVolume(Volume());
      controller.SetSettings(playerSettings_);
      session_ = std::move(session);
      levelWatch_ = std::move(watch);
      resume = resumeAfterRestart_.exchange(false);
    }
  }
  if (session) {
    // The window closed the engine meanwhile: this one was never used.
    StopWatching(watch);
    session.reset();
    driverLock.unlock();
    ended();
    return;
  }
  driverLock.unlock();
  Report(view_.peakStep, peakStep);
  if (resume) controller.ResumeAfterRestart();
  Report(view_.player.redraw);
  // A shutdown after the handover suppresses the rate advisory.
  bool current = false;
  {
    const std::lock_guard lock(sessionMutex_);
    current = order.generation == generation_;
  }
  // A driver without a device reports no rate at all.
  if (current && rateHz != 0 && rateHz != kTargetRate) Report(view_.rateAdvisory);
  ended();
}

// Raising the generation first makes any creation under way discard its engine instead of
// publishing it.
void PlayerWindowLogic::ShutdownEngine() {
  PlayerSession* session = nullptr;
  std::unique_ptr<LevelWatch> watch;
  {
    const std::lock_guard lock(sessionMutex_);
    ++generation_;
    session = session_.get();
    watch = std::move(levelWatch_);
  }
  // If the controller's shutdown asks for it, the next engine resumes play.
  if (session != nullptr && session->Controller().Shutdown()) resumeAfterRestart_ = true;
  // The meter thread stops before the session shuts down, since it reads from that engine.
  StopWatching(watch);
  if (highPriority_.exchange(false)) RestoreProcessPriority();
  std::unique_lock driverLock(driverMutex_);
  if (session != nullptr) session->Shutdown();
  driverLock.unlock();
  // A creation under way ends its own engine; one that handed its engine over
  // may still be resuming a song on it.
  creationTimer_.Cancel();
  // The session is taken out under sessionMutex_ but destroyed under driverMutex_, so freeing it
  // never overlaps a driver call.
  std::unique_ptr<PlayerSession> closed;
  {
    const std::lock_guard lock(sessionMutex_);
    closed = std::move(session_);
  }
  driverLock.lock();
  closed.reset();
  driverLock.unlock();
  Report(view_.metersReset);
}

// Holding the driver lock keeps listing from overlapping engine creation or shutdown; an injected
// lister takes the place of the driver table.
std::vector<std::string> PlayerWindowLogic::DeviceNames(DriverType type) const {
  const std::lock_guard lock(driverMutex_);
  if (setup_.deviceNames) return setup_.deviceNames(type);
  return DriverFor(type).DeviceNames();
}

// Compares a snapshot of the settings with the edited ones, field by field, to build the save
// mask; for example, a changed Overlap alone is saved and passed to the running controller without
// restarting the engine. If nothing changed, nothing is saved.
void PlayerWindowLogic::ChangeSettings(const std::function<void(AppSettings&)>& edit) {
  const AppSettings noted = settings_;
  edit(settings_);
  // The window may have closed while the dialog ran.
  if (closed_) return;
  std::uint32_t mask = 0;
  if (settings_.DriverId != noted.DriverId) mask |= SettingsMask::kDevice;
  if (settings_.Overlap != noted.Overlap) mask |= SettingsMask::kOverlap;
  if (settings_.SkipDelay != noted.SkipDelay) mask |= SettingsMask::kSkipDelay;
  if (settings_.Devnum != noted.Devnum) mask |= SettingsMask::kDevnum;
  if (settings_.BufSize != noted.BufSize) mask |= SettingsMask::kBufSize;
  if (settings_.SndEffect != noted.SndEffect) mask |= SettingsMask::kSndEffect;
  if (settings_.StopEndTrack != noted.StopEndTrack) mask |= SettingsMask::kStopEndTrack;
  if (mask == 0) return;
  if (settings_.RegistryOk) {
    // The registry gets the volume only when it differs; the text file is rewritten whole, volume
    // included.
    if (Volume() != settings_.Volume) {
      settings_.Volume = Volume();
      mask |= SettingsMask::kVolume;
    }
    settings_.SaveToRegistry(mask);
  } else {
    settings_.Volume = Volume();
    settings_.SaveToText(DriverWord(settings_.DriverId));
  }
  {
    const std::lock_guard lock(sessionMutex_);
    playerSettings_ = ControllerSettings();
    if (session_) session_->Controller().SetSettings(playerSettings_);
  }
  // A new driver, device or block size needs a new engine: the old one is shut down and another is
  // ordered after a delay.
  if ((mask & (SettingsMask::kDevice | SettingsMask::kDevnum | SettingsMask::kBufSize)) != 0) {
    ShutdownEngine();
    CreateEngineAfter(kNewEngineDelayMs);
  }
}

// --- the window's actions ---------------------------------------------------

void PlayerWindowLogic::PlayPause() {
  // Each action does nothing while no engine exists.
  if (PlayerSession* session = Session()) session->Controller().PlayPause();
}

void PlayerWindowLogic::Stop() {
  if (PlayerSession* session = Session()) session->Controller().Stop();
}

void PlayerWindowLogic::Prev() {
  if (PlayerSession* session = Session()) session->Controller().Prev();
}

void PlayerWindowLogic::PrevDouble() {
  if (PlayerSession* session = Session()) session->Controller().PrevDouble();
}

void PlayerWindowLogic::Next() {
  if (PlayerSession* session = Session()) session->Controller().Next();
}

void PlayerWindowLogic::SeekTo(int block) {
  if (PlayerSession* session = Session()) session->Controller().SeekTo(block);
}

void PlayerWindowLogic::HoldPosition() {
  if (PlayerSession* session = Session()) session->Controller().HoldPosition();
}

// Without an engine, the selection goes straight into the list.
void PlayerWindowLogic::SelectionChanged(int index) {
  if (PlayerSession* session = Session()) {
    session->Controller().SelectionChanged(index);
    return;
  }
  list_.Select(index);
}

void PlayerWindowLogic::DeleteKey(int index) {
  if (PlayerSession* session = Session()) {
    session->Controller().DeleteKey(index);
    return;
  }
  // Without an engine, a change is reported only when something was removed.
  if (list_.Remove(index)) Report(view_.player.listChanged);
}

void PlayerWindowLogic::Shuffle() {
  if (PlayerSession* session = Session()) {
    session->Controller().Shuffle();
    return;
  }
  const int count = list_.Count();
  // Fewer than two items leave nothing to reorder.
  if (count < 2) return;
  list_.Reorder(ShuffleOrder(count, [] { return std::rand(); }));
  Report(view_.player.listChanged);
  Report(view_.player.selectionChanged, list_.Selection());
}

void PlayerWindowLogic::AddFiles(const std::string& directory, const std::vector<std::string>& names) {
  if (PlayerSession* session = Session()) {
    session->Controller().AddFiles(directory, names);
    return;
  }
  if (list_.AddChosenFiles(directory, names) > 0) Report(view_.player.listChanged);
}

// Text that is not empty and yields no path is ignored, and then even a replace leaves the list as
// it was; empty text with replace only clears it. A replace with a path clears, adds and selects
// the first item.
void PlayerWindowLogic::OpenFromText(bool append, const std::string& text) {
  if (PlayerSession* session = Session()) {
    session->Controller().OpenFromText(append, text);
    return;
  }
  const std::optional<std::string> path = PlayList::PathFromText(text);
  if (!text.empty() && !path) return;
  if (!append) {
    list_.Clear();
    Report(view_.player.listChanged);
  }
  if (!path) return;
  if (list_.AddPath(*path) > 0) Report(view_.player.listChanged);
  if (!append) {
    list_.Select(0);
    Report(view_.player.selectionChanged, list_.Selection());
  }
}

// A path that is not a directory is opened as text. A directory adds only its own regular files
// ending in .wav or .mp3 in any case, sorted by path and without descending into subdirectories;
// errors go into the error code and add nothing.
void PlayerWindowLogic::AddDropped(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    std::error_code failure;
    if (!std::filesystem::is_directory(path, failure)) {
      OpenFromText(true, path);
      continue;
    }
    std::vector<std::string> songs;
    for (const auto& entry : std::filesystem::directory_iterator(path, failure)) {
      std::string extension = entry.path().extension().string();
      std::transform(extension.begin(), extension.end(), extension.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      if ((extension == ".wav" || extension == ".mp3") && entry.is_regular_file(failure)) {
        songs.push_back(entry.path().string());
      }
    }
    std::sort(songs.begin(), songs.end());
    for (const std::string& song : songs) OpenFromText(true, song);
  }
}

// The clamped volume is kept for engines created later and applied now to the current session
// under the lock.
void PlayerWindowLogic::SetVolume(int volume) {
  volume = std::clamp(volume, 0, kMaxVolume);
  volume_ = volume;
  const std::lock_guard lock(sessionMutex_);
  if (session_) session_->SetVolume(volume);
}

void PlayerWindowLogic::RemoteMessage(const std::string& text) {
  const RemoteCommand command = ParseRemoteCommand(text);
  switch (command.action) {
    case RemoteAction::VolumeUp:
    case RemoteAction::VolumeDown: {
      // A step that would leave 0..kMaxVolume is ignored without a report; at kMaxVolume, for
      // example, VolumeUp does nothing.
      const int volume = Volume() + (command.action == RemoteAction::VolumeUp ? 1 : -1);
      if (volume < 0 || volume > kMaxVolume) return;
      SetVolume(volume);
      Report(view_.volumeChanged, volume);
      return;
    }
    case RemoteAction::PlayPause:
      PlayPause();
      return;
    case RemoteAction::Prev:
      Prev();
      return;
    case RemoteAction::Next:
      Next();
      return;
    case RemoteAction::Append:
      OpenFromText(true, command.path);
      return;
    case RemoteAction::Replace:
      OpenFromText(false, command.path);
      return;
    case RemoteAction::None:
      return;
  }
}

}  // namespace calyra
