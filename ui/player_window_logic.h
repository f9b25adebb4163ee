#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/play_list.h"
#include "engine/player_controller.h"
#include "platform/clock.h"
#include "platform/events.h"
#include "platform/one_shot_timer.h"
#include "player/player_session.h"
#include "settings/app_settings.h"

namespace calyra {

// What the main window shows, as PlayerWindowLogic reports it. Every member
// may be left empty. Each says which thread calls it; a callback made on
// another thread than the window's must hand its values over (a Qt window
// queues them) and return at once, without waiting for the window's thread.
struct WindowView {
  // Handed to the controller of every engine (see PlayerView): from the
  // window's thread inside an action, the controller's worker threads, and
  // the engine-creation thread. Without an engine the list actions report
  // listChanged and selectionChanged from the window's thread.
  PlayerView player;
  // The level thread: a packed level word for every LevelFold output
  // blocks, each half the loudest of those blocks' peaks.
  std::function<void(std::uint32_t levelWord)> levels;
  // The engine-creation thread, once the engine is open: the peak markers'
  // step for the blocks the level words stand for (LevelMeter::PeakStepForLatency).
  std::function<void(int step)> peakStep;
  // The window's thread, when the engine has been closed: the meters go dark
  // (LevelMeter::Reset).
  std::function<void()> metersReset;
  // The window's thread: a remote command moved the volume slider.
  std::function<void(int volume)> volumeChanged;
  // The engine-creation thread: a failure that leaves the window without an
  // engine, shown in a message box with a warning icon.
  std::function<void(const std::string& text, const std::string& caption)> failure;
  // The engine-creation thread: the driver runs at another rate than 44100 Hz.
  std::function<void()> rateAdvisory;
  // The engine-creation thread: an engine creation has ended, with or without
  // an engine.
  std::function<void()> engineCreationEnded;
};

// The devices of a driver type, in device-index order, as the Options dialog
// lists them. Called off the window's thread.
using DeviceLister = std::function<std::vector<std::string>(DriverType)>;

// How the window's engines are made: the program uses the defaults; tests
// choose the render device.
struct EngineSetup {
  // The engines' clock; null: the steady clock. It must outlive the logic.
  Clock* clock = nullptr;
  // The device of the chosen driver: by default the stored one. With a render
  // target, the driver's render device, at the stored block size unless the
  // choice names one.
  SessionDevice device{};
  // The devices the Options dialog offers; null: each driver's own
  // (OutputDriver::DeviceNames).
  DeviceLister deviceNames{};
};

// The main window without its widgets: the settings, the play list, the
// engine's life (made on a timer thread 100 ms after start and 600 ms after a
// change of driver, device or block size; closed on the window's thread), the
// level thread, the volume, the remote commands of a second instance, and the
// routing of the window's actions to the engine's PlayerController, or to the
// play list alone while there is no engine.
//
// Threads: every member belongs to the window's thread except the queries
// marked otherwise. The engine-creation thread (a OneShotTimer) makes a
// PlayerSession and, once it has opened, hands it to the window's thread under
// sessionMutex_; from then on the window's thread owns it, and ShutdownEngine
// waits for a creation still running before it deletes an engine. The level
// thread waits on the driver's level event and reports each level word.
class PlayerWindowLogic {
 public:
  // Delays of the engine creation: at start, and after a settings change
  // that needs a new engine.
  static constexpr std::uint32_t kFirstEngineDelayMs = 100;
  static constexpr std::uint32_t kNewEngineDelayMs = 600;
  // The meters show about this many frames per update, some 20 updates a
  // second: each repaint of the window costs the same whatever it shows, and
  // more often is hardly seen.
  static constexpr int kMeterFrames = 2205;

  // How many output blocks of blockFrames one level word stands for: the
  // nearest whole number to kMeterFrames / blockFrames, at least 1.
  static int LevelFold(int blockFrames);

  // Loads the settings as the program does at start (key store, else the text
  // files of startDirectory, then saved).
  PlayerWindowLogic(std::string startDirectory, WindowView view, EngineSetup setup = {});
  // Close, when it has not been called.
  ~PlayerWindowLogic();
  PlayerWindowLogic(const PlayerWindowLogic&) = delete;
  PlayerWindowLogic& operator=(const PlayerWindowLogic&) = delete;

  // The end of the window's initialisation: each path (made absolute by the
  // caller) is opened in append mode, as a command line's file is; when the
  // list then holds items, the first engine plays the selected one; then the
  // engine is made kFirstEngineDelayMs later. Once.
  void Start(const std::vector<std::string>& paths);
  // The window is going: saves a volume that differs from the stored one and
  // closes the engine. Later calls do nothing.
  void Close();

