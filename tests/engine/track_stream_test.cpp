// One song streamed through its sound buffer, serviced by hand: priming, the
// refill per block, the end, late services, seeks, the pause fade and the
// schedule's hand-over.

#include "engine/track_stream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "tests/engine/engine_fixtures.h"
#include "tests/engine/test_driver.h"

namespace calyra {
namespace {

using engine_test::AllSilent;
using engine_test::MakeBlocksSong;
using engine_test::MakeSong;
using engine_test::OutputBlocks;
using engine_test::SameSamples;
using engine_test::Song;
using engine_test::TestDriver;

constexpr std::chrono::milliseconds kNoWait{0};

class TrackStreamTest : public ::testing::Test {
 protected:
  explicit TrackStreamTest(std::uint32_t outputFrames = engine_test::kOutputFrames) : driver_(clock_, outputFrames) {
    driver_.Open(nullptr, kSlotCount);
  }

  std::unique_ptr<TrackStream> LoadReady(const Song& song) {
    state_ = SlotState::Loading;
    auto stream = std::make_unique<TrackStream>(driver_, state_, event_, 0);
    EXPECT_EQ(stream->Load(song.path), 0);
    state_ = SlotState::Ready;
    return stream;
  }

  std::unique_ptr<TrackStream> StartPlaying(const Song& song) {
    auto stream = LoadReady(song);
    EXPECT_TRUE(stream->Start());
    state_ = SlotState::Playing;
    return stream;
  }

  // One song block of output; true when the slot's event fired.
  bool PlayBlock() {
    driver_.RenderBlocks(1);
    return event_.Wait(kNoWait);
  }

  // Plays and services on every notification until the song has freed its
  // slot; returns the number of services.
  int PlayToEnd(TrackStream& stream, int limit = 500) {
    int services = 0;
    for (int block = 0; block < limit && state_ != SlotState::Free; ++block) {
      if (!PlayBlock()) continue;
      stream.Service();
      ++services;
    }
    return services;
  }

