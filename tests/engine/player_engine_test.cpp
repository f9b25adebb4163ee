// The engine end to end on the test driver with the virtual clock: songs from
// file to mixed output through the service thread, the slot operations and
// their codes, successors, start-up and shut-down.

#include "engine/player_engine.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/engine/engine_fixtures.h"
#include "tests/engine/test_driver.h"

namespace calyra {
namespace {

using engine_test::AllSilent;
using engine_test::IsMapped;
using engine_test::MakeBlocksSong;
using engine_test::OutputBlocks;
using engine_test::SameSamples;
using engine_test::Song;
using engine_test::TestDriver;

// A zero timeout makes each Wait a poll. The tests only ask whether an event was raised during the
// blocks already rendered, and never block on it.
constexpr std::chrono::milliseconds kNoWait{0};

// GetState answers an int32, so the case table below converts each expected enum with this to
// compare like with like.
constexpr std::int32_t State(SlotState state) { return static_cast<std::int32_t>(state); }

// Counts the entries in the Linux /proc/self/fd listing. The iterator holds one descriptor of its
// own while it walks, but it does so on every call, so two counts still match when nothing else
// was opened or left open in between.
std::size_t OpenDescriptors() {
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator()));
}

// Members are built in declaration order and destroyed in reverse. The clock comes before the
// driver that takes it, and the engine comes last because it takes both, so the engine is gone
// before the driver and clock it refers to. Each test gets its own temporary directory for songs.
class PlayerEngineTest : public ::testing::Test {
 protected:
  // Passes the temporary directory itself (File with an empty name) and false. The life tests
  // below show that true makes Init generate a start-up sweep; with false the tone count in the
  // last test starts at zero.
  void SetUp() override { ASSERT_EQ(engine_.Init(nullptr, dir_.File(""), false), 0); }
  // Shuts down through the shared helper, which is also handed the virtual clock, so the engine is
  // shut down before any member is destroyed.
  void TearDown() override { engine_test::ShutDownEngine(engine_, clock_); }

  // Loads into the given slot (or any) and asserts success.
  std::int32_t LoadOk(std::int32_t slot, const Song& song) {
    // Slot -1 lets the engine pick a slot. The result is the slot used or a negative error code,
    // and the EXPECT reports the path with it.
    const std::int32_t loaded = engine_.Load(slot, song.path);
    EXPECT_GE(loaded, 0) << song.path;
    return loaded;
  }
  // If the load fails, its negative code is passed on to PlaySlot, so a failed load also fails the
  // play expectation instead of going unnoticed.
  std::int32_t Play(std::int32_t slot, const Song& song) {
    const std::int32_t loaded = LoadOk(slot, song);
    EXPECT_EQ(engine_.PlaySlot(loaded), 0);
    return loaded;
  }
  // Song blocks of output; the service thread has reacted to each.
  void PlayBlocks(int blocks) { driver_.RenderBlocks(blocks); }
  // Only used with slots 0 to kSlotCount - 1; for other slots GetState answers an error code, not
  // a state.
  SlotState StateOf(std::int32_t slot) const { return static_cast<SlotState>(engine_.GetState(slot)); }

  VirtualClock clock_;
  TestDriver driver_{clock_};
  test::TempDir dir_;
  PlayerEngine engine_{driver_, clock_};
};

// Ending covers the last four blocks: with ten blocks the state turns at block 6. That is the same
// 10 - 4 that a seek past the end clamps to in a later test.
TEST_F(PlayerEngineTest, PlaysASongFromFileToTheOutputAndReportsPositionsAndItsEnd) {
  const Song song = MakeBlocksSong(dir_, "ten.wav", 10);
  const std::int32_t slot = Play(-1, song);
  EXPECT_EQ(slot, 0);
  EXPECT_EQ(StateOf(slot), SlotState::Playing);
  // GetEndBlock answers the song's length in blocks.
  EXPECT_EQ(engine_.GetEndBlock(slot), 10);
  for (int block = 1; block <= 9; ++block) {
    PlayBlocks(1);
    EXPECT_TRUE(engine_.PositionEvent().Wait(kNoWait)) << block;
    // After n rendered blocks the position event reports block n, while GetPosition already
    // answers n + 1 for the slot.
    EXPECT_EQ(engine_.GetPositionBlock(), block);
    EXPECT_EQ(engine_.GetPosition(slot), block + 1);
    EXPECT_EQ(StateOf(slot), block >= 6 ? SlotState::Ending : SlotState::Playing) << block;
    EXPECT_FALSE(engine_.EndEvent().Wait(kNoWait));
  }
  // The tenth rendered block ends the song. The slot is freed at once and its buffer released, and
  // of the three events only the end event is raised, naming slot 0.
  PlayBlocks(1);
  EXPECT_EQ(StateOf(slot), SlotState::Free);
  EXPECT_EQ(engine_.CheckSlot(slot), kErrorNotLoaded);
  EXPECT_FALSE(engine_.PositionEvent().Wait(kNoWait));
  EXPECT_FALSE(engine_.NextEvent().Wait(kNoWait));
  EXPECT_TRUE(engine_.EndEvent().Wait(kNoWait));
  EXPECT_EQ(engine_.GetEndedSlot(), slot);
  EXPECT_EQ(driver_.LiveBuffers(), 0u);
  // One block more shows that the mixer outputs silence once no slot plays.
  PlayBlocks(1);
  const auto output = driver_.TakeOutput();
  EXPECT_TRUE(SameSamples(OutputBlocks(output, 0, 10), song.Blocks(0, 10)));
  EXPECT_TRUE(AllSilent(OutputBlocks(output, 10, 1)));
}

TEST_F(PlayerEngineTest, MonoSongsPlayOnBothChannels) {
  // MakeSong takes a frame count here, and 3 * kBlockFrames + 999 leaves a partial fourth block.
  // Five rendered blocks cover it and the silence after it, and the single channel must match the
  // reference from song.Blocks in the output.
  const Song song = engine_test::MakeSong(dir_, "mono.wav", 3 * kBlockFrames + 999, 1, 5);
  Play(-1, song);
  PlayBlocks(5);
  EXPECT_TRUE(SameSamples(driver_.TakeOutput(), song.Blocks(0, 5)));
  EXPECT_TRUE(engine_.EndEvent().Wait(kNoWait));
}

