// The engine's crossfade and skip operations: their codes in every slot state,
// and where PrepareCrossfade puts the hand-over for a given overlap.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/player_engine.h"
#include "tests/engine/engine_fixtures.h"
#include "tests/engine/test_driver.h"

namespace calyra {
namespace {

using engine_test::MakeBlocksSong;
using engine_test::MakeSong;
using engine_test::Song;
using engine_test::TestDriver;

class CrossfadeTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(engine_.Init(nullptr, dir_.File(""), false), 0); }
  void TearDown() override { engine_test::ShutDownEngine(engine_, clock_); }

  std::int32_t LoadOk(std::int32_t slot, const Song& song) {
    const std::int32_t loaded = engine_.Load(slot, song.path);
    EXPECT_GE(loaded, 0) << song.path;
    return loaded;
  }
  SlotState StateOf(std::int32_t slot) const { return static_cast<SlotState>(engine_.GetState(slot)); }

  VirtualClock clock_;
  TestDriver driver_{clock_};
  test::TempDir dir_;
  PlayerEngine engine_{driver_, clock_};
};

// 0 Playing, 1 Ready, 2 Ending, 3 Free, 4 Paused (stopped), 5 NextStarted with
// 6 its Ready successor, 7 Ready.
TEST_F(CrossfadeTest, PrepareCrossfadeAndSkipWithFadeAnswerWithTheCodesOfTheirSlots) {
  const Song longSong = MakeBlocksSong(dir_, "long.wav", 60, 2, 1);
  const Song ending = MakeBlocksSong(dir_, "ending.wav", 18, 2, 2);
  const Song handing = MakeBlocksSong(dir_, "handing.wav", 20, 2, 3);
  ASSERT_EQ(LoadOk(0, longSong), 0);
  ASSERT_EQ(LoadOk(1, longSong), 1);
  ASSERT_EQ(LoadOk(2, ending), 2);
  ASSERT_EQ(LoadOk(4, longSong), 4);
  ASSERT_EQ(LoadOk(5, handing), 5);
  ASSERT_EQ(LoadOk(6, handing), 6);
  ASSERT_EQ(LoadOk(7, longSong), 7);
  // 2089 ms each: a quarter is 522 ms, four blocks before the end.
  ASSERT_EQ(engine_.PrepareCrossfade(5, 6, 4000), 15);
  for (const std::int32_t slot : {0, 2, 4, 5}) ASSERT_EQ(engine_.PlaySlot(slot), 0);
  driver_.RenderBlocks(4);
  ASSERT_EQ(engine_.Pause(4), 0);
  driver_.RenderBlocks(12);
  const std::vector<SlotState> states = {SlotState::Playing, SlotState::Ready,       SlotState::Ending,
                                         SlotState::Free,    SlotState::Paused,      SlotState::NextStarted,
                                         SlotState::Ready,   SlotState::Ready};
  for (std::int32_t slot = 0; slot < kSlotCount; ++slot) ASSERT_EQ(StateOf(slot), states[slot]) << slot;

  struct Case {
    const char* call;
    std::function<std::int32_t()> run;
    std::int32_t expected;
  };
  const auto prepare = [&](std::int32_t slot, std::int32_t next) {
    return [&engine = engine_, slot, next] { return engine.PrepareCrossfade(slot, next, 4000); };
  };
  const auto skip = [&](std::int32_t slot) { return [&engine = engine_, slot] { return engine.SkipWithFade(slot, 1000); }; };
  const Case cases[] = {
      {"PrepareCrossfade(8, Ready)", prepare(8, 1), kErrorNotLoaded},
      {"PrepareCrossfade(-1, Ready)", prepare(-1, 1), kErrorNotLoaded},
      {"PrepareCrossfade(Playing, 8)", prepare(0, 8), kErrorNotLoaded},
      {"PrepareCrossfade(Playing, -1)", prepare(0, -1), kErrorNotLoaded},
      {"PrepareCrossfade(Free, Ready)", prepare(3, 1), kErrorNotLoaded},
      {"PrepareCrossfade(Playing, Free)", prepare(0, 3), kErrorNotLoaded},
      {"PrepareCrossfade(Ready, itself)", prepare(1, 1), kErrorNotLoaded},
      {"PrepareCrossfade(Ending, Ready)", prepare(2, 1), kErrorNotLoaded},
      {"PrepareCrossfade(Playing, Playing)", prepare(0, 0), kErrorNotLoaded},
      {"PrepareCrossfade(Playing, Paused)", prepare(0, 4), kErrorWrongState},
      {"PrepareCrossfade(Playing, Ending)", prepare(0, 2), kErrorWrongState},
      {"PrepareCrossfade(NextStarted, Ready)", prepare(5, 7), kErrorWrongState},
      {"SkipWithFade(8)", skip(8), kErrorNotLoaded},
      {"SkipWithFade(-1)", skip(-1), kErrorNotLoaded},
      {"SkipWithFade Free", skip(3), kErrorNotLoaded},
      {"SkipWithFade Ready", skip(1), kErrorWrongState},
      {"SkipWithFade Paused", skip(4), kErrorWrongState},
      {"SkipWithFade Ending", skip(2), kErrorWrongState},
      {"SkipWithFade NextStarted", skip(5), kErrorWrongState},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.run(), c.expected) << c.call;
    for (std::int32_t slot = 0; slot < kSlotCount; ++slot) {
      ASSERT_EQ(StateOf(slot), states[slot]) << c.call << ", slot " << slot;
    }
  }

  // Ready and Paused songs may be given a successor; the last call wins.
  EXPECT_EQ(engine_.PrepareCrossfade(1, 7, 4000), 59 - 14);
  EXPECT_EQ(engine_.PrepareCrossfade(4, 7, 4000), 59 - 14);
  EXPECT_EQ(engine_.PrepareCrossfade(0, 1, 0), 58);
  EXPECT_EQ(engine_.PrepareCrossfade(0, 7, 4000), 59 - 14);
  EXPECT_EQ(engine_.SkipWithFade(0, 1000), 0);
  EXPECT_EQ(StateOf(0), SlotState::Ending);
  EXPECT_EQ(engine_.SkipWithFade(0, 1000), kErrorWrongState) << "skipped once";
  EXPECT_EQ(engine_.PrepareCrossfade(0, 1, 4000), kErrorNotLoaded) << "an Ending song takes no successor";
}

