// The player controller end to end: play lists through the engine, its worker
// threads and the test driver on a virtual clock, asserting on the samples
// that come out and on what the window is told to show.

#include "engine/player_controller.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/engine/controller_fixture.h"

namespace calyra {
namespace {

using engine_test::AllSilent;
using engine_test::AttenuationPerBlock;
using engine_test::ControllerTest;
using engine_test::FollowsFade;
using engine_test::kOutputFrames;
using engine_test::MakeBlocksSong;
using engine_test::MakeSong;
using engine_test::Minus;
using engine_test::OutputBlocks;
using engine_test::SameSamples;
using engine_test::Song;

constexpr int kOutputBlocksPerBlock = kBlockFrames / kOutputFrames;

// Songs of a minute and more, made once for every test that needs them.
struct LongSongs {
  test::TempDir dir;
  Song eightSeconds = MakeSong(dir, "8s.wav", 8 * kTargetRate, 2, 31);
  Song minute = MakeSong(dir, "60s.wav", 60 * kTargetRate, 1, 32);
  Song hundredSeconds = MakeSong(dir, "100s.wav", 100 * kTargetRate, 1, 33);
  Song fourSeconds = MakeSong(dir, "4000ms.wav", 4 * kTargetRate, 2, 34);
  Song justOverFourSeconds = MakeSong(dir, "4001ms.wav", 4 * kTargetRate + 45, 2, 35);
};

const LongSongs& Long() {
  static const LongSongs songs;
  return songs;
}

// --- crossfades -------------------------------------------------------------

struct HandOverCase {
  const char* name;
  int overlapMs;
  const Song* (*current)();
  const Song* (*next)();
  int seekTo;           // -1: played from the start
  int handOverBlock;    // of the current song: where the next one starts
  std::uint32_t fadeMs;  // 0: no fade
};

class HandOverTest : public ControllerTest, public ::testing::WithParamInterface<HandOverCase> {};

TEST_P(HandOverTest, TheNextSongStartsAtItsBlockAndTheOldOneFadesOrNot) {
  const HandOverCase& c = GetParam();
  const Song& current = *c.current();
  const Song& next = *c.next();
  AddSongs({&current, &next});
  Use(c.overlapMs, 1000);
  controller_->PlayPause();
  ASSERT_EQ(controller_->Look(), PlayLook::Pause);
  ASSERT_EQ(controller_->Current(), 0);
  EXPECT_EQ(controller_->PositionRange(), c.handOverBlock - 1) << "the position control runs to the hand-over";
  EXPECT_EQ(StateOf(1), SlotState::Ready) << "the next song waits, prepared";
  int start = 0;
  if (c.seekTo >= 0) {
    controller_->SeekTo(c.seekTo);
    start = c.seekTo;
  }
  const int end = current.BlockCount();
  PlayBlocks(end - start + 3);

  const auto output = driver_.TakeOutput();
  const int before = c.handOverBlock - start;
  const int overlap = end - c.handOverBlock;
  EXPECT_TRUE(SameSamples(OutputBlocks(output, 0, before), current.Blocks(start, before)));
  const auto old = Minus(OutputBlocks(output, before, overlap), next.Blocks(0, overlap));
  if (c.fadeMs == 0) {
    EXPECT_TRUE(SameSamples(old, current.Blocks(c.handOverBlock, overlap))) << "never faded";
  } else {
    const auto attenuation = AttenuationPerBlock(old, current.Blocks(c.handOverBlock, overlap), kOutputFrames);
    EXPECT_TRUE(FollowsFade(attenuation, 0, static_cast<std::size_t>(overlap * kOutputBlocksPerBlock), 0, 15,
                            c.fadeMs, kOutputFrames));
  }
  EXPECT_TRUE(SameSamples(OutputBlocks(output, before + overlap, 3), next.Blocks(overlap, 3)));
  EXPECT_EQ(controller_->Current(), 1);
  EXPECT_EQ(list_.Selection(), 1);
  EXPECT_EQ(controller_->Look(), PlayLook::Pause);
  EXPECT_EQ(controller_->PositionRange(), next.BlockCount()) << "no song after it: the whole song";
  EXPECT_EQ(record_.Stopped(), 0);
}

const Song* EightSeconds() { return &Long().eightSeconds; }
const Song* Minute() { return &Long().minute; }
const Song* HundredSeconds() { return &Long().hundredSeconds; }
const Song* FourSeconds() { return &Long().fourSeconds; }
const Song* JustOverFourSeconds() { return &Long().justOverFourSeconds; }

// 8 s: 77 blocks; 60 s: 575; 100 s: 958; 4000 and 4001 ms: 39.
INSTANTIATE_TEST_SUITE_P(
    Overlaps, HandOverTest,
    ::testing::Values(
        // The last block of the old song sounds with the first of the new one.
        HandOverCase{"Overlap0", 0, EightSeconds, Minute, -1, 76, 0},
        // Treated as 200 ms: one block, too short to fade.
        HandOverCase{"Overlap150", 150, EightSeconds, Minute, -1, 76, 0},
        // A quarter of 8 s is 2000 ms: 19 blocks and a fade over 1985 ms.
        HandOverCase{"Overlap5000", 5000, EightSeconds, Minute, -1, 58, 1985},
        HandOverCase{"Overlap5000Into8s", 5000, Minute, EightSeconds, 545, 556, 1985},
        // Treated as 20000 ms: 191 blocks, 19957 ms.
        HandOverCase{"Overlap30000", 30000, HundredSeconds, HundredSeconds, 760, 767, 19957},
        // A quarter is 1000 ms: nine blocks, faded only from 4001 ms on.
        HandOverCase{"Song4000ms", 5000, FourSeconds, Minute, -1, 30, 0},
        HandOverCase{"Song4001ms", 5000, JustOverFourSeconds, Minute, -1, 30, 940}),
    [](const ::testing::TestParamInfo<HandOverCase>& param) { return std::string(param.param.name); });

// --- skipping ---------------------------------------------------------------

struct SkipCase {
  int skipDelayMs;
  int blocks;            // f: the old song is heard for f + 1 more blocks
  std::uint32_t fadeMs;  // 0: no fade
  int nextAfter;         // blocks after the one being heard when Next was pressed
};

class SkipTest : public ControllerTest, public ::testing::WithParamInterface<SkipCase> {};

TEST_P(SkipTest, TheSongIsCutAndFadedAndTheNextStartsHalfwayThrough) {
  const SkipCase& c = GetParam();
  const Song& first = Long().minute;
  const Song& second = Long().eightSeconds;
  AddSongs({&first, &second});
  Use(4000, c.skipDelayMs);
  controller_->PlayPause();
  constexpr int kHeard = 10;  // block 10 is about to be heard when Next is pressed
  PlayBlocks(kHeard);
  controller_->Next();
  EXPECT_EQ(controller_->Current(), 0) << "until the hand-over";
  EXPECT_EQ(controller_->Look(), PlayLook::Pause);
  PlayBlocks(c.blocks + 1 + 4);

  const auto output = driver_.TakeOutput();
  EXPECT_TRUE(SameSamples(OutputBlocks(output, 0, kHeard + 1), first.Blocks(0, kHeard + 1)));
  // From the next block on: the fading rest of the song, and the next song
  // from kHeard + nextAfter.
  const int fading = c.blocks;
  const int nextStart = kHeard + c.nextAfter;
  auto nextPart = std::vector<std::int16_t>(static_cast<std::size_t>(nextStart - kHeard - 1) * kBlockFrames * 2, 0);
  const auto started = second.Blocks(0, kHeard + 1 + fading - nextStart);
  nextPart.insert(nextPart.end(), started.begin(), started.end());
  const auto old = Minus(OutputBlocks(output, kHeard + 1, fading), nextPart);
  if (c.fadeMs == 0) {
    EXPECT_TRUE(SameSamples(old, first.Blocks(kHeard + 1, fading)));
  } else {
    const auto attenuation = AttenuationPerBlock(old, first.Blocks(kHeard + 1, fading), kOutputFrames);
    EXPECT_TRUE(FollowsFade(attenuation, 0, static_cast<std::size_t>(fading * kOutputBlocksPerBlock), 0, 15,
                            c.fadeMs, kOutputFrames));
  }
  const int after = kHeard + 1 + fading;
  EXPECT_TRUE(SameSamples(OutputBlocks(output, after, 4), second.Blocks(after - nextStart, 4)))
      << "the old song is over";
  EXPECT_EQ(controller_->Current(), 1);
  EXPECT_EQ(list_.Selection(), 1);
}

INSTANTIATE_TEST_SUITE_P(SkipDelays, SkipTest,
                         ::testing::Values(
                             // What is in the ring: four blocks; the next song two blocks on.
                             SkipCase{0, 3, 0, 2},
                             // Treated as 200 ms: as for 0, with a fade over 313 ms.
                             SkipCase{100, 3, 313, 2},
                             SkipCase{3000, 28, 2925, 15}),
                         [](const ::testing::TestParamInfo<SkipCase>& param) {
                           return "SkipDelay" + std::to_string(param.param.skipDelayMs);
                         });

// With a short overlap a song is Ending for its last blocks before it hands
// over: Next cannot skip it, and starts the prepared song at once instead of
// stopping it with the song.
class NextNearTheEndTest : public ControllerTest, public ::testing::WithParamInterface<int> {};

TEST_P(NextNearTheEndTest, NextStartsThePreparedSongAtOnce) {
  const int heard = GetParam();  // the block about to be heard when Next is pressed
  const Song first = MakeBlocksSong(dir_, "first.wav", 12, 2, 61);
  const Song second = MakeBlocksSong(dir_, "second.wav", 14, 2, 62);
  const Song third = MakeBlocksSong(dir_, "third.wav", 14, 2, 63);
  AddSongs({&first, &second, &third});
  Use(200, 1000);
  controller_->PlayPause();
  PlayBlocks(heard);
  ASSERT_EQ(StateOf(controller_->Current()), SlotState::Ending) << "decoding has reached the end";
  controller_->Next();
  EXPECT_EQ(CurrentItem(), 1);
  EXPECT_EQ(list_.Selection(), 1);
  EXPECT_EQ(controller_->Look(), PlayLook::Pause);
  EXPECT_EQ(record_.Stopped(), 0);
  PlayBlocks(12);
  EXPECT_EQ(CurrentItem(), 1) << "the first song's own hand-over is not acted on";

  // The first song plays out its last blocks, without a fade, under the start
  // of the second; the second then plays on until it hands over itself.
  const auto output = driver_.TakeOutput();
  const int rest = 12 - heard;
  EXPECT_TRUE(SameSamples(OutputBlocks(output, 0, heard), first.Blocks(0, heard)));
  EXPECT_TRUE(SameSamples(Minus(OutputBlocks(output, heard, rest), second.Blocks(0, rest)), first.Blocks(heard, rest)));
  EXPECT_TRUE(SameSamples(OutputBlocks(output, 12, heard), second.Blocks(rest, heard)));
}

// Decoding reaches the end at block 8 (four blocks before it); the hand-over
// comes as block 11 begins.
INSTANTIATE_TEST_SUITE_P(LastBlocks, NextNearTheEndTest, ::testing::Values(8, 9, 10),
                         [](const ::testing::TestParamInfo<int>& param) {
                           return "Block" + std::to_string(param.param);
                         });

TEST_F(ControllerTest, NextDuringASkipFadeStartsTheNextSongAtOnce) {
  const Song first = MakeBlocksSong(dir_, "first.wav", 60, 2, 64);
  const Song second = MakeBlocksSong(dir_, "second.wav", 60, 2, 65);
  AddSongs({&first, &second});
  Use(4000, 3000);
  controller_->PlayPause();
  PlayBlocks(3);
  controller_->Next();
  PlayBlocks(2);
  EXPECT_EQ(CurrentItem(), 0) << "the second song waits for the middle of the fade";
  controller_->Next();
  EXPECT_EQ(CurrentItem(), 1);
  driver_.TakeOutput();
  PlayBlocks(40);
  EXPECT_EQ(CurrentItem(), 1);
  // The first song, cut 29 blocks after block 3, is over: the second plays on
  // from where it started, not again from its start.
  EXPECT_TRUE(SameSamples(OutputBlocks(driver_.TakeOutput(), 30, 10), second.Blocks(30, 10)));
}

TEST_F(ControllerTest, SkippingTheLastSongReturnsToTheStoppedState) {
  const Song& song = Long().eightSeconds;
  AddSongs({&song});
  controller_->PlayPause();
  PlayBlocks(3);
  controller_->Next();
  PlayBlocks(9);
  EXPECT_EQ(controller_->Look(), PlayLook::Pause) << "still fading out";
  PlayBlocks(2);
  EXPECT_EQ(controller_->Current(), -1);
  EXPECT_EQ(controller_->Look(), PlayLook::Play);
  EXPECT_EQ(record_.Stopped(), 1);
  // 1000 ms are nine blocks: blocks 3 to 12 are heard, 4 to 12 fading.
  const auto output = driver_.TakeOutput();
  EXPECT_TRUE(SameSamples(OutputBlocks(output, 0, 4), song.Blocks(0, 4)));
  EXPECT_TRUE(FollowsFade(AttenuationPerBlock(OutputBlocks(output, 4, 9), song.Blocks(4, 9), kOutputFrames), 0,
                          9 * kOutputBlocksPerBlock, 0, 15, 940, kOutputFrames));
  EXPECT_TRUE(AllSilent(OutputBlocks(output, 13, 1)));
  EXPECT_EQ(driver_.LiveBuffers(), 0u);
}

// --- pause ------------------------------------------------------------------

TEST_F(ControllerTest, PauseFadesTo30DbOver208MsAndStopsAndPlayFadesBackIn) {
  const Song& song = Long().eightSeconds;
  AddSongs({&song});
  controller_->PlayPause();
  PlayBlocks(5);
  controller_->PlayPause();
  EXPECT_EQ(controller_->Look(), PlayLook::Play);
  EXPECT_EQ(StateOf(0), SlotState::Paused);
  PlayBlocks(1);
  // Play while the fade still plays: the engine refuses (-18) and nothing changes.
  EXPECT_EQ(engine_.Resume(0), kErrorRefused);
  controller_->PlayPause();
  EXPECT_EQ(controller_->Look(), PlayLook::Play);
  EXPECT_EQ(StateOf(0), SlotState::Paused);
  PlayBlocks(3);
  EXPECT_EQ(driver_.PlayingBuffers(), 0u) << "stopped two blocks after the fade began";
  controller_->PlayPause();
  EXPECT_EQ(controller_->Look(), PlayLook::Pause);
  EXPECT_EQ(StateOf(0), SlotState::Playing);
  PlayBlocks(6);

  // Blocks 0-5 at full level, 6 and 7 fading to 30 dB, one block of silence,
  // then 8 at 30 dB, 9 and 10 fading back in, 11 on at full level.
  const auto output = driver_.TakeOutput();
  EXPECT_TRUE(SameSamples(OutputBlocks(output, 0, 6), song.Blocks(0, 6)));
  EXPECT_TRUE(FollowsFade(AttenuationPerBlock(OutputBlocks(output, 6, 2), song.Blocks(6, 2), kOutputFrames), 0,
                          2 * kOutputBlocksPerBlock, 0, 30, 208, kOutputFrames));
  EXPECT_TRUE(AllSilent(OutputBlocks(output, 8, 1)));
  EXPECT_TRUE(FollowsFade(AttenuationPerBlock(OutputBlocks(output, 9, 1), song.Blocks(8, 1), kOutputFrames), 0,
                          kOutputBlocksPerBlock, 30, 30, 208, kOutputFrames));
  EXPECT_TRUE(FollowsFade(AttenuationPerBlock(OutputBlocks(output, 10, 2), song.Blocks(9, 2), kOutputFrames), 0,
                          2 * kOutputBlocksPerBlock, 30, 0, 208, kOutputFrames));
  EXPECT_TRUE(SameSamples(OutputBlocks(output, 12, 3), song.Blocks(11, 3)));
}

// --- single play mode, missing files ------------------------------------------

TEST_F(ControllerTest, SinglePlayModeStopsAfterEachSong) {
  const Song first = MakeBlocksSong(dir_, "first.wav", 6, 2, 41);
  const Song second = MakeBlocksSong(dir_, "second.wav", 6, 2, 42);
  AddSongs({&first, &second});
  Use(4000, 1000, true);
  controller_->PlayPause();
  EXPECT_EQ(driver_.LiveBuffers(), 1u) << "nothing is prepared";
  EXPECT_EQ(controller_->PositionRange(), 6);
  PlayBlocks(8);
  EXPECT_EQ(controller_->Current(), -1);
  EXPECT_EQ(controller_->Look(), PlayLook::Play);
  EXPECT_EQ(record_.Stopped(), 1);
  EXPECT_EQ(list_.Selection(), 0);

  // Next while nothing plays moves the selection; Play then starts that item.
  controller_->Next();
  EXPECT_EQ(list_.Selection(), 1);
  controller_->PlayPause();
  PlayBlocks(8);
  EXPECT_EQ(controller_->Current(), -1);
  EXPECT_EQ(record_.Stopped(), 3);

  const auto output = driver_.TakeOutput();
  EXPECT_TRUE(SameSamples(OutputBlocks(output, 0, 6), first.Blocks(0, 6)));
  EXPECT_TRUE(AllSilent(OutputBlocks(output, 6, 2)));
  EXPECT_TRUE(SameSamples(OutputBlocks(output, 8, 6), second.Blocks(0, 6)));
  EXPECT_TRUE(AllSilent(OutputBlocks(output, 14, 2)));
}

TEST_F(ControllerTest, AnItemWhoseFileIsMissingIsSkipped) {
  const Song first = MakeBlocksSong(dir_, "first.wav", 6, 2, 43);
  const Song third = MakeBlocksSong(dir_, "third.wav", 6, 2, 44);
  controller_->AddFiles(engine_test::DirectoryOf(first.path), {"first.wav", "deleted.wav", "third.wav"});
  Use(0, 1000);
  controller_->PlayPause();
  PlayBlocks(12);
  EXPECT_EQ(list_.Selection(), 2);
  EXPECT_EQ(controller_->Current(), -1) << "the list has played out";
  const auto output = driver_.TakeOutput();
  EXPECT_TRUE(SameSamples(OutputBlocks(output, 0, 5), first.Blocks(0, 5)));
  EXPECT_TRUE(SameSamples(Minus(OutputBlocks(output, 5, 1), third.Blocks(0, 1)), first.Blocks(5, 1)));
  EXPECT_TRUE(SameSamples(OutputBlocks(output, 6, 5), third.Blocks(1, 5)));

  // Selected and played, the missing item gives way to the one after it.
  controller_->SelectionChanged(1);
  controller_->PlayPause();
  EXPECT_EQ(CurrentItem(), 2);
  EXPECT_EQ(list_.Selection(), 2);
  PlayBlocks(1);
  EXPECT_TRUE(SameSamples(driver_.TakeOutput(), third.Blocks(0, 1)));
}

// --- the transport buttons ----------------------------------------------------

class TransportTest : public ControllerTest {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    for (int i = 0; i < 3; ++i) {
      songs_.push_back(MakeBlocksSong(dir_, "song" + std::to_string(i) + ".wav", 30, 2, 50 + i));
    }
    AddSongs({&songs_[0], &songs_[1], &songs_[2]});
  }
  std::vector<Song> songs_;
};

TEST_F(TransportTest, PlayStartsTheSelectedItemAndStopRewindsIt) {
  controller_->SelectionChanged(1);
  EXPECT_EQ(driver_.LiveBuffers(), 0u) << "selecting while nothing plays starts nothing";
  controller_->PlayPause();
  EXPECT_EQ(record_.FirstPlays(), 1);
  EXPECT_EQ(CurrentItem(), 1);
  EXPECT_EQ(SongIn(1), 2) << "its successor is prepared";
  EXPECT_EQ(record_.Looks(), std::vector<PlayLook>{PlayLook::Pause});
  PlayBlocks(3);
  EXPECT_EQ(controller_->Position(), 3);

  controller_->Stop();
  EXPECT_EQ(controller_->Look(), PlayLook::Play);
  EXPECT_EQ(controller_->Position(), 0);
  EXPECT_EQ(StateOf(controller_->Current()), SlotState::Ready);
  EXPECT_EQ(SongIn(1), -1) << "the successor is stopped";
  PlayBlocks(2);
  controller_->PlayPause();
  EXPECT_EQ(controller_->Look(), PlayLook::Pause);
  EXPECT_EQ(SongIn(1), 2) << "prepared again";
  PlayBlocks(2);
  EXPECT_EQ(record_.FirstPlays(), 1) << "once per controller";

  const auto output = driver_.TakeOutput();
  EXPECT_TRUE(SameSamples(OutputBlocks(output, 0, 3), songs_[1].Blocks(0, 3)));
  EXPECT_TRUE(AllSilent(OutputBlocks(output, 3, 2)));
  EXPECT_TRUE(SameSamples(OutputBlocks(output, 5, 2), songs_[1].Blocks(0, 2)));
}

TEST_F(TransportTest, PrevRestartsAPlayingSongRewindsAPausedOneAndElseMovesTheSelectionUp) {
  controller_->SelectionChanged(2);
  controller_->PlayPause();
  PlayBlocks(3);
  controller_->Prev();
  EXPECT_EQ(CurrentItem(), 2);
  PlayBlocks(1);
  EXPECT_TRUE(SameSamples(OutputBlocks(driver_.TakeOutput(), 3, 1), songs_[2].Blocks(0, 1))) << "restarted";

  controller_->PlayPause();
  PlayBlocks(3);
  controller_->Prev();
  EXPECT_EQ(StateOf(controller_->Current()), SlotState::Ready);
  EXPECT_EQ(list_.Selection(), 2) << "the song was rewound, not left";

  controller_->Prev();
  EXPECT_EQ(controller_->Current(), -1);
  EXPECT_EQ(driver_.LiveBuffers(), 0u);
  EXPECT_EQ(list_.Selection(), 1);
  controller_->Prev();
  controller_->Prev();
  EXPECT_EQ(list_.Selection(), 0) << "no item above the first";
  EXPECT_EQ(controller_->Look(), PlayLook::Play);
}

TEST_F(TransportTest, ADoubleClickOnPrevPlaysTheItemAboveWhenASongPlayed) {
  controller_->SelectionChanged(2);
  controller_->PlayPause();
  PlayBlocks(2);
  driver_.TakeOutput();
  controller_->Prev();
  controller_->PrevDouble();
  EXPECT_EQ(CurrentItem(), 1);
  EXPECT_EQ(list_.Selection(), 1);
  EXPECT_EQ(controller_->Look(), PlayLook::Pause);
  PlayBlocks(1);
  EXPECT_TRUE(SameSamples(driver_.TakeOutput(), songs_[1].Blocks(0, 1)));

  // Paused: the single click rewinds, the double click stops and plays nothing.
  controller_->PlayPause();
  PlayBlocks(3);
  controller_->Prev();
  controller_->PrevDouble();
  EXPECT_EQ(controller_->Current(), -1);
  EXPECT_EQ(list_.Selection(), 0);
  EXPECT_EQ(driver_.LiveBuffers(), 0u);
  EXPECT_EQ(controller_->Look(), PlayLook::Play);
}

TEST_F(TransportTest, NextOnAPausedSongStopsItAndMovesTheSelectionDown) {
  controller_->PlayPause();
  PlayBlocks(2);
  controller_->PlayPause();
  PlayBlocks(3);
  controller_->Next();
  EXPECT_EQ(controller_->Current(), -1);
  EXPECT_EQ(controller_->Look(), PlayLook::Play);
  EXPECT_EQ(record_.Stopped(), 1);
  EXPECT_EQ(list_.Selection(), 1);
  EXPECT_EQ(driver_.LiveBuffers(), 0u) << "nothing starts";
}

TEST_F(TransportTest, SelectingAnotherItemWhilePlayingSwitchesAtOnceWithoutAFade) {
  controller_->PlayPause();
  PlayBlocks(3);
  controller_->SelectionChanged(0);
  EXPECT_EQ(CurrentItem(), 0) << "the current song's item: nothing happens";
  EXPECT_EQ(driver_.LiveBuffers(), 2u);
  driver_.TakeOutput();
  controller_->SelectionChanged(2);
  EXPECT_EQ(CurrentItem(), 2);
  EXPECT_EQ(controller_->Look(), PlayLook::Pause);
  PlayBlocks(1);
  EXPECT_TRUE(SameSamples(driver_.TakeOutput(), songs_[2].Blocks(0, 1)));

  controller_->Stop();
  controller_->SelectionChanged(1);
  EXPECT_EQ(controller_->Current(), -1) << "while nothing plays, a selection only stops what is loaded";
  EXPECT_EQ(driver_.LiveBuffers(), 0u);
}

TEST_F(TransportTest, DeleteRemovesAnItemOnlyWhenItIsNotAnotherThanTheCurrentSong) {
  controller_->DeleteKey(2);
  EXPECT_EQ(list_.Count(), 2) << "nothing current: removed";
  AddSongs({&songs_[2]});
  controller_->PlayPause();
  PlayBlocks(2);
  controller_->DeleteKey(2);
  EXPECT_EQ(list_.Count(), 3) << "another song than the current one is kept";
  driver_.TakeOutput();

  controller_->DeleteKey(0);
  EXPECT_EQ(list_.Count(), 2);
  EXPECT_EQ(list_.Item(0)->name, "song1.wav");
  EXPECT_EQ(list_.Selection(), 0);
  EXPECT_EQ(CurrentItem(), 0) << "the item that moved up plays";
  PlayBlocks(1);
  EXPECT_TRUE(SameSamples(driver_.TakeOutput(), songs_[1].Blocks(0, 1)));

  controller_->DeleteKey(1);
  EXPECT_EQ(list_.Count(), 2);
  controller_->Stop();
  controller_->DeleteKey(0);
  controller_->DeleteKey(0);
  EXPECT_EQ(list_.Count(), 0) << "the last item deleted: nothing left to play";
  EXPECT_EQ(controller_->Current(), -1);
  EXPECT_EQ(driver_.LiveBuffers(), 0u);
}

TEST_F(TransportTest, ShuffleLeavesNoItemInItsPlaceAndPlaysTheNewFirstWhenASongPlayed) {
  // A name too long for a fixed record of old is shuffled like any other.
  const Song longName = MakeBlocksSong(dir_, std::string(246, 'n') + ".wav", 30, 2, 60);
  AddSongs({&longName});
  const auto before = list_.Items();
  controller_->PlayPause();
  PlayBlocks(2);
  driver_.TakeOutput();
  std::srand(5);
  controller_->Shuffle();
  const auto after = list_.Items();
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    EXPECT_NE(after[i], before[i]) << i;
    EXPECT_EQ(std::ranges::count(before, after[i]), 1);
  }
  EXPECT_EQ(list_.Selection(), 0);
  EXPECT_EQ(CurrentItem(), 0);
  EXPECT_EQ(SongIn(1), 1) << "the new second item is prepared";
  std::map<std::string, const Song*> byName;
  for (const Song& song : songs_) byName[engine_test::NameOf(song.path)] = &song;
  byName[engine_test::NameOf(longName.path)] = &longName;
  PlayBlocks(1);
  EXPECT_TRUE(SameSamples(driver_.TakeOutput(), byName.at(after[0].name)->Blocks(0, 1)));