  VirtualClock clock_;
  TestDriver driver_;
  std::atomic<SlotState> state_{SlotState::Free};
  AutoResetEvent event_;
  test::TempDir dir_;
};

TEST_F(TrackStreamTest, ATenBlockSongEndsItselfAfterPrimingAndTenServices) {
  const Song song = MakeBlocksSong(dir_, "ten.wav", 10);
  auto stream = LoadReady(song);
  EXPECT_EQ(stream->Position(), 1) << "priming hands out four blocks: blockCounter 4";
  EXPECT_EQ(stream->EndBlock(), 10);
  ASSERT_TRUE(stream->Start());
  state_ = SlotState::Playing;

  for (int service = 1; service <= 10; ++service) {
    ASSERT_TRUE(PlayBlock()) << "one notification per block played, service " << service;
    EXPECT_EQ(stream->Position(), service) << "blockCounter " << service + 3;
    EXPECT_EQ(stream->Service(), 0u);
    // The read at blockCounter 10 ends the source: the song is Ending from there.
    const SlotState expected = service == 10 ? SlotState::Free
                               : service >= 6 ? SlotState::Ending
                                              : SlotState::Playing;
    EXPECT_EQ(state_, expected) << "after service " << service;
  }
  EXPECT_EQ(driver_.LiveBuffers(), 0u) << "playing = 10 > endBlock - 1: the stream ended itself at blockCounter 14";
  EXPECT_FALSE(PlayBlock());

  const auto output = driver_.TakeOutput();
  EXPECT_TRUE(SameSamples(OutputBlocks(output, 0, 10), song.Blocks(0, 10)));
  EXPECT_TRUE(AllSilent(OutputBlocks(output, 10, 1)));
}

TEST_F(TrackStreamTest, ShortSongsAreHeardForTheirOwnLengthThenEnd) {
  struct Case {
    std::uint32_t frames;
    std::uint32_t channels;
  };
  for (const Case c : {Case{100, 2}, Case{kBlockFrames, 1}, Case{2 * kBlockFrames + 7, 2}, Case{3 * kBlockFrames, 1},
                       Case{5 * kBlockFrames + 1, 2}}) {
    const Song song = MakeSong(dir_, "short.wav", c.frames, c.channels, c.frames);
    auto stream = LoadReady(song);
    EXPECT_EQ(stream->Position(), 1) << c.frames;
    ASSERT_TRUE(stream->Start());
    state_ = SlotState::Playing;
    EXPECT_EQ(PlayToEnd(*stream), song.BlockCount()) << c.frames;
    const auto output = driver_.TakeOutput();
    EXPECT_TRUE(SameSamples(output, song.Blocks(0, song.BlockCount()))) << c.frames;
  }
}

// The engine thread was held up: the services of `skipped` blocks never ran.
// The stream catches up block by block, or restarts its ring once four blocks
// are stale, and what is heard stays the song without a gap.
TEST_F(TrackStreamTest, LateServicesCatchUpWithoutAGap) {
  const Song song = MakeBlocksSong(dir_, "late.wav", 16);
  struct Case {
    int skipped;
    int refilled;  // blocks the late service hands out
  };
  for (const Case c : {Case{1, 2}, Case{2, 3}, Case{3, 4}}) {
    auto stream = StartPlaying(song);
    ASSERT_TRUE(PlayBlock());
    stream->Service();
    ASSERT_TRUE(PlayBlock());  // this service is missed ...
    for (int block = 1; block < c.skipped; ++block) EXPECT_FALSE(PlayBlock()) << "nothing is armed";
    PlayBlock();  // ... and so are the blocks played meanwhile
    const std::int32_t before = stream->Position();
    EXPECT_EQ(stream->Service(), 0u);
    EXPECT_EQ(stream->Position() - before, c.refilled) << "skipped " << c.skipped;
    EXPECT_TRUE(PlayBlock()) << "armed again for the end of the block being heard";
    stream->Service();
    PlayToEnd(*stream);
    EXPECT_TRUE(SameSamples(driver_.TakeOutput(), song.Blocks(0, 16))) << "skipped " << c.skipped;
  }
}

// Lateness is what the buffer has played since the last service, whatever the
// clock says: four blocks played restart the ring, and any time during which
// the mixer took no song block (a test tone) is no lateness at all.
TEST_F(TrackStreamTest, FourBlocksPlayedSinceTheLastServiceRefillTheWholeRing) {
  const Song song = MakeBlocksSong(dir_, "held.wav", 12);
  driver_.advanceClock = false;
  auto stream = StartPlaying(song);
  ASSERT_TRUE(PlayBlock());
  stream->Service();
  for (int block = 0; block < 4; ++block) PlayBlock();
  const std::int32_t before = stream->Position();
  stream->Service();
  EXPECT_EQ(stream->Position() - before, 4);
  PlayToEnd(*stream);
  EXPECT_EQ(state_, SlotState::Free);
  EXPECT_TRUE(SameSamples(driver_.TakeOutput(), song.Blocks(0, 12)));
}

TEST_F(TrackStreamTest, TimeWhileTheMixerTakesNoSongBlockIsNoLateness) {
  const Song song = MakeBlocksSong(dir_, "tone.wav", 12);
  struct Case {
    int playedFirst;  // song blocks heard before the hold
    int heldBlocks;   // output held (a tone) for this many song blocks
  };
  for (const Case c : {Case{0, 10}, Case{3, 20}, Case{3, 3}}) {
    SCOPED_TRACE(testing::Message() << c.playedFirst << " blocks, then held for " << c.heldBlocks);
    auto stream = StartPlaying(song);
    for (int block = 0; block < c.playedFirst; ++block) {
      ASSERT_TRUE(PlayBlock());
      stream->Service();
    }
    driver_.holdSongs = true;
    for (int block = 0; block < c.heldBlocks; ++block) EXPECT_FALSE(PlayBlock()) << "nothing played";
    driver_.holdSongs = false;
    const std::int32_t before = stream->Position();
    ASSERT_TRUE(PlayBlock());
    stream->Service();
    EXPECT_EQ(stream->Position() - before, 1) << "one block refilled, none skipped";
    PlayToEnd(*stream);
    const auto output = driver_.TakeOutput();
    EXPECT_TRUE(SameSamples(OutputBlocks(output, 0, c.playedFirst), song.Blocks(0, c.playedFirst)));
    EXPECT_TRUE(AllSilent(OutputBlocks(output, c.playedFirst, c.heldBlocks)));
    EXPECT_TRUE(SameSamples(OutputBlocks(output, c.playedFirst + c.heldBlocks, 12 - c.playedFirst),
                            song.Blocks(c.playedFirst, 12 - c.playedFirst)));
  }
}

TEST_F(TrackStreamTest, AWakeUpBeforeAnyBlockWasPlayedChangesNothing) {
  // A slot's event may still be pending from the song deleted before this one.
  const Song song = MakeBlocksSong(dir_, "stale.wav", 6);
  auto stream = StartPlaying(song);
  EXPECT_EQ(stream->Service(), 0u);
  EXPECT_EQ(stream->Position(), 1);
  EXPECT_EQ(PlayToEnd(*stream), 6);
  EXPECT_TRUE(SameSamples(driver_.TakeOutput(), song.Blocks(0, 6)));
}

TEST_F(TrackStreamTest, SeeksWhilePlayingContinueAtTheBlockReached) {
  const Song song = MakeBlocksSong(dir_, "seek.wav", 20);
  auto stream = StartPlaying(song);
  for (int block = 0; block < 3; ++block) {
    ASSERT_TRUE(PlayBlock());
    stream->Service();
  }
  EXPECT_EQ(stream->Seek(12, true), 12);
  EXPECT_EQ(state_, SlotState::Playing);
  EXPECT_EQ(PlayToEnd(*stream), 8);
  const auto output = driver_.TakeOutput();
  EXPECT_TRUE(SameSamples(OutputBlocks(output, 0, 3), song.Blocks(0, 3)));
  EXPECT_TRUE(SameSamples(OutputBlocks(output, 3, 8), song.Blocks(12, 8)));
}

TEST_F(TrackStreamTest, ASongWhoseDecodingHasFinishedSeeksLikeAnyOther) {
  const Song song = MakeBlocksSong(dir_, "tail.wav", 10);
  auto stream = StartPlaying(song);
  for (int block = 0; block < 6; ++block) {
    ASSERT_TRUE(PlayBlock());
    stream->Service();
  }
  ASSERT_EQ(state_, SlotState::Ending) << "decoding has finished";
  driver_.TakeOutput();
  EXPECT_EQ(stream->Seek(2, true), 2);
  EXPECT_EQ(state_, SlotState::Playing);
  EXPECT_EQ(PlayToEnd(*stream), 8);
  EXPECT_TRUE(SameSamples(driver_.TakeOutput(), song.Blocks(2, 8)));
}

TEST_F(TrackStreamTest, TheScheduleHandsOverAtItsBlockAndFadesTheSong) {
  // 4702 ms: a quarter of it is 1175 ms, eleven blocks before the end.
  const Song song = MakeBlocksSong(dir_, "handover.wav", 45);
  auto stream = StartPlaying(song);
  EXPECT_EQ(stream->PrepareCrossfade(5, 0, 60000, 5000), 33);
  std::vector<std::uint32_t> results;
  for (int block = 0; block < 60 && state_ != SlotState::Free; ++block) {
    if (!PlayBlock()) continue;
    results.push_back(stream->Service());
    if (results.size() == 34) {
      EXPECT_EQ(state_, SlotState::NextStarted);
    }
  }
  ASSERT_EQ(results.size(), 45u);
  for (std::size_t service = 0; service < results.size(); ++service) {
    EXPECT_EQ(results[service], service == 33 ? HandOverResult(5) : 0u) << "service " << service + 1;
  }
  // Blocks 0 to 33 at full level, then a fade to 15 dB over 11 blocks (1149 ms).
  const auto output = driver_.TakeOutput();
  EXPECT_TRUE(SameSamples(OutputBlocks(output, 0, 34), song.Blocks(0, 34)));
  const auto attenuation = engine_test::AttenuationPerBlock(output, song.Blocks(0, 45), engine_test::kOutputFrames);
  EXPECT_TRUE(engine_test::FollowsFade(attenuation, 34 * 8, 11 * 8, 0, 15, 1149, engine_test::kOutputFrames));
}

TEST_F(TrackStreamTest, ASkipCutsTheSongFadesItAndMovesTheHandOverToTheMiddleOfTheFade) {
  const Song song = MakeBlocksSong(dir_, "skipped.wav", 60);
  auto stream = StartPlaying(song);
  ASSERT_EQ(stream->PrepareCrossfade(4, 0, 60000, 4000), 45);
  std::vector<std::uint32_t> results;
  for (int block = 0; block < 10; ++block) {
    ASSERT_TRUE(PlayBlock());
    results.push_back(stream->Service());
  }
  // Block 10 is next to be heard. 1000 ms are nine blocks: the song ends after
  // block 19, fades from block 11 over 940 ms, and hands over at block 15.
  stream->SkipWithFade(1000);
  EXPECT_EQ(stream->EndBlock(), 20);
  for (int block = 0; block < 30 && state_ != SlotState::Free; ++block) {
    if (PlayBlock()) results.push_back(stream->Service());
  }
  ASSERT_EQ(results.size(), 20u);
  for (std::size_t service = 0; service < results.size(); ++service) {
    EXPECT_EQ(results[service], service == 14 ? HandOverResult(4) : 0u) << "service " << service + 1;
  }
  const auto output = driver_.TakeOutput();
  EXPECT_TRUE(SameSamples(OutputBlocks(output, 0, 11), song.Blocks(0, 11)));
  const auto attenuation = engine_test::AttenuationPerBlock(output, song.Blocks(0, 20), engine_test::kOutputFrames);
  EXPECT_TRUE(engine_test::FollowsFade(attenuation, 11 * 8, 9 * 8, 0, 15, 940, engine_test::kOutputFrames));
  EXPECT_TRUE(AllSilent(OutputBlocks(output, 20, 10)));
}

TEST_F(TrackStreamTest, ASongPausedAtItsHandOverBlockStaysPausedAndHandsOverAtItsEnd) {
  const Song song = MakeBlocksSong(dir_, "paused.wav", 40);
  auto stream = StartPlaying(song);
  ASSERT_EQ(stream->PrepareCrossfade(6, 0, 60000, 4000), 30);
  for (int block = 0; block < 30; ++block) {
    ASSERT_TRUE(PlayBlock());
    ASSERT_EQ(stream->Service(), 0u);
  }
  // Block 30 is being heard; the pause fade starts with block 31, the hand-over block.
  ASSERT_TRUE(stream->StartPauseFade());
  EXPECT_FALSE(stream->StartPauseFade()) << "already asked for";
  state_ = SlotState::Paused;
  for (int block = 0; block < 10; ++block) {
    if (PlayBlock()) {
      EXPECT_EQ(stream->Service(), 0u) << "no hand-over while paused";
    }
  }
  EXPECT_EQ(state_, SlotState::Paused);
  EXPECT_EQ(driver_.PlayingBuffers(), 0u);

  ASSERT_TRUE(stream->Start());
  state_ = SlotState::Playing;
  std::vector<std::uint32_t> results;
  for (int block = 0; block < 20 && state_ != SlotState::Free; ++block) {
    if (PlayBlock()) results.push_back(stream->Service());
  }
  ASSERT_FALSE(results.empty());
  EXPECT_EQ(results.back(), HandOverResult(6));
  results.pop_back();
  for (const std::uint32_t result : results) EXPECT_EQ(result, 0u);
}

// Output blocks that do not divide a song block, so notifications fall inside
// blocks and the kept notification of a pause is told apart from a new one.
class PauseFadeTest : public TrackStreamTest {
 protected:
  static constexpr std::uint32_t kFrames = 1024;
  PauseFadeTest() : TrackStreamTest(kFrames) {}

