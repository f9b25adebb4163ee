// The song operations from several threads at once, as the window's threads
// make them, against a device that keeps playing: nothing may deadlock, race
// (run under ThreadSanitizer) or answer outside the operations' codes.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/player_engine.h"
#include "tests/engine/engine_fixtures.h"
#include "tests/engine/test_driver.h"

namespace calyra {
namespace {

using engine_test::Song;
using engine_test::TestDriver;

constexpr auto kRunTime = std::chrono::seconds(2);
constexpr int kCallers = 3;

bool IsKnownCode(std::int32_t result) {
  static const std::set<std::int32_t> codes = {
      kErrorSlotNotFree, kErrorRestartFailed, kErrorFileNotOpened, kErrorRewindFailed, kErrorNoPath,
      kErrorWrongState,  kErrorNotLoaded,     kErrorRefused,       kErrorNotPaused,    kErrorNegativeSeek,
      kErrorNoSlot,      kErrorEnding,        kErrorUnreadable};
  return result >= 0 || codes.contains(result);
}

TEST(PlayerEngineStress, SongOperationsFromSeveralThreadsNeitherDeadlockNorRace) {
  VirtualClock clock;
  TestDriver driver(clock);
  test::TempDir dir;
  std::vector<Song> songs;
  for (int blocks : {3, 6, 12, 25}) {
    songs.push_back(engine_test::MakeBlocksSong(dir, std::to_string(blocks) + ".wav", blocks, blocks % 2 == 0 ? 2 : 1,
                                                static_cast<std::uint32_t>(blocks)));
  }
  PlayerEngine engine(driver, clock);
  ASSERT_EQ(engine.Init(nullptr, dir.File(""), true), 0);

  // The device plays on and the clock with it. Now and then the engine thread
  // is held up: the clock jumps (late services, the ring restarted), or the
  // device runs up to two blocks ahead before the engine thread reacts.
  std::atomic<bool> devicePlays{true};
  std::thread device([&] {
    std::mt19937 random(99);
    for (int round = 1; devicePlays; ++round) {
      driver.RenderOutputBlock();
      if (round % 97 == 0) {
        clock.AdvanceMs(std::uniform_int_distribution<std::uint32_t>(100, 500)(random));
      } else if (round % 61 == 0) {
        driver.waitForTrackedThreads = false;
        driver.RenderBlocks(2);
        driver.waitForTrackedThreads = true;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  });

  std::atomic<bool> callersRun{true};
  std::atomic<int> operations{0};
  std::atomic<int> unknownResults{0};
  const auto check = [&](std::int32_t result) {
    ++operations;
    if (!IsKnownCode(result)) ++unknownResults;
  };

  // What the window's next-song, end-of-song and position threads do.
  std::thread listener([&] {
    AutoResetEvent* events[] = {&engine.NextEvent(), &engine.EndEvent(), &engine.PositionEvent()};
    while (callersRun) {
      switch (WaitForAny(events, std::chrono::milliseconds(5))) {
        case 0:
          check(engine.PlaySlot(engine.GetHandOverSlot()));
          break;
        case 1:
          check(engine.GetState(engine.GetEndedSlot()));
          break;
        case 2:
          check(engine.GetPositionBlock());
          break;
        default:
          break;
      }
    }
  });

  std::vector<std::thread> callers;
  for (int caller = 0; caller < kCallers; ++caller) {
    callers.emplace_back([&, caller] {
      std::mt19937 random(static_cast<std::uint32_t>(caller + 1));
      const auto pick = [&](int below) { return std::uniform_int_distribution<int>(0, below - 1)(random); };
      const auto deadline = std::chrono::steady_clock::now() + kRunTime;
      while (std::chrono::steady_clock::now() < deadline) {
        const int slot = pick(kSlotCount + 2) - 1;  // -1 .. 8
        switch (pick(15)) {
          case 0:
          case 1:
            check(engine.Load(slot, songs[static_cast<std::size_t>(pick(4))].path));
            break;
          case 2:
          case 3:
            check(engine.PlaySlot(slot));
            break;
          case 4:
            check(engine.Pause(slot));
            break;
          case 5:
            check(engine.Resume(slot));
            break;
          case 6:
            check(engine.StopAndRewind(slot));
            break;
          case 7:
            check(engine.Restart(slot));
            break;
          case 8:
            check(engine.Seek(slot, pick(30)));
            break;
          case 9:
            check(engine.StopSlot(slot, pick(2) == 0));
            break;
          case 10:
            check(engine.CancelNext(slot));
            break;
          case 11:
            check(engine.PrepareCrossfade(slot, pick(kSlotCount + 2) - 1, pick(6000)));
            break;
          case 12:
            check(engine.SkipWithFade(slot, pick(500)));
            break;
          case 13:
            check(engine.GetState(slot));
            check(engine.CheckSlot(slot));
            check(engine.GetEndBlock(slot));
            check(engine.GetPosition(slot));
            break;
          default:
            engine.GenerateSineWav(pick(4), 440.0f, 0.1f, 12);
            check(static_cast<std::int32_t>(engine.GetVUMeterLevels() & 0xFFFF));
            break;
        }
        // Songs get to play for a while between the calls.
        std::this_thread::sleep_for(std::chrono::microseconds(pick(1000)));
      }
    });
  }
  for (auto& caller : callers) caller.join();
  callersRun = false;
  listener.join();

  // The device keeps the virtual clock running through Shutdown's wait.
  engine.Shutdown();
  devicePlays = false;
  device.join();

  EXPECT_GT(operations.load(), 0);
  EXPECT_EQ(unknownResults.load(), 0);
  EXPECT_EQ(driver.LiveBuffers(), 0u);
  for (int slot = 0; slot < kSlotCount; ++slot) EXPECT_EQ(engine.GetState(slot), 0) << slot;
}

}  // namespace
}  // namespace calyra