  controller_->Stop();
  controller_->Shuffle();
  EXPECT_EQ(list_.Selection(), -1);
  EXPECT_EQ(controller_->Current(), -1) << "stopped before: nothing plays after";
  EXPECT_EQ(driver_.LiveBuffers(), 0u);
}

TEST_F(TransportTest, FilesAddedWhileTheLastItemPlaysFollowIt) {
  Use(0, 1000);
  controller_->SelectionChanged(2);
  controller_->PlayPause();
  EXPECT_EQ(SongIn(1), -1) << "the last item: no successor";
  const Song added = MakeBlocksSong(dir_, "added.wav", 8, 2, 70);
  AddSongs({&added});
  EXPECT_EQ(record_.ListChanges(), 4);
  EXPECT_EQ(SongIn(1), 3) << "prepared as the successor";
  EXPECT_EQ(controller_->PositionRange(), 28);
  PlayBlocks(31);
  EXPECT_EQ(CurrentItem(), 3);
  EXPECT_EQ(list_.Selection(), 3);
  const auto output = driver_.TakeOutput();
  EXPECT_TRUE(SameSamples(OutputBlocks(output, 30, 1), added.Blocks(1, 1)));
}

TEST_F(TransportTest, OpenFromTextReplacesTheListAndPlaysOrAppendsToIt) {
  const Song opened = MakeBlocksSong(dir_, "Opened.MP3.wav", 20, 2, 80);
  controller_->PlayPause();
  PlayBlocks(2);
  driver_.TakeOutput();
  controller_->OpenFromText(false, "\"" + opened.path + "\"");
  ASSERT_EQ(list_.Count(), 1);
  EXPECT_EQ(list_.Item(0)->name, "Opened.MP3.wav");
  EXPECT_EQ(list_.Selection(), 0);
  EXPECT_EQ(CurrentItem(), 0);
  PlayBlocks(1);
  EXPECT_TRUE(SameSamples(driver_.TakeOutput(), opened.Blocks(0, 1)));

  controller_->OpenFromText(true, songs_[1].path);
  EXPECT_EQ(list_.Count(), 2);
  EXPECT_EQ(SongIn(1), 1) << "appended after the playing last item: prepared";
  controller_->OpenFromText(false, "/P");
  controller_->OpenFromText(true, dir_.File("missing.wav"));
  controller_->OpenFromText(false, songs_[0].path.substr(0, songs_[0].path.size() - 4));
  EXPECT_EQ(list_.Count(), 2) << "texts that name nothing playable change nothing";
  EXPECT_EQ(CurrentItem(), 0);

  controller_->OpenFromText(false, "");
  EXPECT_EQ(list_.Count(), 0);
  EXPECT_EQ(list_.DirectoryCount(), 0);
  EXPECT_EQ(controller_->Current(), -1);
  EXPECT_EQ(controller_->Look(), PlayLook::Play);
  EXPECT_EQ(driver_.LiveBuffers(), 0u);
}