// Slot 0 Ready, 1 Playing, 2 Ending, 3 Free, 4 Paused (stopped): every
// operation's answer, and none of them changes a state it must not.
TEST_F(PlayerEngineTest, OperationsAnswerWithTheCodesOfTheirStates) {
  const Song ready = MakeBlocksSong(dir_, "ready.wav", 20, 2, 1);
  const Song playing = MakeBlocksSong(dir_, "playing.wav", 30, 2, 2);
  const Song ending = MakeBlocksSong(dir_, "ending.wav", 10, 2, 3);
  const Song paused = MakeBlocksSong(dir_, "paused.wav", 30, 2, 4);
  // Slot 0 is only loaded; slots 1, 2 and 4 are started; slot 3 is never touched and stays Free.
  ASSERT_EQ(LoadOk(0, ready), 0);
  ASSERT_EQ(Play(1, playing), 1);
  ASSERT_EQ(Play(2, ending), 2);
  ASSERT_EQ(Play(4, paused), 4);
  // With seven rendered blocks in all, the ten-block song in slot 2 is past block 6 and Ending.
  // The 20- and 30-block songs are still far from their ends.
  PlayBlocks(4);
  // Slot 4 is paused after four blocks, and the three blocks after let its fade finish. That
  // leaves only slots 1 and 2 with playing buffers.
  ASSERT_EQ(engine_.Pause(4), 0);
  PlayBlocks(3);
  const std::vector<SlotState> states = {SlotState::Ready, SlotState::Playing, SlotState::Ending, SlotState::Free,
                                         SlotState::Paused};
  for (std::int32_t slot = 0; slot < 5; ++slot) ASSERT_EQ(StateOf(slot), states[slot]) << slot;
  ASSERT_EQ(driver_.PlayingBuffers(), 2u);

  // A path in the temporary directory that is never written, for the open failure.
  const std::string missing = dir_.File("missing.wav");
  // Each case holds its label, the call and the code it must answer. Slot 2 has rendered seven of
  // its ten blocks, so GetPosition answers 8. Seek on that Ending song answers the same position
  // instead of moving to block 1.
  struct Case {
    const char* call;
    std::function<std::int32_t()> run;
    std::int32_t expected;
  };
  // The order of checks shows in the codes. An index outside 0 to 7 gives kErrorNotLoaded first.
  // An occupied slot gives kErrorSlotNotFree even without a path. An empty path gives kErrorNoPath
  // before any file is opened, and only then does a missing file give kErrorFileNotOpened.
  // StopSlot answers kErrorWrongState, not kErrorNotLoaded, for bad or free slots, and GetState
  // answers Free where CheckSlot answers an error.
  const Case cases[] = {
      {"Load(8)", [&] { return engine_.Load(8, ready.path); }, kErrorNotLoaded},
      {"Load(-2)", [&] { return engine_.Load(-2, ready.path); }, kErrorNotLoaded},
      {"Load(0) Ready", [&] { return engine_.Load(0, ready.path); }, kErrorSlotNotFree},
      {"Load(1) Playing", [&] { return engine_.Load(1, ready.path); }, kErrorSlotNotFree},
      {"Load(0) Ready without path", [&] { return engine_.Load(0, ""); }, kErrorSlotNotFree},
      {"Load(3) without path", [&] { return engine_.Load(3, ""); }, kErrorNoPath},
      {"Load(-1) without path", [&] { return engine_.Load(-1, ""); }, kErrorNoPath},
      {"Load(3) missing", [&] { return engine_.Load(3, missing); }, kErrorFileNotOpened},
      {"PlaySlot(8)", [&] { return engine_.PlaySlot(8); }, kErrorNotLoaded},
      {"PlaySlot(-1)", [&] { return engine_.PlaySlot(-1); }, kErrorNotLoaded},
      {"PlaySlot Free", [&] { return engine_.PlaySlot(3); }, kErrorNotLoaded},
      {"PlaySlot Playing", [&] { return engine_.PlaySlot(1); }, kErrorWrongState},
      {"PlaySlot Ending", [&] { return engine_.PlaySlot(2); }, kErrorWrongState},
      {"PlaySlot Paused", [&] { return engine_.PlaySlot(4); }, kErrorWrongState},
      {"Pause(8)", [&] { return engine_.Pause(8); }, kErrorNotLoaded},
      {"Pause Free", [&] { return engine_.Pause(3); }, kErrorNotLoaded},
      {"Pause Ready", [&] { return engine_.Pause(0); }, 0},
      {"Pause Ending", [&] { return engine_.Pause(2); }, 0},
      {"Pause Paused", [&] { return engine_.Pause(4); }, 0},
      {"Resume(9)", [&] { return engine_.Resume(9); }, kErrorNotLoaded},
      {"Resume Free", [&] { return engine_.Resume(3); }, kErrorNotLoaded},
      {"Resume Playing", [&] { return engine_.Resume(1); }, kErrorNotPaused},
      {"Resume Ready", [&] { return engine_.Resume(0); }, kErrorNotPaused},
      {"Resume Ending", [&] { return engine_.Resume(2); }, kErrorNotPaused},
      {"StopAndRewind(8)", [&] { return engine_.StopAndRewind(8); }, kErrorNotLoaded},
      {"StopAndRewind Free", [&] { return engine_.StopAndRewind(3); }, kErrorNotLoaded},
      {"StopAndRewind Ready", [&] { return engine_.StopAndRewind(0); }, 0},
      {"StopAndRewind Ending", [&] { return engine_.StopAndRewind(2); }, 0},
      {"Restart(8)", [&] { return engine_.Restart(8); }, kErrorNotLoaded},
      {"Restart Free", [&] { return engine_.Restart(3); }, kErrorNotLoaded},
      {"Restart Ready", [&] { return engine_.Restart(0); }, 0},
      {"Restart Ending", [&] { return engine_.Restart(2); }, 0},
      {"Seek(-1)", [&] { return engine_.Seek(1, -1); }, kErrorNegativeSeek},
      {"Seek(8)", [&] { return engine_.Seek(8, 0); }, kErrorNotLoaded},
      {"Seek Free", [&] { return engine_.Seek(3, 0); }, kErrorNotLoaded},
      {"Seek Ending gives the block being heard", [&] { return engine_.Seek(2, 1); }, 8},
      {"StopSlot(8)", [&] { return engine_.StopSlot(8, true); }, kErrorWrongState},
      {"StopSlot Free", [&] { return engine_.StopSlot(3, true); }, kErrorWrongState},
      {"StopSlot Ending", [&] { return engine_.StopSlot(2, true); }, 0},
      {"CancelNext(8)", [&] { return engine_.CancelNext(8); }, kErrorNotLoaded},
      {"CancelNext Free", [&] { return engine_.CancelNext(3); }, kErrorNotLoaded},
      {"CancelNext Ending", [&] { return engine_.CancelNext(2); }, kErrorEnding},
      {"CancelNext Playing", [&] { return engine_.CancelNext(1); }, 0},
      {"GetState(8)", [&] { return engine_.GetState(8); }, kErrorNotLoaded},
      {"GetState(-1)", [&] { return engine_.GetState(-1); }, kErrorNotLoaded},
      {"GetState Free", [&] { return engine_.GetState(3); }, State(SlotState::Free)},
      {"CheckSlot(8)", [&] { return engine_.CheckSlot(8); }, kErrorNotLoaded},
      {"CheckSlot Free", [&] { return engine_.CheckSlot(3); }, kErrorNotLoaded},
      {"CheckSlot Ready", [&] { return engine_.CheckSlot(0); }, 0},
      {"GetEndBlock Free", [&] { return engine_.GetEndBlock(3); }, kErrorNotLoaded},
      {"GetEndBlock Ready", [&] { return engine_.GetEndBlock(0); }, 20},
      {"GetPosition Free", [&] { return engine_.GetPosition(3); }, kErrorNotLoaded},
      {"GetPosition Ready", [&] { return engine_.GetPosition(0); }, 1},
      {"GetPosition Ending", [&] { return engine_.GetPosition(2); }, 8},
  };
  // After every call all five states are checked again. So a case answered with 0, such as Pause
  // on a Ready or Ending song or StopSlot on the Ending one, must have been accepted without
  // changing any state.
  for (const Case& c : cases) {
    EXPECT_EQ(c.run(), c.expected) << c.call;
    for (std::int32_t slot = 0; slot < 5; ++slot) ASSERT_EQ(StateOf(slot), states[slot]) << c.call << ", slot " << slot;
  }
  // The buffers are untouched as well: slots 0, 1, 2 and 4 hold one each, and only slots 1 and 2
  // play.
  EXPECT_EQ(driver_.PlayingBuffers(), 2u);
  EXPECT_EQ(driver_.LiveBuffers(), 4u);
}

