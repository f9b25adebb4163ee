/*
 * ViewRecord gives the controller a PlayerView whose callbacks append values or increment counters
 * under one mutex. This lets callbacks from other threads and reads from the test interleave.
 * ControllerTest builds the clock, driver, temporary directory, engine, list and record in
 * declaration order, then SetUp initializes the engine and starts a controller on all of them.
 * TearDown shuts down the controller before the engine.
 */
#pragma once

// A PlayerController on the test driver and a virtual clock, with a view that
// records what the window would show.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/play_list.h"
#include "engine/player_controller.h"
#include "engine/player_engine.h"
#include "tests/engine/engine_fixtures.h"
#include "tests/engine/test_driver.h"

namespace calyra::engine_test {

// What the controller reported, callback by callback.
class ViewRecord {
 public:
  // Each callback captures `this`, so the ViewRecord must outlive the holder of the view. In
  // ControllerTest, record_ is declared before controller_ and is therefore destroyed after it.
  PlayerView View() {
    PlayerView view;
    view.lookChanged = [this](PlayLook look) { Add(looks_, look); };
    view.redraw = [this] { Count(redraws_); };
    view.focusPlayButton = [this] { Count(focus_); };
    view.selectionChanged = [this](int index) { Add(selections_, index); };
    view.listChanged = [this] { Count(listChanges_); };
    view.positionRange = [this](int maxBlock) { Add(ranges_, maxBlock); };
    view.positionChanged = [this](int block) { Add(positions_, block); };
    view.stopped = [this] { Count(stopped_); };
    view.firstPlay = [this] { Count(firstPlays_); };
    return view;
  }

  int Stopped() const { return Get(stopped_); }
  int FirstPlays() const { return Get(firstPlays_); }
  int ListChanges() const { return Get(listChanges_); }
  std::vector<PlayLook> Looks() const { return Get(looks_); }
  std::vector<int> Selections() const { return Get(selections_); }
  std::vector<int> Ranges() const { return Get(ranges_); }
  std::vector<int> Positions() const { return Get(positions_); }

 private:
  template <typename T>
  void Add(std::vector<T>& values, T value) {
    const std::lock_guard lock(mutex_);
    values.push_back(value);
  }
  void Count(int& counter) {
    const std::lock_guard lock(mutex_);
    ++counter;
  }
  template <typename T>
  T Get(const T& value) const {
    const std::lock_guard lock(mutex_);
    return value;
  }

  mutable std::mutex mutex_;
  std::vector<PlayLook> looks_;
  std::vector<int> selections_;
  std::vector<int> ranges_;
  std::vector<int> positions_;
  int redraws_ = 0;
  int focus_ = 0;
  int listChanges_ = 0;
  int stopped_ = 0;
  int firstPlays_ = 0;
};

// AddFiles takes a directory and file names, so each song path is split in two.
inline std::string DirectoryOf(const std::string& path) { return std::filesystem::path(path).parent_path().string(); }
inline std::string NameOf(const std::string& path) { return std::filesystem::path(path).filename().string(); }

class ControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The engine must be initialized before the controller is built on it.
    ASSERT_EQ(engine_.Init(nullptr, dir_.File(""), false), 0);
    controller_ = std::make_unique<PlayerController>(engine_, list_, clock_, PlayerSettings{}, record_.View());
    ASSERT_TRUE(controller_->Start());
  }
  void TearDown() override {
    // The controller is shut down before the engine it refers to.
    controller_->Shutdown();
    ShutDownEngine(engine_, clock_);
  }

  // Adds the songs' files, as the Browse button does, one file at a time.
  void AddSongs(const std::vector<const Song*>& songs) {
    for (const Song* song : songs) controller_->AddFiles(DirectoryOf(song->path), {NameOf(song->path)});
  }
  void Use(int overlapMs, int skipDelayMs, bool stopEndTrack = false) {
    controller_->SetSettings({.overlapMs = overlapMs, .skipDelayMs = skipDelayMs, .stopEndTrack = stopEndTrack});
  }
  void PlayBlocks(int blocks) { driver_.RenderBlocks(blocks); }
  SlotState StateOf(int slot) const { return static_cast<SlotState>(engine_.GetState(slot)); }
  // The slot's song as list index, -1 when the slot holds none.
  int SongIn(int slot) const { return engine_.CheckSlot(slot) == 0 ? controller_->SlotSong(slot) : -1; }
  // Gives -1 when there is no current slot. Otherwise it gives the current slot's list index,
  // which SongIn also sets to -1 for an empty slot.
  int CurrentItem() const { return controller_->Current() < 0 ? -1 : SongIn(controller_->Current()); }

  VirtualClock clock_;
  // Members are built in declaration order, so clock_ exists before driver_ and engine_ take it.
  TestDriver driver_{clock_};
  test::TempDir dir_;
  PlayerEngine engine_{driver_, clock_};
  PlayList list_;
  ViewRecord record_;
  std::unique_ptr<PlayerController> controller_;
};

// `played` minus `other`, sample by sample (two songs summed without saturation).
inline std::vector<std::int16_t> Minus(const std::vector<std::int16_t>& played, const std::vector<std::int16_t>& other) {
  std::vector<std::int16_t> rest(played.size());
  for (std::size_t i = 0; i < played.size(); ++i) {
    // Samples past the end of `other` are kept as they are. Example: played {5, 7, 9} minus other
    // {2} gives {3, 7, 9}.
    rest[i] = static_cast<std::int16_t>(played[i] - (i < other.size() ? other[i] : 0));
  }
  return rest;
}

}  // namespace calyra::engine_test
