// The controller as the window uses it: a "window" thread pressing buttons
// and editing the list at random, the controller's worker threads answering
// the engine, a device thread playing on and a thread reading what the window
// shows, all at once. Nothing may deadlock or race (run under
// ThreadSanitizer), and the controller must end in a consistent state.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/player_controller.h"
#include "tests/engine/controller_fixture.h"

namespace calyra {
namespace {

using engine_test::DirectoryOf;
using engine_test::NameOf;
using engine_test::Song;
using engine_test::TestDriver;

constexpr auto kRunTime = std::chrono::seconds(2);

TEST(PlayerControllerStress, WindowActionsWorkerThreadsAndThePlayingDeviceNeitherDeadlockNorRace) {
  VirtualClock clock;
  TestDriver driver(clock);
  test::TempDir dir;
  std::vector<std::string> names;
  for (int blocks : {3, 5, 9, 14, 26}) {
    const Song song = engine_test::MakeBlocksSong(dir, "s" + std::to_string(blocks) + ".wav", blocks,
                                                  blocks % 2 == 0 ? 2 : 1, static_cast<std::uint32_t>(blocks));
    names.push_back(NameOf(song.path));
  }
  names.push_back("missing.wav");
  const std::string directory = DirectoryOf(dir.File("x"));

  PlayerEngine engine(driver, clock);
  ASSERT_EQ(engine.Init(nullptr, dir.File(""), false), 0);
  PlayList list;
  engine_test::ViewRecord record;
  PlayerController controller(engine, list, clock, PlayerSettings{.overlapMs = 300, .skipDelayMs = 200},
                              record.View());
  ASSERT_TRUE(controller.Start());
  controller.AddFiles(directory, names);

  // The device plays on, now and then ahead of the engine's threads.
  std::atomic<bool> devicePlays{true};
  std::thread device([&] {
    for (int round = 1; devicePlays; ++round) {
      driver.RenderOutputBlock();
      if (round % 53 == 0) {
        driver.waitForTrackedThreads = false;
        driver.RenderBlocks(1);
        driver.waitForTrackedThreads = true;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(30));
    }
  });

  // What a window's paint code reads meanwhile.
  std::atomic<bool> windowOpen{true};
  std::atomic<int> paints{0};
  std::atomic<int> badReads{0};
  std::thread painter([&] {
    while (windowOpen) {
      const int current = controller.Current();
      const int selection = list.Selection();
      const auto items = list.Items();
      if (current < -1 || current >= kSlotCount || selection < -1 || controller.SlotSong(current) < 0 ||
          controller.Position() < 0 || controller.PositionRange() < 0) {
        ++badReads;
      }
      for (const PlayListItem& item : items) {
        if (!list.Directory(item.directory)) ++badReads;
      }
      ++paints;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });

  std::atomic<int> actions{0};
  std::thread window([&] {
    std::mt19937 random(7);
    std::srand(11);
    const auto pick = [&](int below) { return std::uniform_int_distribution<int>(0, below - 1)(random); };
    const auto deadline = std::chrono::steady_clock::now() + kRunTime;
    while (std::chrono::steady_clock::now() < deadline) {
      switch (pick(15)) {
        case 0:
        case 1:
        case 2:
          controller.PlayPause();
          break;
        case 3:
          controller.Stop();
          break;
        case 4:
          controller.Prev();
          if (pick(2) == 0) controller.PrevDouble();
          break;
        case 5:
        case 6:
          controller.Next();
          break;
        case 7:
          controller.SelectionChanged(pick(list.Count() + 1) - 1);
          break;
        case 8:
          controller.DeleteKey(pick(list.Count() + 1));
          break;
        case 9:
          if (list.Count() < 12) controller.AddFiles(directory, {names[static_cast<std::size_t>(pick(6))]});
          break;
        case 10:
          controller.Shuffle();
          break;
        case 11:
          controller.SeekTo(pick(30));
          if (pick(3) == 0) controller.HoldPosition();
          break;
        case 12:
          controller.SetSettings({.overlapMs = pick(3000), .skipDelayMs = pick(500), .stopEndTrack = pick(4) == 0});
          break;
        case 13:
          controller.OpenFromText(pick(2) == 0, pick(2) == 0 ? dir.File(names[0]) : "/P");
          break;
        default:
          break;
      }
      ++actions;
      // Songs get to play for a while between the clicks.
      std::this_thread::sleep_for(std::chrono::microseconds(pick(2000)));
    }
  });
  window.join();
  windowOpen = false;
  painter.join();

  controller.Shutdown();
  // The device keeps the virtual clock running through the engine's wait.
  engine.Shutdown();
  devicePlays = false;
  device.join();

  EXPECT_GT(actions.load(), 50);
  EXPECT_GT(paints.load(), 0);
  EXPECT_EQ(badReads.load(), 0);
  EXPECT_EQ(controller.Current(), -1);
  EXPECT_EQ(controller.Look(), PlayLook::Play);
  EXPECT_EQ(driver.LiveBuffers(), 0u);
  for (int slot = 0; slot < kSlotCount; ++slot) EXPECT_EQ(engine.GetState(slot), 0) << slot;
  EXPECT_GT(record.Looks().size(), 0u);
}

}  // namespace
}  // namespace calyra