  // One output block, serviced when the event fired; true when it fired.
  bool Step(TrackStream& stream) {
    driver_.RenderOutputBlock();
    if (!event_.Wait(kNoWait)) return false;
    stream.Service();
    return true;
  }
};

TEST_F(PauseFadeTest, PauseFadesOutAndStopsResumeKeepsThePendingNotificationAndFadesBackIn) {
  const Song song = MakeBlocksSong(dir_, "pause.wav", 40);
  auto stream = StartPlaying(song);
  std::uint64_t played = 0;
  while (played < 6 * kBlockFrames + 2000) {
    Step(*stream);
    played += kFrames;
  }
  const std::uint64_t fadeFrom = (played / kBlockFrames + 1) * kBlockFrames;
  stream->StartPauseFade();
  state_ = SlotState::Paused;
  while (driver_.PlayingBuffers() == 1) {
    EXPECT_FALSE(stream->Start()) << "the fade still plays: the buffer cannot be started";
    Step(*stream);
    played += kFrames;
  }
  // The fade starts with the next block and the buffer stops two blocks later.
  EXPECT_GE(played, fadeFrom + 2 * kBlockFrames);
  EXPECT_LT(played, fadeFrom + 2 * kBlockFrames + kFrames);
  for (int idle = 0; idle < 30; ++idle) EXPECT_FALSE(Step(*stream));

  ASSERT_TRUE(stream->Start());
  state_ = SlotState::Playing;
  // The notification armed for the end of the block it stopped in still counts.
  const std::uint64_t untilBlockEnd = (played / kBlockFrames + 1) * kBlockFrames - played;
  int renders = 1;
  while (!Step(*stream)) ++renders;
  EXPECT_EQ(renders, static_cast<int>((untilBlockEnd + kFrames - 1) / kFrames));
  for (int block = 0; block < 40; ++block) Step(*stream);

  const auto output = driver_.TakeOutput();
  const std::uint64_t stoppedAt = played;
  const std::uint64_t gap = 30 * kFrames;
  const auto songFrames = song.Blocks(0, 40);
  const auto songAt = [&](std::uint64_t frame, std::uint64_t count) { return engine_test::Frames(songFrames, frame, count); };
  EXPECT_TRUE(SameSamples(engine_test::Frames(output, 0, fadeFrom), songAt(0, fadeFrom)));
  EXPECT_TRUE(AllSilent(engine_test::Frames(output, stoppedAt, gap)));
  // The rest of the block it stopped in is heard at 30 dB ...
  const auto quiet = engine_test::Frames(output, stoppedAt + gap, untilBlockEnd);
  const auto loud = songAt(stoppedAt, untilBlockEnd);
  for (std::size_t i = 0; i < quiet.size(); ++i) {
    ASSERT_LE(std::abs(quiet[i]), std::abs(loud[i]) * 0.0317 + 1) << "sample " << i;
  }
  // ... and two blocks later the song is back at full level, nothing skipped.
  const std::uint64_t fullFrom = stoppedAt + untilBlockEnd + 3 * kBlockFrames;
  EXPECT_TRUE(SameSamples(engine_test::Frames(output, fullFrom + gap, 3 * kBlockFrames), songAt(fullFrom, 3 * kBlockFrames)));
}

}  // namespace
}  // namespace calyra