TEST_F(TransportTest, PositionsFollowTheSongUnlessTheControlIsHeldAndSeekingMovesIt) {
  controller_->PlayPause();
  PlayBlocks(3);
  EXPECT_EQ(controller_->Position(), 3);
  controller_->SeekTo(20);
  EXPECT_EQ(engine_.GetPosition(controller_->Current()), 21);
  driver_.TakeOutput();
  PlayBlocks(1);
  EXPECT_TRUE(SameSamples(driver_.TakeOutput(), songs_[0].Blocks(20, 1)));
  EXPECT_EQ(controller_->Position(), 21);
  controller_->HoldPosition();
  PlayBlocks(2);
  EXPECT_EQ(controller_->Position(), 21) << "held";
  controller_->SeekTo(500);
  EXPECT_EQ(controller_->Position(), 26) << "past the end: where the song can go on";
  PlayBlocks(1);
  EXPECT_EQ(controller_->Position(), 27);
  const auto positions = record_.Positions();
  EXPECT_EQ(std::vector<int>(positions.begin(), positions.begin() + 3), (std::vector<int>{1, 2, 3}));
}

// Pause, move the position, Play, again and again: the song keeps its slot
// and its successor, which is prepared once, and plays on to hand over to it.
TEST_F(TransportTest, PauseSeekAndPlayAgainKeepTheSongAndItsSuccessor) {
  controller_->PlayPause();
  PlayBlocks(2);
  const int current = controller_->Current();
  int successor = -1;
  for (int slot = 0; slot < kSlotCount; ++slot) {
    if (slot != current && SongIn(slot) == 1) successor = slot;
  }
  ASSERT_GE(successor, 0);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    controller_->PlayPause();
    PlayBlocks(3);
    controller_->SeekTo(5);
    controller_->PlayPause();
    EXPECT_EQ(controller_->Current(), current);
    EXPECT_EQ(SongIn(successor), 1) << "the same successor";
    int loaded = 0;
    for (int slot = 0; slot < kSlotCount; ++slot) loaded += engine_.CheckSlot(slot) == 0;
    EXPECT_EQ(loaded, 2);
    driver_.TakeOutput();
    PlayBlocks(1);
    ASSERT_TRUE(SameSamples(driver_.TakeOutput(), songs_[0].Blocks(5, 1)));
  }
  PlayBlocks(24);
  EXPECT_EQ(CurrentItem(), 1) << "handed over";
  EXPECT_EQ(controller_->Current(), successor);
}