// Eight slots: 0 skipped but with its successor (1) still to start, 2 playing,
// 3 paused, 4 to 6 ready, 7 skipped with nothing to hand over. A load takes
// only a song on its way out that starts no other, never one that may still
// be played, and finds no slot rather than take one.
TEST_F(PlayerEngineTest, ALoadTakesOverOnlyASongOnItsWayOutNeverOneThatMayPlayOn) {
  // The songs go in their own temporary directory. Eleven are needed: eight to fill every slot and
  // three more for the loads below.
  test::TempDir songs;
  std::vector<Song> list;
  for (std::uint32_t i = 0; i < 11; ++i) {
    list.push_back(MakeBlocksSong(songs, "s" + std::to_string(i) + ".wav", 40, 2, i + 1));
  }
  ASSERT_EQ(Play(0, list[0]), 0);
  ASSERT_EQ(LoadOk(1, list[1]), 1);
  // PrepareCrossfade answers a block number; an answer of at least 1 means slot 1 is scheduled as
  // slot 0's successor.
  ASSERT_GE(engine_.PrepareCrossfade(0, 1, 4000), 1);
  ASSERT_EQ(Play(2, list[2]), 2);
  ASSERT_EQ(Play(3, list[3]), 3);
  for (std::int32_t slot = 4; slot <= 6; ++slot) LoadOk(slot, list[static_cast<std::size_t>(slot)]);
  ASSERT_EQ(Play(7, list[7]), 7);
  PlayBlocks(1);
  ASSERT_EQ(engine_.Pause(3), 0);
  // Skipping slot 0 moves it to Ending but leaves slot 1 Ready, still to be started by the
  // schedule. Slot 7 is skipped with no successor to hand over to.
  ASSERT_EQ(engine_.SkipWithFade(0, 1000), 0);
  ASSERT_EQ(engine_.SkipWithFade(7, 1000), 0);
  PlayBlocks(1);
  const std::vector<SlotState> before = {SlotState::Ending, SlotState::Ready,   SlotState::Playing, SlotState::Paused,
                                         SlotState::Ready,  SlotState::Ready,   SlotState::Ready,   SlotState::Ending};
  for (std::int32_t slot = 0; slot < kSlotCount; ++slot) ASSERT_EQ(StateOf(slot), before[slot]) << slot;

  // Slot 0 is Ending too but is passed over, and no Ready, Playing or Paused slot is taken. Once
  // slot 7 is used there is nothing left to take, so the next load answers kErrorNoSlot.
  EXPECT_EQ(engine_.Load(-1, list[8].path), 7) << "the only song leaving without a successor";
  EXPECT_EQ(engine_.Load(-1, list[9].path), kErrorNoSlot);
  std::vector<SlotState> after = before;
  // Only slot 7 changes, to Ready with the new song. Its old buffer is replaced, which leaves
  // eight live buffers.
  after[7] = SlotState::Ready;
  for (std::int32_t slot = 0; slot < kSlotCount; ++slot) EXPECT_EQ(StateOf(slot), after[slot]) << slot;
  EXPECT_EQ(driver_.LiveBuffers(), 8u);

  // Once slot 0 has handed over it starts nothing any more.
  for (int block = 0; block < 10 && !engine_.NextEvent().Wait(kNoWait); ++block) PlayBlocks(1);
  ASSERT_EQ(StateOf(0), SlotState::NextStarted);
  // With the hand-over done, slot 0 is NextStarted and may now be taken. Slot 1 stays Ready
  // because only a PlaySlot call would start it, and none is made here.
  EXPECT_EQ(engine_.Load(-1, list[10].path), 0);
  EXPECT_EQ(StateOf(1), SlotState::Ready);
  EXPECT_EQ(StateOf(2), SlotState::Playing);
  EXPECT_EQ(StateOf(3), SlotState::Paused);
}