// Songs for the overlap table, made once: reading a minute and more of audio
// per test would only repeat the same work.
class OverlapTable : public CrossfadeTest {
 protected:
  static void SetUpTestSuite() {
    songs_ = new test::TempDir;
    eightSeconds_ = MakeSong(*songs_, "8s.wav", 8 * kTargetRate, 2, 21);
    minute_ = MakeSong(*songs_, "60s.wav", 60 * kTargetRate, 1, 22);
    hundredSeconds_ = MakeSong(*songs_, "100s.wav", 100 * kTargetRate, 1, 23);
    fourSeconds_ = MakeSong(*songs_, "4000ms.wav", 4 * kTargetRate, 2, 24);
  }
  static void TearDownTestSuite() {
    delete songs_;
    songs_ = nullptr;
  }
  static inline test::TempDir* songs_ = nullptr;
  static inline Song eightSeconds_;
  static inline Song minute_;
  static inline Song hundredSeconds_;
  static inline Song fourSeconds_;
};

// The return value is the block before the hand-over block, endBlock - f - 1:
// f blocks of min(overlap clamped to 200..20000, the shorter song / 4).
TEST_F(OverlapTable, TheHandOverComesAQuarterOfTheShorterSongOrTheClampedOverlapBeforeTheEnd) {
  struct Case {
    const Song* current;
    const Song* next;
    std::int32_t overlapMs;
    std::int32_t expected;
  };
  // 8 s: 77 blocks; 60 s: 575 blocks; 100 s: 958 blocks; 4 s: 39 blocks.
  const Case cases[] = {
      {&eightSeconds_, &minute_, -100, 75},       // no overlap: the last block
      {&eightSeconds_, &minute_, 0, 75},          //
      {&eightSeconds_, &minute_, 1, 75},          // 200 ms: one block
      {&eightSeconds_, &minute_, 150, 75},        //
      {&eightSeconds_, &minute_, 199, 75},        //
      {&eightSeconds_, &minute_, 210, 74},        // two blocks
      {&eightSeconds_, &minute_, 5000, 57},       // 2000 ms: 19 blocks
      {&minute_, &eightSeconds_, 5000, 555},      // the shorter song counts either way
      {&minute_, &minute_, 5000, 527},            // 5000 ms: 47 blocks
      {&hundredSeconds_, &hundredSeconds_, 19000, 776},  // 181 blocks
      {&hundredSeconds_, &hundredSeconds_, 20000, 766},  // 191 blocks
      {&hundredSeconds_, &hundredSeconds_, 30000, 766},  // treated as 20000
      {&fourSeconds_, &minute_, 5000, 29},        // 1000 ms: 9 blocks
      {&fourSeconds_, &fourSeconds_, 4000, 29},   //
  };
  for (const Case& c : cases) {
    const std::int32_t current = LoadOk(-1, *c.current);
    const std::int32_t next = LoadOk(-1, *c.next);
    EXPECT_EQ(engine_.PrepareCrossfade(current, next, c.overlapMs), c.expected)
        << c.current->path << " into " << c.next->path << " with " << c.overlapMs << " ms";
    ASSERT_EQ(engine_.StopSlot(current, true), 0);
    EXPECT_EQ(StateOf(next), SlotState::Free) << "stopped as the successor";
  }
}

}  // namespace
}  // namespace calyra