  // Closes the engine, if there is one (a song that was playing plays again
  // on the next engine), and waits for an engine creation under way.
  void ShutdownEngine();
  // Makes an engine for the stored driver delayMs from now, on a timer thread.
  void CreateEngineAfter(std::uint32_t delayMs);
  // Any thread: engine creations that have ended, with or without an engine.
  int EngineCreations() const { return engineCreations_.load(std::memory_order_acquire); }
  // The engine, or null. The pointer stays valid until the window's thread
  // calls ShutdownEngine or Close.
  PlayerSession* Session() const;

  // The Options dialog's way in: `edit` changes the settings; what changed is
  // saved (with the volume) and takes effect, also on an engine still being
  // made, and a change of driver, device or block size makes a new engine
  // kNewEngineDelayMs later.
  void ChangeSettings(const std::function<void(AppSettings&)>& edit);
  // Any thread: the devices of a driver type (EngineSetup::deviceNames, else
  // the driver's own list). Waits while an engine opens or closes its driver,
  // which must not list its devices meanwhile.
  std::vector<std::string> DeviceNames(DriverType type) const;
  const AppSettings& Settings() const { return settings_; }

  // The transport buttons and the position slider (see PlayerController);
  // without an engine they do nothing.
  void PlayPause();
  void Stop();
  void Prev();
  void PrevDouble();
  void Next();
  void SeekTo(int block);
  void HoldPosition();

  // The play list's actions (see PlayerController); without an engine they
  // change the list alone.
  void SelectionChanged(int index);
  void DeleteKey(int index);
  void Shuffle();
  // Browse does nothing when the directory table is full.
  bool CanBrowse() const { return !list_.DirectoryTableFull(); }
  void AddFiles(const std::string& directory, const std::vector<std::string>& names);
  void OpenFromText(bool append, const std::string& text);
  // Files dropped onto the window (absolute paths): each is appended as a
  // command line's file is; a folder appends its ".wav" and ".mp3" files (not
  // those of its sub-folders) in name order. A playing song plays on.
  void AddDropped(const std::vector<std::string>& paths);
  const PlayList& List() const { return list_; }

  // The volume slider's position, 0..kMaxVolume: the engine's attenuation is
  // kMaxVolume less it.
  void SetVolume(int volume);
  int Volume() const { return volume_.load(std::memory_order_acquire); }

  // A second instance's command line (see ParseRemoteCommand).
  void RemoteMessage(const std::string& text);

 private:
  // What an engine creation needs, copied on the window's thread.
  struct EngineOrder {
    DriverType driver;
    SessionSettings settings;
    SessionDevice device;
    std::uint64_t generation;
  };

  // The level thread of one engine.
  struct LevelWatch {
    AutoResetEvent quit;
    std::thread thread;
  };

  PlayerSettings ControllerSettings() const;
  void CreateEngine(const EngineOrder& order);
  PlayerView SessionView();
  // Null when the engine has no level event; throws std::system_error when
  // the thread cannot be made.
  std::unique_ptr<LevelWatch> WatchLevels(PlayerEngine& engine);
  static void StopWatching(std::unique_ptr<LevelWatch>& watch);
  void SaveVolume();

  const std::string startDirectory_;
  const WindowView view_;
  const EngineSetup setup_;
  SteadyClock steadyClock_;
  Clock& clock_;
  AppSettings settings_;
  PlayList list_;
  std::atomic<int> volume_;

  // Held while a driver is configured, opened or closed (an engine starts or
  // goes), and while DeviceNames lists a driver's devices. Never taken with
  // sessionMutex_ held.
  mutable std::mutex driverMutex_;
  // Guards session_, levelWatch_, generation_ and playerSettings_ between the
  // window's thread and the engine-creation thread.
  mutable std::mutex sessionMutex_;
  std::unique_ptr<PlayerSession> session_;
  std::unique_ptr<LevelWatch> levelWatch_;
  // What the controller of the next engine plays by: a change made while an
  // engine is being made reaches it at the hand-over.
  PlayerSettings playerSettings_;
  // Counts ShutdownEngine calls: a creation that began before the last one
  // does not hand its engine over.
  std::uint64_t generation_ = 0;

  OneShotTimer creationTimer_;
  std::atomic<int> engineCreations_{0};
  // Play the selection on the next engine (a song was playing on the last
  // one, or the command line filled the list).
  std::atomic<bool> resumeAfterRestart_{false};
  // The process runs at high priority since a Play.
  std::atomic<bool> highPriority_{false};
  bool started_ = false;
  bool closed_ = false;
};

}  // namespace calyra