// Every loader is held inside the driver's sound-buffer creation until released, so all eight
// slots are taken but no load has finished.
TEST_F(PlayerEngineTest, WithEverySlotLoadingALoadFindsNoSlotWithoutWaiting) {
  const Song song = MakeBlocksSong(dir_, "song.wav", 6);
  std::mutex mutex;
  std::condition_variable changed;
  int loading = 0;
  bool release = false;
  // Each call counts itself in under the mutex, wakes the main thread, then waits for release.
  driver_.onCreateSoundBuffer = [&] {
    std::unique_lock lock(mutex);
    ++loading;
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
  };
  // Each entry starts at -100, a value outside the expected 0 to 7, so a loader that never stored
  // its answer would show in the final comparison.
  std::vector<std::int32_t> slots(kSlotCount, -100);
  std::vector<std::thread> loaders;
  // Each thread writes only its own entry, picked by i.
  for (int i = 0; i < kSlotCount; ++i) loaders.emplace_back([&, i] { slots[i] = engine_.Load(-1, song.path); });
  {
    std::unique_lock lock(mutex);
    // Returns once all eight loaders are blocked in buffer creation, by which point each has
    // already claimed a slot.
    changed.wait(lock, [&] { return loading == kSlotCount; });
  }
  for (std::int32_t slot = 0; slot < kSlotCount; ++slot) {
    EXPECT_EQ(StateOf(slot), SlotState::Loading) << "taken, though its stream is not in it yet: " << slot;
  }
  // The ninth load runs on its own thread, so a load that waited on the others is caught by the
  // timeout instead of hanging the test.
  auto ninth = std::async(std::launch::async, [&] { return engine_.Load(-1, song.path); });
  // Thirty seconds of real time; the virtual clock plays no part in this wait.
  const bool answered = ninth.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  {
    // release is set under the mutex before notifying, so a loader between its predicate check and
    // its wait cannot miss the wake-up.
    const std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  // The loaders are joined before the results are read, so every entry of slots has been written.
  for (std::thread& loader : loaders) loader.join();
  EXPECT_TRUE(answered) << "the load waited for the others";
  EXPECT_EQ(ninth.get(), kErrorNoSlot);
  // Sorting removes the order in which the threads finished; the eight answers must be eight
  // distinct slots.
  std::ranges::sort(slots);
  EXPECT_EQ(slots, (std::vector<std::int32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
}

// A song in its last blocks still names its successor when that successor is
// started early (Next does so), skipped and taken over by another load: the
// old schedule must not hand over to the song now in that slot.
TEST_F(PlayerEngineTest, ASuccessorTakenOverByAnotherLoadIsNotHandedOverTo) {
  const Song first = MakeBlocksSong(dir_, "first.wav", 10, 2, 1);
  const Song other = MakeBlocksSong(dir_, "other.wav", 40, 2, 2);
  ASSERT_EQ(Play(0, first), 0);
  ASSERT_EQ(LoadOk(1, other), 1);
  ASSERT_EQ(engine_.PrepareCrossfade(0, 1, 0), 8) << "hands over as block 9 begins";
  // Started early and then skipped without a fade, slot 1 is on its way out with no successor of
  // its own, while slot 0's schedule still names it.
  ASSERT_EQ(engine_.PlaySlot(1), 0);
  ASSERT_EQ(engine_.SkipWithFade(1, 0), 0);
  // Filling slots 2 to 7 leaves slot 1 as the only slot a load may take.
  for (std::int32_t slot = 2; slot < kSlotCount; ++slot) LoadOk(slot, other);
  ASSERT_EQ(engine_.Load(-1, other.path), 1) << "the skipped successor is on its way out";
  // Eleven blocks take the ten-block song past its hand-over block and to its end.
  PlayBlocks(11);
  EXPECT_FALSE(engine_.NextEvent().Wait(kNoWait)) << "slot 1 holds another song now";
  EXPECT_TRUE(engine_.EndEvent().Wait(kNoWait));
  EXPECT_EQ(engine_.GetEndedSlot(), 0);
  // The new song in slot 1 is never started, so it stays Ready.
  EXPECT_EQ(StateOf(1), SlotState::Ready);
}

// Decoding has finished (a short song, or one paused in its last blocks):
// Stop rewinds it all the same, and Play plays it from its start.
TEST_F(PlayerEngineTest, ASongWhoseDecodingHasFinishedRewindsToItsStart) {
  struct Case {
    const char* name;
    int blocks;
    int playedBlocks;  // before Pause (-1: stopped while playing, unpaused)
  };
  // Each case loads into slot 0, which the previous case left Free by playing its song to the end.
  const Case cases[] = {{"three blocks, stopped at once", 3, -1},
                        {"ten blocks, paused in the last four", 10, 5},
                        {"four blocks, paused in the first", 4, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Song song = MakeBlocksSong(dir_, "short.wav", c.blocks, 2, static_cast<std::uint32_t>(c.blocks));
    const std::int32_t slot = Play(0, song);
    // With playedBlocks at -1 the song is stopped while Playing. Otherwise it is paused and given
    // three blocks, enough for the pause fade to end.
    if (c.playedBlocks >= 0) {
      PlayBlocks(c.playedBlocks);
      ASSERT_EQ(engine_.Pause(slot), 0);
      PlayBlocks(3);
      ASSERT_EQ(StateOf(slot), SlotState::Paused);
    }
    // Whether Playing or Paused, StopAndRewind leaves the song Ready with GetPosition 1, the value
    // for block 0 as in the first test.
    EXPECT_EQ(engine_.StopAndRewind(slot), 0);
    EXPECT_EQ(StateOf(slot), SlotState::Ready);
    EXPECT_EQ(engine_.GetPosition(slot), 1);
    // Drops the output so far, so the comparison below starts at the replay's first block.
    driver_.TakeOutput();
    ASSERT_EQ(engine_.PlaySlot(slot), 0);
    // One block more than the song, to capture the silence after it.
    PlayBlocks(c.blocks + 1);
    EXPECT_TRUE(engine_.EndEvent().Wait(kNoWait));
    const auto output = driver_.TakeOutput();
    EXPECT_TRUE(SameSamples(OutputBlocks(output, 0, c.blocks), song.Blocks(0, c.blocks)));
    EXPECT_TRUE(AllSilent(OutputBlocks(output, c.blocks, 1)));
  }
}

// The device holds what the mixer rendered for a while before it is heard:
// the position reported is that of the block being heard, and a seek shows
// only once its first block is heard.
TEST_F(PlayerEngineTest, PositionsAreThoseOfTheBlockBeingHeard) {
  const Song song = MakeBlocksSong(dir_, "heard.wav", 40);
  // The test driver holds back two blocks and 100 frames before a frame is heard.
  driver_.deviceDelayFrames = 2 * kBlockFrames + 100;
  const std::int32_t slot = Play(-1, song);
  std::vector<std::int32_t> reported;
  const auto follow = [&](int blocks) {
    for (int block = 0; block < blocks; ++block) {
      PlayBlocks(1);
      if (engine_.PositionEvent().Wait(kNoWait)) reported.push_back(engine_.GetPositionBlock());
    }
  };
  // Block p starts in the mixer as the output reaches p * 4608 frames, and the
  // last frame heard then is in block p - 3.
  follow(6);
  // Worked through: when block p starts, the last frame heard is at p * kBlockFrames - 2 *
  // kBlockFrames - 100 - 1. That is (p - 3) * kBlockFrames + kBlockFrames - 101, inside block p -
  // 3. Mixer blocks for which p - 3 would be negative report nothing.
  EXPECT_EQ(reported, (std::vector<std::int32_t>{0, 1, 2, 3}));
  EXPECT_EQ(engine_.GetPosition(slot), 7) << "the mixer's position runs ahead";
  reported.clear();
  // Seek answers the block it moves to.
  ASSERT_EQ(engine_.Seek(slot, 30), 30);
  // Blocks rendered before the seek but heard after it are not reported, so the reports jump from
  // 3 straight to 30.
  follow(5);
  EXPECT_EQ(reported, (std::vector<std::int32_t>{30, 31, 32})) << "blocks 4 to 6 were heard after the seek";
}

TEST_F(PlayerEngineTest, SeeksGoWhereTheSongCanContinue) {
  const Song song = MakeBlocksSong(dir_, "thirty.wav", 30);
  const std::int32_t slot = Play(-1, song);
  PlayBlocks(3);
  // After three blocks, a seek inside the song answers its target and keeps the song Playing.
  EXPECT_EQ(engine_.Seek(slot, 20), 20);
  EXPECT_EQ(StateOf(slot), SlotState::Playing);
  PlayBlocks(2);
  // A target past the end is clamped to 30 - 4 = 26, the first block of the Ending part. The song
  // still plays its last four blocks and ends normally.
  EXPECT_EQ(engine_.Seek(slot, 1000), 26) << "past the end: blockCount - 4";
  PlayBlocks(5);
  EXPECT_TRUE(engine_.EndEvent().Wait(kNoWait));
  auto output = driver_.TakeOutput();
  // Each seek takes effect at the next output block, with no block of the old position in between:
  // blocks 0 to 2, then 20 and 21, then 26 to 29.
  EXPECT_TRUE(SameSamples(OutputBlocks(output, 0, 3), song.Blocks(0, 3)));
  EXPECT_TRUE(SameSamples(OutputBlocks(output, 3, 2), song.Blocks(20, 2)));
  EXPECT_TRUE(SameSamples(OutputBlocks(output, 5, 4), song.Blocks(26, 4)));

  // The first song has ended and freed its slot, so this load finds one. A seek on a Ready song
  // moves where PlaySlot will start without starting it.
  const std::int32_t ready = LoadOk(-1, song);
  EXPECT_EQ(engine_.Seek(ready, 17), 17);
  EXPECT_EQ(StateOf(ready), SlotState::Ready) << "a Ready song stays Ready";
  ASSERT_EQ(engine_.PlaySlot(ready), 0);
  PlayBlocks(1);
  EXPECT_TRUE(SameSamples(driver_.TakeOutput(), song.Blocks(17, 1)));
}

TEST_F(PlayerEngineTest, PauseFadesOutResumeFadesBackInAndNothingIsSkipped) {
  const Song song = MakeBlocksSong(dir_, "pause.wav", 30);
  const std::int32_t slot = Play(-1, song);
  PlayBlocks(4);
  EXPECT_EQ(engine_.Pause(slot), 0);
  EXPECT_EQ(StateOf(slot), SlotState::Paused);
  // Pause answers at once and the state is Paused immediately. Resume, however, is refused with
  // kErrorRefused until the fade-out has finished.
  EXPECT_EQ(engine_.Resume(slot), kErrorRefused) << "the fade is still playing";
  EXPECT_EQ(StateOf(slot), SlotState::Paused);
  PlayBlocks(3);
  EXPECT_EQ(driver_.PlayingBuffers(), 0u) << "stopped two blocks after the fade began";
  PlayBlocks(2);
  // Resume answers 1 here, not 0, and the song is Playing again.
  EXPECT_EQ(engine_.Resume(slot), 1);
  EXPECT_EQ(StateOf(slot), SlotState::Playing);
  // 4 + 3 + 2 + 23 = 32 rendered blocks cover the 30 song blocks plus the two-block gap.
  PlayBlocks(23);
  EXPECT_TRUE(engine_.EndEvent().Wait(kNoWait));
  // Blocks 0-4 at full level, 5 and 6 fading, a gap of two blocks, then 7 at
  // 30 dB, 8 and 9 fading in, 10 onwards at full level.
  const auto output = driver_.TakeOutput();
  // Although Pause came after four renders, five full-level blocks come out before the fade. After
  // the gap, output block n carries song block n - 2, so no song block is lost.
  EXPECT_TRUE(SameSamples(OutputBlocks(output, 0, 5), song.Blocks(0, 5)));
  EXPECT_TRUE(AllSilent(OutputBlocks(output, 7, 2)));
  // Output block 9 is song block 7 at reduced level, so it is not silent.
  EXPECT_FALSE(AllSilent(OutputBlocks(output, 9, 1)));
  EXPECT_TRUE(SameSamples(OutputBlocks(output, 12, 20), song.Blocks(10, 20)));
}

TEST_F(PlayerEngineTest, StoppedOrSeekedWhilePausedTheSongIsReadyAtFullLevel) {
  const Song song = MakeBlocksSong(dir_, "stopped.wav", 30);
  const std::int32_t slot = Play(-1, song);
  PlayBlocks(4);
  ASSERT_EQ(engine_.Pause(slot), 0);
  PlayBlocks(3);
  // Seek on a Paused song answers its target and leaves the song Ready, with GetPosition one ahead
  // as usual.
  EXPECT_EQ(engine_.Seek(slot, 12), 12);
  EXPECT_EQ(StateOf(slot), SlotState::Ready) << "Seek on a paused song leaves it Ready at the new block";
  EXPECT_EQ(engine_.GetPosition(slot), 13);
  // Drops earlier output so the check covers only the replay.
  driver_.TakeOutput();
  ASSERT_EQ(engine_.PlaySlot(slot), 0);
  PlayBlocks(2);
  // The replay is at full level from block 12; an exact sample match leaves no room for a fade-in.
  EXPECT_TRUE(SameSamples(driver_.TakeOutput(), song.Blocks(12, 2)));

  ASSERT_EQ(engine_.Pause(slot), 0);
  PlayBlocks(3);
  // StopAndRewind from Paused also gives Ready at block 0, again at full level.
  EXPECT_EQ(engine_.StopAndRewind(slot), 0);
  EXPECT_EQ(StateOf(slot), SlotState::Ready);
  driver_.TakeOutput();
  ASSERT_EQ(engine_.PlaySlot(slot), 0);
  PlayBlocks(2);
  EXPECT_TRUE(SameSamples(driver_.TakeOutput(), song.Blocks(0, 2)));

  // Restart plays a paused song again from its start, at full level.
  ASSERT_EQ(engine_.Pause(slot), 0);
  PlayBlocks(3);
  // Restart needs no PlaySlot; the song is Playing at once.
  EXPECT_EQ(engine_.Restart(slot), 0);
  EXPECT_EQ(StateOf(slot), SlotState::Playing);
  driver_.TakeOutput();
  PlayBlocks(3);
  EXPECT_TRUE(SameSamples(driver_.TakeOutput(), song.Blocks(0, 3)));
  // Restart on a Playing song also goes back to block 0 at the next rendered block.
  EXPECT_EQ(engine_.Restart(slot), 0);
  PlayBlocks(1);
  EXPECT_TRUE(SameSamples(driver_.TakeOutput(), song.Blocks(0, 1)));
}

TEST_F(PlayerEngineTest, ADamagedFilePlaysOnInSilenceToItsNominalEnd) {
  const Song song = MakeBlocksSong(dir_, "damaged.wav", 12);
  const std::int32_t slot = Play(-1, song);
  PlayBlocks(2);
  // Blocks 0 to 5 are decoded; the file loses everything after block 2.
  ASSERT_EQ(::truncate(song.path.c_str(), 44 + 3 * static_cast<off_t>(kBlockFrames) * 4), 0);
  // Eleven blocks in all: the song is still not freed, though its file is no longer mapped by now.
  PlayBlocks(9);
  EXPECT_NE(StateOf(slot), SlotState::Free);
  EXPECT_FALSE(IsMapped(song.path));
  // The twelfth block is the nominal end. The slot is freed and the end event raised, as for an
  // intact file.
  PlayBlocks(1);
  EXPECT_EQ(StateOf(slot), SlotState::Free);
  EXPECT_TRUE(engine_.EndEvent().Wait(kNoWait));
  const auto output = driver_.TakeOutput();
  // The six blocks already decoded play as written; the rest is silence up to block 11.
  EXPECT_TRUE(SameSamples(OutputBlocks(output, 0, 6), song.Blocks(0, 6)));
  EXPECT_TRUE(AllSilent(OutputBlocks(output, 6, 6)));
}

TEST_F(PlayerEngineTest, AFailedLoadLeavesTheSlotFreeAndKeepsNothing) {
  test::WavLayout eightBit;
  eightBit.bitsPerSample = 8;
  // A WAV of 8 bits a sample, written through MakeWav from 5000 samples of one value.
  const std::string eight = dir_.Write("eight.wav", test::MakeWav(eightBit, std::vector<std::int16_t>(5000, 3)));
  const std::vector<std::uint8_t> junkBytes(5000, 'x');
  const std::string junk = dir_.Write("junk.wav", junkBytes);
  // A zero-length file, which fails at opening just like a missing file or a directory.
  const std::string empty = dir_.Write("empty.wav", {});
  const Song good = MakeBlocksSong(dir_, "good.wav", 6);
  struct Case {
    const char* name;
    std::string path;
    // refuseBuffers makes the test driver refuse the sound buffer, and unusableBuffers makes it
    // give one that cannot be filled. Both end in kErrorUnreadable.
    bool refuseBuffers;
    bool unusableBuffers;
    std::int32_t expected;
  };
  const Case cases[] = {
      {"missing", dir_.File("missing.wav"), false, false, kErrorFileNotOpened},
      {"empty", empty, false, false, kErrorFileNotOpened},
      {"directory", dir_.File(""), false, false, kErrorFileNotOpened},
      {"not a song", junk, false, false, kErrorUnreadable},
      {"8-bit", eight, false, false, kErrorUnreadable},
      {"no sound buffer", good.path, true, false, kErrorUnreadable},
      {"buffer cannot be filled", good.path, false, true, kErrorUnreadable},
  };
  // Taken once, before any load, so a descriptor left open by any case changes every later count.
  const std::size_t descriptors = OpenDescriptors();
  for (const Case& c : cases) {
    driver_.refuseBuffers = c.refuseBuffers;
    driver_.unusableBuffers = c.unusableBuffers;
    // Every case uses slot 2 and must leave it as before: Free, with no buffer, no extra
    // descriptor and no mapping of a file that exists.
    EXPECT_EQ(engine_.Load(2, c.path), c.expected) << c.name;
    EXPECT_EQ(StateOf(2), SlotState::Free) << c.name;
    EXPECT_EQ(engine_.CheckSlot(2), kErrorNotLoaded) << c.name;
    EXPECT_EQ(driver_.LiveBuffers(), 0u) << c.name;
    EXPECT_EQ(OpenDescriptors(), descriptors) << c.name;
    // Only regular files can be mapped; the missing path and the directory skip this check.
    if (std::filesystem::is_regular_file(c.path)) {
      EXPECT_FALSE(IsMapped(c.path)) << c.name;
    }
  }
  // With the driver's failures switched off, a good file loads into the same slot, so the failures
  // left that slot usable.
  driver_.refuseBuffers = false;
  driver_.unusableBuffers = false;
  EXPECT_EQ(engine_.Load(2, good.path), 2);
}

// A song with a prepared successor: the hand-over through the next-song event,
// and the operations that start or stop the successor with it.
class SuccessorTest : public PlayerEngineTest {
 protected:
  void SetUp() override {
    PlayerEngineTest::SetUp();
    // 1671 and 1358 ms: a quarter of the shorter is 339 ms, three blocks, so
    // the successor starts when block 13 begins; too short to fade.
    current_ = MakeBlocksSong(dir_, "current.wav", 16, 2, 11);
    next_ = MakeBlocksSong(dir_, "next.wav", 13, 2, 12);
    // Slot 0 plays current_ and slot 1 holds next_ as its successor, with the hand-over at block
    // 12.
    ASSERT_EQ(Play(0, current_), 0);
    ASSERT_EQ(LoadOk(1, next_), 1);
    ASSERT_EQ(engine_.PrepareCrossfade(0, 1, 4000), 12);
    // Two blocks are rendered and their output dropped, so output block 0 in each test is song
    // block 2.
    PlayBlocks(2);
    driver_.TakeOutput();
  }
  Song current_;
  Song next_;
};

TEST_F(SuccessorTest, TheScheduleSignalsTheNextSongAndTheOldOnePlaysOut) {
  // Twelve blocks in all, so block 13 has not begun and no next-song event is raised.
  PlayBlocks(10);
  EXPECT_FALSE(engine_.NextEvent().Wait(kNoWait));
  PlayBlocks(1);
  ASSERT_TRUE(engine_.NextEvent().Wait(kNoWait)) << "block 13 begins";
  // The engine only raises the event and names the slot. Starting that slot is left to the caller,
  // and the test does it itself below.
  EXPECT_EQ(engine_.GetHandOverSlot(), 1);
  EXPECT_EQ(StateOf(0), SlotState::NextStarted);
  // What the next-song thread does.
  ASSERT_EQ(engine_.PlaySlot(engine_.GetHandOverSlot()), 0);
  // The old song's last three blocks play on together with the new one; then slot 0 ends and is
  // freed.
  PlayBlocks(3);
  EXPECT_EQ(StateOf(0), SlotState::Free);
  EXPECT_TRUE(engine_.EndEvent().Wait(kNoWait));
  EXPECT_EQ(engine_.GetEndedSlot(), 0) << "ended, but no longer the current song";
  // No second next-song event follows the one already seen.
  EXPECT_FALSE(engine_.NextEvent().Wait(kNoWait));
  // next_ has now had 3 + 10 = 13 blocks, the whole song, and ends in slot 1.
  PlayBlocks(10);
  EXPECT_TRUE(engine_.EndEvent().Wait(kNoWait));
  EXPECT_EQ(engine_.GetEndedSlot(), 1);

  const auto output = driver_.TakeOutput();
  EXPECT_TRUE(SameSamples(OutputBlocks(output, 0, 11), current_.Blocks(2, 11)));
  // Blocks 13 to 15 of the old song sound together with the start of the new one.
  auto both = current_.Blocks(13, 3);
  const auto start = next_.Blocks(0, 3);
  // No fade applies, so the expected overlap is the sample-by-sample sum of both songs.
  for (std::size_t i = 0; i < both.size(); ++i) both[i] = static_cast<std::int16_t>(both[i] + start[i]);
  EXPECT_TRUE(SameSamples(OutputBlocks(output, 11, 3), both));
  EXPECT_TRUE(SameSamples(OutputBlocks(output, 14, 10), next_.Blocks(3, 10)));
}

TEST_F(SuccessorTest, ASongSeekedPastItsHandOverBlockHandsOverAtItsEnd) {
  // 4179 ms each: the hand-over is nine blocks before the end, with a fade.
  const Song longer = MakeBlocksSong(dir_, "longer.wav", 40, 2, 13);
  ASSERT_EQ(Play(2, longer), 2);
  ASSERT_EQ(LoadOk(3, longer), 3);
  // Slot 3 becomes slot 2's successor, with the hand-over at block 30.
  ASSERT_EQ(engine_.PrepareCrossfade(2, 3, 4000), 30);
  // Stopping slot 0 with true also stops its successor in slot 1, so only slot 2 is heard.
  ASSERT_EQ(engine_.StopSlot(0, true), 0);
  EXPECT_EQ(engine_.Seek(2, 33), 33);
  // Seeked to 33, past its hand-over block, the song plays blocks 33 to 38 with no hand-over.
  PlayBlocks(6);
  EXPECT_FALSE(engine_.NextEvent().Wait(kNoWait));
  EXPECT_NE(StateOf(2), SlotState::Free);
  // The last block, 39, ends the song. The hand-over then happens at the end instead: the
  // next-song event names slot 3 and no end event is raised.
  PlayBlocks(1);
  EXPECT_EQ(StateOf(2), SlotState::Free);
  EXPECT_TRUE(engine_.NextEvent().Wait(kNoWait));
  EXPECT_EQ(engine_.GetHandOverSlot(), 3);
  EXPECT_FALSE(engine_.EndEvent().Wait(kNoWait)) << "a handed-over end is not an end";
  EXPECT_TRUE(SameSamples(driver_.TakeOutput(), longer.Blocks(33, 7))) << "never faded";
}

TEST_F(SuccessorTest, StopSlotWithoutNextStartsTheSuccessorAtOnce) {
  // With false, the successor is started at once instead of stopped; the next rendered block is
  // next_'s first.
  EXPECT_EQ(engine_.StopSlot(0, false), 0);
  EXPECT_EQ(StateOf(0), SlotState::Free);
  EXPECT_EQ(StateOf(1), SlotState::Playing);
  PlayBlocks(1);
  EXPECT_TRUE(SameSamples(driver_.TakeOutput(), next_.Blocks(0, 1)));
}

TEST_F(SuccessorTest, StoppingTheSongStopsItsSuccessorToo) {
  // With true, the successor is stopped too, and neither slot keeps a buffer.
  EXPECT_EQ(engine_.StopSlot(0, true), 0);
  EXPECT_EQ(StateOf(0), SlotState::Free);
  EXPECT_EQ(StateOf(1), SlotState::Free);
  EXPECT_EQ(driver_.LiveBuffers(), 0u);
}

TEST_F(SuccessorTest, StopAndRewindCancelsTheSuccessor) {
  // The successor is freed, and slot 0 is rewound to Ready.
  EXPECT_EQ(engine_.StopAndRewind(0), 0);
  EXPECT_EQ(StateOf(0), SlotState::Ready);
  EXPECT_EQ(StateOf(1), SlotState::Free);
  ASSERT_EQ(engine_.PlaySlot(0), 0);
  // Sixteen blocks, the whole song from block 0, with no hand-over at block 13.
  PlayBlocks(16);
  EXPECT_TRUE(engine_.EndEvent().Wait(kNoWait));
  EXPECT_FALSE(engine_.NextEvent().Wait(kNoWait));
  EXPECT_TRUE(SameSamples(driver_.TakeOutput(), current_.Blocks(0, 16)));
}

TEST_F(SuccessorTest, CancelNextStopsTheSuccessorAndTheSongEndsPlainly) {
  // CancelNext frees the successor while the song keeps Playing. The remaining fourteen of its
  // sixteen blocks then end it with the end event only.
  EXPECT_EQ(engine_.CancelNext(0), 0);
  EXPECT_EQ(StateOf(1), SlotState::Free);
  EXPECT_EQ(StateOf(0), SlotState::Playing);
  PlayBlocks(14);
  EXPECT_TRUE(engine_.EndEvent().Wait(kNoWait));
  EXPECT_FALSE(engine_.NextEvent().Wait(kNoWait));
}

TEST_F(SuccessorTest, SongsNamingEachOtherAsSuccessorStopWithoutDeadlock) {
  ASSERT_EQ(LoadOk(2, current_), 2);
  ASSERT_EQ(LoadOk(3, next_), 3);
  // Slots 2 and 3 are each prepared as the other's successor.
  ASSERT_GE(engine_.PrepareCrossfade(2, 3, 4000), 0);
  ASSERT_GE(engine_.PrepareCrossfade(3, 2, 4000), 0);
  ASSERT_EQ(engine_.PlaySlot(2), 0);
  // The call returns, and slot 3 is freed as the cancelled successor of slot 2.
  EXPECT_EQ(engine_.StopAndRewind(2), 0);
  EXPECT_EQ(StateOf(3), SlotState::Free);

  ASSERT_EQ(LoadOk(4, current_), 4);
  ASSERT_EQ(LoadOk(5, next_), 5);
  ASSERT_GE(engine_.PrepareCrossfade(4, 5, 4000), 0);
  ASSERT_GE(engine_.PrepareCrossfade(5, 4, 4000), 0);
  // Here both songs are Ready and never started. StopSlot with true still frees slot 4 and its
  // successor in slot 5.
  EXPECT_EQ(engine_.StopSlot(4, true), 0);
  EXPECT_EQ(StateOf(4), SlotState::Free);
  EXPECT_EQ(StateOf(5), SlotState::Free);
}

TEST(PlayerEngineLife, InitOpensTheDriverWithTheSweepAndShutdownClosesIt550MsAfterTheLastOne) {
  VirtualClock clock;
  TestDriver driver(clock);
  test::TempDir dir;
  PlayerEngine engine(driver, clock);
  // With true, Init configures and opens the driver and then generates the start-up sweep through
  // it.
  ASSERT_EQ(engine.Init(nullptr, dir.File(""), true), 0);
  EXPECT_EQ(engine.Directory(), dir.File(""));
  // Configure with -1 -1, then Open with 8, are the only driver calls Init makes here; the sweep
  // is recorded separately as a tone.
  EXPECT_EQ(driver.Calls(), (std::vector<std::string>{"Configure -1 -1", "Open 8"}));
  ASSERT_EQ(driver.Tones().size(), 1u);
  const engine_test::ToneCall up = driver.Tones()[0];
  EXPECT_EQ(up.operation, "GenerateSweepWav");
  EXPECT_EQ(up.channelSelector, 0);
  // The start-up sweep rises from 100 to 10000, at 24 dB attenuation on channel selector 0.
  EXPECT_EQ(up.first, 100.0);
  EXPECT_EQ(up.second, 10000.0);
  EXPECT_EQ(up.third, 0.45);
  EXPECT_EQ(up.attenuationDb, 24u);
  EXPECT_EQ(engine.Init(nullptr, dir.File(""), true), kErrorInitFailed) << "once only";

  const Song song = MakeBlocksSong(dir, "song.wav", 20);
  ASSERT_EQ(engine.Load(-1, song.path), 0);
  ASSERT_EQ(engine.PlaySlot(0), 0);
  driver.RenderBlocks(2);
  // Shutdown generates the falling sweep, from 10000 down to 10, with the same 0.45 and
  // attenuation.
  engine_test::ShutDownEngine(engine, clock);
  ASSERT_EQ(driver.Tones().size(), 2u);
  const engine_test::ToneCall down = driver.Tones()[1];
  EXPECT_EQ(down.operation, "GenerateSweepWav");
  EXPECT_EQ(down.first, 10000.0);
  EXPECT_EQ(down.second, 10.0);
  EXPECT_EQ(down.third, 0.45);
  EXPECT_EQ(down.attenuationDb, 24u);
  // Integer division: the duration of two blocks in whole milliseconds at kTargetRate.
  const std::uint32_t twoBlocksMs = 2 * kBlockFrames * 1000 / kTargetRate;
  // Close is recorded at the two rendered blocks' duration plus 550 ms.
  EXPECT_EQ(driver.Calls().back(), "Close at " + std::to_string(twoBlocksMs + 550));
  EXPECT_EQ(driver.LiveBuffers(), 0u);

  // Calls after Shutdown answer without effect.
  EXPECT_EQ(engine.Load(-1, song.path), kErrorNoSlot);
  EXPECT_EQ(engine.Load(4, song.path), kErrorNoSlot);
  EXPECT_EQ(engine.PlaySlot(0), kErrorNotLoaded);
  EXPECT_EQ(engine.StopSlot(0, true), kErrorWrongState);
  EXPECT_EQ(engine.GetState(0), State(SlotState::Free));
  EXPECT_EQ(engine.GetSampleRate(), 0u);
  const std::size_t calls = driver.Calls().size();
  engine.Shutdown();
  EXPECT_EQ(driver.Calls().size(), calls) << "a second Shutdown does nothing";
}

TEST(PlayerEngineLife, InitFailsWithoutADirectoryOrAnOpenDriver) {
  VirtualClock clock;
  test::TempDir dir;
  {
    TestDriver driver(clock);
    PlayerEngine engine(driver, clock);
    // An empty directory makes Init fail before any driver call.
    EXPECT_EQ(engine.Init(nullptr, "", false), kErrorInitFailed);
    EXPECT_TRUE(driver.Calls().empty());
  }
  {
    TestDriver driver(clock);
    // When Open fails, Init closes the driver again at time 0 and generates no sweep, though a
    // sweep was asked for.
    driver.openResult = false;
    PlayerEngine engine(driver, clock);
    EXPECT_EQ(engine.Init(nullptr, dir.File(""), true), kErrorInitFailed);
    EXPECT_EQ(driver.Calls(), (std::vector<std::string>{"Configure -1 -1", "Open 8", "Close at 0"}));
    EXPECT_TRUE(driver.Tones().empty());
  }
}

TEST(PlayerEngineLife, WithoutADeviceTheEngineRunsAndEveryLoadFailsAtTheSoundBuffer) {
  VirtualClock clock;
  TestDriver driver(clock);
  test::TempDir dir;
  PlayerEngine engine(driver, clock);
  // A failed Configure still lets Init succeed, but every load then fails at the sound buffer with
  // kErrorUnreadable.
  driver.configureResult = false;
  ASSERT_EQ(engine.Init(nullptr, dir.File(""), false), 0);
  const Song song = MakeBlocksSong(dir, "song.wav", 5);
  EXPECT_EQ(engine.Load(-1, song.path), kErrorUnreadable);
  engine.Shutdown();  // nothing to wait for: no driver was opened
  EXPECT_EQ(driver.Calls(), (std::vector<std::string>{"Configure -1 -1"}));
}

TEST(PlayerEngineLife, DeletingAnEngineWithoutShutdownStopsEverythingAndClosesTheDriver) {
  VirtualClock clock;
  TestDriver driver(clock);
  test::TempDir dir;
  const Song song = MakeBlocksSong(dir, "song.wav", 20);
  {
    PlayerEngine engine(driver, clock);
    ASSERT_EQ(engine.Init(nullptr, dir.File(""), true), 0);
    ASSERT_EQ(engine.Load(-1, song.path), 0);
    ASSERT_EQ(engine.PlaySlot(0), 0);
    driver.RenderBlocks(1);
  }
  EXPECT_EQ(driver.LiveBuffers(), 0u);
  // Close is recorded at one block's duration, with no 550 ms added as in the Shutdown test above.
  EXPECT_EQ(driver.Calls().back(), "Close at " + std::to_string(kBlockFrames * 1000 / kTargetRate));
}

TEST_F(PlayerEngineTest, DriverOperationsPassThroughWithToneValuesRoundedToSinglePrecision) {
  const double hz = 440.1;
  const double seconds = 0.3;
  // The engine takes floats while the test driver records doubles, so each expectation is the
  // value after a round trip through float.
  engine_.GenerateSineWav(1, static_cast<float>(hz), static_cast<float>(seconds), 12);
  engine_.GenerateSweepWav(2, 20.2f, 2000.7f, 1.1f, 6);
  // The test driver answers 11 and 22 for these two calls, and the engine passes those answers
  // back unchanged.
  EXPECT_EQ(engine_.GenerateSineWavA(523.3f, 0.25f, 3), 11u);
  EXPECT_EQ(engine_.GenerateSineWavB(261.7f, 0.5f, 9), 22u);
  const auto tones = driver_.Tones();
  ASSERT_EQ(tones.size(), 4u);
  EXPECT_EQ(tones[0].operation, "GenerateSineWav");
  EXPECT_EQ(tones[0].channelSelector, 1);
  EXPECT_EQ(tones[0].first, static_cast<double>(static_cast<float>(hz)));
  // 440.1 is not exact in single precision, so this shows the rounding really took place.
  EXPECT_NE(tones[0].first, hz);
  EXPECT_EQ(tones[0].second, static_cast<double>(static_cast<float>(seconds)));
  EXPECT_EQ(tones[0].attenuationDb, 12u);
  EXPECT_EQ(tones[1].operation, "GenerateSweepWav");
  EXPECT_EQ(tones[1].channelSelector, 2);
  EXPECT_EQ(tones[1].second, static_cast<double>(2000.7f));
  EXPECT_EQ(tones[1].third, static_cast<double>(1.1f));
  EXPECT_EQ(tones[2].operation, "GenerateSineWavA");
  EXPECT_EQ(tones[2].first, static_cast<double>(523.3f));
  EXPECT_EQ(tones[3].operation, "GenerateSineWavB");
  EXPECT_EQ(tones[3].attenuationDb, 9u);

  engine_.SetAttenuationLevel(3);
  engine_.EnableMusic(true);
  engine_.EnableWav(false);
  // The three setters reach the driver in call order, as its last three calls.
  const auto calls = driver_.Calls();
  EXPECT_EQ(std::vector<std::string>(calls.end() - 3, calls.end()),
            (std::vector<std::string>{"SetAttenuationLevel 3", "EnableMusic 1", "EnableWav 0"}));
  // The queries pass the driver's answers through: sample rate, latency, meter levels and the
  // meter event handle.
  EXPECT_EQ(engine_.GetSampleRate(), kTargetRate);
  EXPECT_EQ(engine_.GetLatency(), engine_test::kOutputFrames);
  EXPECT_EQ(engine_.GetVUMeterLevels(), 0x12340567u);
  EXPECT_EQ(engine_.GetVUMeterEventHandle(), driver_.GetVUMeterEventHandle());
}

}  // namespace
}  // namespace calyra