TEST_F(TransportTest, AfterShutdownANewControllerPlaysTheSelectionAgain) {
  controller_->SelectionChanged(1);
  controller_->PlayPause();
  PlayBlocks(2);
  EXPECT_TRUE(controller_->Shutdown());
  EXPECT_FALSE(controller_->Shutdown()) << "once";
  EXPECT_EQ(controller_->Look(), PlayLook::Play);
  EXPECT_EQ(controller_->PositionRange(), 100);
  EXPECT_EQ(controller_->Position(), 0);
  for (int slot = 0; slot < kSlotCount; ++slot) EXPECT_EQ(StateOf(slot), SlotState::Free);
  driver_.TakeOutput();

  engine_test::ViewRecord record;
  PlayerController resumed(engine_, list_, clock_, PlayerSettings{}, record.View());
  ASSERT_TRUE(resumed.Start());
  std::thread window([&] { resumed.ResumeAfterRestart(); });
  while (clock_.Sleepers() == 0) std::this_thread::yield();
  EXPECT_EQ(driver_.LiveBuffers(), 0u) << "not before 550 ms";
  clock_.AdvanceMs(550);
  window.join();
  EXPECT_EQ(resumed.Look(), PlayLook::Pause);
  EXPECT_EQ(record.FirstPlays(), 1);
  EXPECT_EQ(resumed.SlotSong(resumed.Current()), 1);
  PlayBlocks(1);
  EXPECT_TRUE(SameSamples(driver_.TakeOutput(), songs_[1].Blocks(0, 1)));
  resumed.Shutdown();
}

TEST_F(TransportTest, APlayDuringTheResumeWaitIsTheOnlySongThatPlays) {
  controller_->SelectionChanged(1);
  controller_->PlayPause();
  ASSERT_TRUE(controller_->Shutdown());
  driver_.TakeOutput();

  PlayerController resumed(engine_, list_, clock_, PlayerSettings{}, record_.View());
  ASSERT_TRUE(resumed.Start());
  std::thread window([&] { resumed.ResumeAfterRestart(); });
  while (clock_.Sleepers() == 0) std::this_thread::yield();
  resumed.PlayPause();
  const int played = resumed.Current();
  ASSERT_GE(played, 0);
  const std::size_t buffers = driver_.LiveBuffers();
  clock_.AdvanceMs(550);
  window.join();
  EXPECT_EQ(resumed.Current(), played) << "the song the user started stays current";
  EXPECT_EQ(driver_.LiveBuffers(), buffers) << "no second song was loaded";
  EXPECT_EQ(resumed.Look(), PlayLook::Pause);
  resumed.Shutdown();
}

}  // namespace
}  // namespace calyra
