// calyra-tool render: the player on the render device with a virtual clock,
// asserted on the samples of the WAV file it writes. Every test renders with
// 512-frame output blocks: a song block (4608 frames) is nine of them, and the
// first song starts after the eight silent blocks the driver primes.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "signals/note_table.h"
#include "tests/tools/player_fixture.h"

namespace calyra {
namespace {

using tools_test::AttenuationPerBlock;
using tools_test::FirstSound;
using tools_test::FollowsFade;
using tools_test::Frames;
using tools_test::kLeft;
using tools_test::kOutputBlockFrames;
using tools_test::kRight;
using tools_test::kRingBlocks;
using tools_test::Mark;
using tools_test::PlaysSong;
using tools_test::ReadWav;
using tools_test::Result;
using tools_test::Silent;
using tools_test::SoundEnd;
using tools_test::Wav;

constexpr std::size_t kSongBlock = kBlockFrames;
// Where the first song starts when nothing comes before it.
constexpr std::size_t kFirstSongFrame = kRingBlocks * kOutputBlockFrames;
// The render ends 550 ms after the player shuts down, the ring played out first.
const std::size_t kShutdownFrames = Frames(0.55);

// An action at `seconds` is taken before the first output block that starts
// at or after it, and the mixer is then eight blocks ahead of the output: the
// output frame from which its effect can be heard.
std::size_t HeardFrom(double seconds) {
  const auto taken = static_cast<std::size_t>(std::ceil(seconds * kTargetRate / kOutputBlockFrames));
  return (taken + kRingBlocks) * kOutputBlockFrames;
}

// The song block (of a song that started at songStart, from its block 0) that
// begins after the one being heard when an action at `seconds` is taken: where
// a skip or pause takes effect.
std::size_t BlockAfterAction(double seconds, std::size_t songStart) {
  return (HeardFrom(seconds) - songStart) / kSongBlock + 1;
}

class RenderTest : public tools_test::PlayerCommandTest {
 protected:
  // Renders with 512-frame blocks over any earlier output; the arguments go
  // before OUT.wav.
  Result Render(std::vector<std::string> options, const std::vector<std::string>& files,
                const std::string& out = "out.wav") {
    std::vector<std::string> args = {"render", "--force", "--bufsize", "512"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(out);
    args.insert(args.end(), files.begin(), files.end());
    return Run(args);
  }

  // Renders and reads the output, which must be a complete WAV file.
  Wav RenderWav(std::vector<std::string> options, const std::vector<std::string>& files) {
    const Result result = Render(std::move(options), files);
    EXPECT_EQ(result.code, cli::kExitOk) << result.err;
    EXPECT_EQ(result.err, "");
    const Wav wav = ReadWav(Path("out.wav"));
    EXPECT_TRUE(wav.valid) << "the header does not match the file";
    EXPECT_EQ(result.out, "frames=" + std::to_string(wav.FrameCount()) + "\n");
    return wav;
  }
};

TEST_F(RenderTest, TheSameCommandWritesTheSameBytesEveryRun) {
  const std::vector<std::string> songs = {Song("a.wav", Frames(6), kLeft), Song("b.wav", Frames(5), kRight),
                                          Song("c.wav", Frames(4), kLeft)};
  // The stored settings' start-up sweep, crossfades, a pause and a resume
  // during a hand-over, a skip, the volume, a seek, a tone, Prev and the
  // shut-down sweep.
  const std::vector<std::string> actions = {
      "--overlap", "2000",          "--skip-delay", "500",           "--at", "1.3:play",
      "--at",      "1.9:play",      "--at",         "2.6:next",      "--at", "3:volume=5",
      "--at",      "3.4:seek=10",   "--at",         "5:sine=right,440,0.2,12", "--at", "6:prev",
      "--at",      "6.8:select=0",  "--at",         "8.1:prev2"};
  std::vector<std::string> runs;
  for (const char* out : {"first.wav", "second.wav"}) {
    const Result result = Render(actions, songs, out);
    ASSERT_EQ(result.code, cli::kExitOk) << result.err;
    const Wav wav = ReadWav(Path(out));
    EXPECT_TRUE(wav.valid);
    EXPECT_EQ(result.out, "frames=" + std::to_string(wav.FrameCount()) + "\n");
    std::ifstream in(Path(out), std::ios::binary);
    runs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ASSERT_GT(runs[0].size(), 44u + 4 * Frames(8));
  EXPECT_TRUE(runs[0] == runs[1]) << "the two renders differ";
}

// The DirectX driver's looping buffer plays what the MMSys Wav driver's queue
// plays, only later: it starts once its first block has been heard.
TEST_F(RenderTest, TheDirectXDriverPlaysTheSameSamplesLaterAndTheSameBytesEveryRun) {
  const std::vector<std::string> songs = {Song("a.wav", Frames(5), kLeft), Song("b.wav", Frames(4.5), kRight)};
  const Wav wav = RenderWav({"--no-effect", "--overlap", "1000"}, songs);
  std::vector<Wav> dx;
  for (int run = 0; run < 2; ++run) dx.push_back(RenderWav({"--no-effect", "--overlap", "1000", "--driver", "dx"}, songs));
  ASSERT_EQ(dx[0].left, dx[1].left);
  ASSERT_EQ(dx[0].right, dx[1].right);

  const std::optional<std::size_t> wavStart = FirstSound(wav.left);
  const std::optional<std::size_t> dxStart = FirstSound(dx[0].left);
  ASSERT_TRUE(wavStart && dxStart);
  EXPECT_EQ(*wavStart, kFirstSongFrame);
  ASSERT_GE(*dxStart, *wavStart);
  EXPECT_EQ((*dxStart - *wavStart) % kOutputBlockFrames, 0u) << "whole blocks later";
  const std::size_t delay = *dxStart - *wavStart;
  const std::size_t heard = SoundEnd(wav.right) - *wavStart;
  ASSERT_GT(heard, Frames(8.5));
  ASSERT_GE(dx[0].FrameCount(), *dxStart + heard);
  for (std::size_t f = 0; f < heard; f += 1) {
    ASSERT_EQ(dx[0].left[*wavStart + delay + f], wav.left[*wavStart + f]) << "frame " << f;
    ASSERT_EQ(dx[0].right[*wavStart + delay + f], wav.right[*wavStart + f]) << "frame " << f;
  }
}

struct CrossfadeCase {
  const char* name;
  double currentSeconds;
  double nextSeconds;
  int overlapMs;
  int seekBlock;      // where the current song is sought to as it starts
  int handOverBlock;  // the current song's block at whose start the next one starts
  std::uint32_t fadeMs;  // 0: no fade
  const char* duration;
};

// The current song (left) and the next one (right) as the render plays them.
void ExpectCrossfade(const Wav& wav, const CrossfadeCase& c) {
  const std::vector<std::int16_t>& current = wav.Channel(kLeft);
  const std::vector<std::int16_t>& next = wav.Channel(kRight);
  const std::uint64_t seekFrame = std::uint64_t{kSongBlock} * static_cast<std::uint64_t>(c.seekBlock);
  const std::uint64_t handOverFrame = std::uint64_t{kSongBlock} * static_cast<std::uint64_t>(c.handOverBlock);
  ASSERT_EQ(FirstSound(current), kFirstSongFrame);
  const std::size_t handOver = kFirstSongFrame + handOverFrame - seekFrame;
  const std::size_t end = kFirstSongFrame + Frames(c.currentSeconds) - seekFrame;
  EXPECT_TRUE(PlaysSong(current, kFirstSongFrame, seekFrame, handOver - kFirstSongFrame)) << "before the hand-over";
  EXPECT_EQ(FirstSound(next), handOver) << "the next song starts at the hand-over block";
  EXPECT_TRUE(PlaysSong(next, handOver, 0, Frames(0.5)));
  EXPECT_EQ(SoundEnd(current), end) << "the current song is heard to its end";
  if (c.fadeMs == 0) {
    EXPECT_TRUE(PlaysSong(current, handOver, handOverFrame, end - handOver)) << "no fade";
  } else {
    const std::size_t blocks = (end - handOver) / kOutputBlockFrames;
    EXPECT_TRUE(FollowsFade(AttenuationPerBlock(current, handOver, handOverFrame, blocks), 0.0, 15.0, c.fadeMs))
        << "to 15 dB over " << c.fadeMs << " ms from the hand-over to its end";
  }
}

TEST_F(RenderTest, TheOverlapPutsTheHandOverAndTheFadeOfTheOldSong) {
  // 8 s: 77 blocks; 60 s: 575; 100 s: 958.
  const CrossfadeCase cases[] = {
      {"no overlap: the next song starts as the last block begins", 8, 60, 0, 0, 76, 0, "9"},
      {"150 ms is taken as 200 ms: one block, too short to fade", 8, 60, 150, 0, 76, 0, "9"},
      {"5000 ms: a quarter of the 8 s song, 19 blocks, fading over 1985 ms", 8, 60, 5000, 0, 58, 1985, "9"},
      {"the shorter song counts whichever comes first", 60, 8, 5000, 540, 556, 1985, "5"},
      {"30000 ms is taken as 20000 ms: 191 blocks, fading over 19957 ms", 100, 100, 30000, 740, 767, 19957, "24"},
  };
  for (const CrossfadeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string current = Song("current.wav", Frames(c.currentSeconds), kLeft);
    const std::string next = Song("next.wav", Frames(c.nextSeconds), kRight);
    std::vector<std::string> options = {"--no-effect", "--overlap", std::to_string(c.overlapMs), "--duration",
                                        c.duration};
    if (c.seekBlock > 0) options.insert(options.end(), {"--at", "0:seek=" + std::to_string(c.seekBlock)});
    ExpectCrossfade(RenderWav(options, {current, next}), c);
  }
}

TEST_F(RenderTest, SongsShorterThan4001MsNeverFadeButStillHandOverEarly) {
  // 4000 ms and 4001.99 ms are both 39 blocks; a quarter of either is 1000 ms, 9 blocks.
  const CrossfadeCase cases[] = {
      {"4000 ms", 4.0, 8, 4000, 0, 30, 0, "6"},
      {"4001 ms", 176488.0 / kTargetRate, 8, 4000, 0, 30, 940, "6"},
  };
  for (const CrossfadeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string current = Song("current.wav", Frames(c.currentSeconds), kLeft);
    const std::string next = Song("next.wav", Frames(c.nextSeconds), kRight);
    ExpectCrossfade(
        RenderWav({"--no-effect", "--overlap", std::to_string(c.overlapMs), "--duration", c.duration}, {current, next}),
        c);
  }
}

TEST_F(RenderTest, ASkipFadesOverTheSkipDelayCutsTheSongAndStartsTheNextHalfway) {
  struct Case {
    int skipDelayMs;
    std::size_t blocks;    // f: heard after the current block
    std::uint32_t fadeMs;  // 0: no fade
  };
  const Case cases[] = {
      {0, 3, 0},        // what the ring holds, without a fade
      {100, 3, 313},    // taken as 200 ms
      {3000, 28, 2925},
  };
  const std::string current = Song("current.wav", Frames(20), kLeft);
  const std::string next = Song("next.wav", Frames(8), kRight);
  constexpr double kSkipAt = 2.0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "skip delay " << c.skipDelayMs << " ms");
    const Wav wav = RenderWav({"--no-effect", "--overlap", "0", "--skip-delay", std::to_string(c.skipDelayMs),
                               "--duration", "7", "--at", "2:next"},
                              {current, next});
    const std::vector<std::int16_t>& left = wav.Channel(kLeft);
    ASSERT_EQ(FirstSound(left), kFirstSongFrame);
    const std::size_t after = BlockAfterAction(kSkipAt, kFirstSongFrame);
    const std::size_t fadeStart = kFirstSongFrame + after * kSongBlock;
    const std::size_t end = fadeStart + c.blocks * kSongBlock;
    EXPECT_TRUE(PlaysSong(left, kFirstSongFrame, 0, fadeStart - kFirstSongFrame)) << "up to the skip";
    EXPECT_EQ(SoundEnd(left), end) << "cut after " << c.blocks << " more blocks";
    if (c.fadeMs == 0) {
      EXPECT_TRUE(PlaysSong(left, fadeStart, after * kSongBlock, end - fadeStart));
    } else {
      const std::size_t blocks = (end - fadeStart) / kOutputBlockFrames;
      EXPECT_TRUE(FollowsFade(AttenuationPerBlock(left, fadeStart, after * kSongBlock, blocks), 0.0, 15.0, c.fadeMs));
    }
    const std::size_t nextStart = fadeStart + c.blocks / 2 * kSongBlock;
    EXPECT_EQ(FirstSound(wav.Channel(kRight)), nextStart) << "the next song starts halfway through";
    EXPECT_TRUE(PlaysSong(wav.Channel(kRight), nextStart, 0, Frames(1)));
  }
}

TEST_F(RenderTest, PauseFadesTo30DbOver208MsAndStopsAndPlayFadesBackIn) {
  const std::string song = Song("song.wav", Frames(20), kLeft);
  const Wav wav = RenderWav({"--no-effect", "--duration", "6", "--at", "2:play", "--at", "4:play"}, {song});
  const std::vector<std::int16_t>& left = wav.Channel(kLeft);
  ASSERT_EQ(FirstSound(left), kFirstSongFrame);
  const std::size_t paused = BlockAfterAction(2.0, kFirstSongFrame);
  const std::size_t fadeStart = kFirstSongFrame + paused * kSongBlock;
  EXPECT_TRUE(PlaysSong(left, kFirstSongFrame, 0, fadeStart - kFirstSongFrame));
  constexpr std::size_t kFadeBlocks = 2 * kSongBlock / kOutputBlockFrames;
  EXPECT_TRUE(FollowsFade(AttenuationPerBlock(left, fadeStart, paused * kSongBlock, kFadeBlocks), 0.0, 30.0, 208))
      << "fading out";
  const std::size_t stopped = fadeStart + 2 * kSongBlock;
  const std::size_t resumed = HeardFrom(4.0);
  ASSERT_EQ(FirstSound(left, stopped), resumed) << "silent from the end of the fade until Play";
  // The song goes on where it stopped: the block it stopped in at 30 dB, then
  // back to full level over 208 ms.
  const std::uint64_t resumedFrame = (paused + 2) * kSongBlock;
  constexpr std::size_t kBlockOutputBlocks = kSongBlock / kOutputBlockFrames;
  EXPECT_TRUE(FollowsFade(AttenuationPerBlock(left, resumed, resumedFrame, kBlockOutputBlocks), 30.0, 30.0, 0));
  EXPECT_TRUE(FollowsFade(AttenuationPerBlock(left, resumed + kSongBlock, resumedFrame + kSongBlock, kFadeBlocks),
                          30.0, 0.0, 208))
      << "fading in";
  EXPECT_TRUE(PlaysSong(left, resumed + 3 * kSongBlock, resumedFrame + 3 * kSongBlock, Frames(0.5)));
}

// Whether the channel plays the song's frames 0 .. frames - 1, each once and
// in order, with nothing but silence between them (a song sample is never 0).
::testing::AssertionResult PlaysWholeSongOnce(const std::vector<std::int16_t>& channel, std::size_t frames) {
  std::size_t next = 0;
  for (std::size_t f = 0; f < channel.size(); ++f) {
    if (channel[f] == 0) continue;
    if (next >= frames || channel[f] != Mark(next)) {
      return ::testing::AssertionFailure() << "output frame " << f << " is " << channel[f] << " where song frame "
                                           << next << " (" << Mark(next) << ") was due";
    }
    ++next;
  }
  if (next != frames) return ::testing::AssertionFailure() << "only " << next << " of " << frames << " frames played";
  return ::testing::AssertionSuccess();
}

// A tone takes the output from the songs while it plays; the song waits and
// goes on where it stopped, also when it started while the tone played.
TEST_F(RenderTest, ATonePlayedDuringASongHoldsItWithoutLosingAFrame) {
  struct Case {
    double toneAt;
    double toneSeconds;
  };
  const std::string song = Song("song.wav", Frames(12), kLeft);
  for (const Case c : {Case{5.0, 2.0}, Case{0.0, 1.0}}) {
    SCOPED_TRACE(testing::Message() << "a tone at " << c.toneAt << " s for " << c.toneSeconds << " s");
    std::ostringstream tone;
    tone << c.toneAt << ":sine=right," << 440 << "," << c.toneSeconds << ",0";
    const Wav wav = RenderWav({"--no-effect", "--at", tone.str()}, {song});
    const std::vector<std::int16_t>& left = wav.Channel(kLeft);
    EXPECT_TRUE(PlaysWholeSongOnce(left, Frames(12)));
    const std::size_t toneStart = c.toneAt == 0.0 ? 0 : HeardFrom(c.toneAt);
    const std::size_t toneEnd = SoundEnd(wav.Channel(kRight));
    ASSERT_GT(toneEnd, toneStart);
    EXPECT_TRUE(Silent(left, toneStart, toneEnd)) << "the tone alone";
    const std::size_t resumed = FirstSound(left, toneEnd).value_or(0);
    EXPECT_LT(resumed - toneEnd, kOutputBlockFrames) << "the song goes on with the next output block";
    const std::size_t before = toneStart > kFirstSongFrame ? toneStart - kFirstSongFrame : 0;
    EXPECT_TRUE(PlaysSong(left, resumed, before, Frames(12) - before));
  }
}

// Pause, move the position, Play, round after round: the song goes on from
// the block it was moved to every time, to its end, and hands over.
TEST_F(RenderTest, PauseSeekAndPlayRoundsKeepPlayingTheSong) {
  const std::string song = Song("song.wav", Frames(12), kLeft);
  const std::string next = Song("next.wav", Frames(3), kRight);
  std::vector<std::string> options = {"--no-effect", "--overlap", "0"};
  std::vector<double> plays;
  for (int round = 0; round < 8; ++round) {
    const double pause = 1.0 + 1.5 * round;
    plays.push_back(pause + 1.0);
    for (const auto& [at, action] : {std::pair{pause, "play"}, {pause + 0.5, "seek=5"}, {pause + 1.0, "play"}}) {
      std::ostringstream timed;
      timed << at << ":" << action;
      options.insert(options.end(), {"--at", timed.str()});
    }
  }
  const Wav wav = RenderWav(options, {song, next});
  const std::vector<std::int16_t>& left = wav.Channel(kLeft);
  constexpr std::uint64_t kFromFrame = 5 * kSongBlock;
  for (const double play : plays) {
    SCOPED_TRACE(testing::Message() << "Play at " << play << " s");
    EXPECT_EQ(FirstSound(left, HeardFrom(play) - kOutputBlockFrames), HeardFrom(play));
    EXPECT_TRUE(PlaysSong(left, HeardFrom(play), kFromFrame, Frames(0.3)));
  }
  const std::size_t last = HeardFrom(plays.back());
  EXPECT_TRUE(PlaysSong(left, last, kFromFrame, Frames(12) - kFromFrame)) << "on to its end";
  EXPECT_EQ(SoundEnd(left), last + Frames(12) - kFromFrame);
  // 12 s are 115 blocks: the next song starts as the last one begins.
  const std::size_t handOver = last + (114 - 5) * kSongBlock;
  EXPECT_EQ(FirstSound(wav.Channel(kRight)), handOver);
  EXPECT_TRUE(PlaysWholeSongOnce(wav.Channel(kRight), Frames(3)));
}

// With a crossfade of 200 ms a song is in its last blocks, decoded to its end,
// for about 300 ms before it hands over: Next then starts the next song.
TEST_F(RenderTest, NextInTheLastBlocksOfASongStartsTheNextSong) {
  const std::string song = Song("song.wav", Frames(5), kLeft);
  const std::string next = Song("next.wav", Frames(3), kRight);
  // 5 s are 48 blocks; decoding ends as block 44 begins, the hand-over as 47 does.
  for (const double at : {4.62, 4.72, 4.85}) {
    SCOPED_TRACE(testing::Message() << "Next at " << at << " s");
    std::ostringstream timed;
    timed << at << ":next";
    const Wav wav = RenderWav({"--no-effect", "--overlap", "200", "--at", timed.str()}, {song, next});
    EXPECT_TRUE(PlaysSong(wav.Channel(kLeft), kFirstSongFrame, 0, Frames(5))) << "played out, without a fade";
    EXPECT_TRUE(PlaysWholeSongOnce(wav.Channel(kLeft), Frames(5)));
    EXPECT_EQ(FirstSound(wav.Channel(kRight)), HeardFrom(at)) << "at once";
    EXPECT_TRUE(PlaysWholeSongOnce(wav.Channel(kRight), Frames(3)));
  }
}

// Stop rewinds a song whose decoding has finished (a short one, or one paused
// in its last blocks) as any other: Play then plays it from its start.
TEST_F(RenderTest, StopThenPlayPlaysASongDecodedToItsEndFromItsStart) {
  struct Case {
    const char* name;
    double seconds;
    double pauseAt;  // 0: stopped while playing
    double stopAt;
    double playAt;
  };
  // Stopped in its first block: once that has been heard the short song is
  // Ending, like any song in its last four blocks, and Stop leaves it be.
  const Case cases[] = {{"a song of three blocks", 0.3, 0.0, 0.05, 0.6},
                        {"a song paused in its last four blocks", 2.0, 1.7, 2.5, 3.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string song = Song("song.wav", Frames(c.seconds), kLeft);
    std::vector<std::string> options = {"--no-effect"};
    for (const auto& [at, action] : {std::pair{c.pauseAt, "play"}, {c.stopAt, "stop"}, {c.playAt, "play"}}) {
      if (at == 0.0) continue;
      std::ostringstream timed;
      timed << at << ":" << action;
      options.insert(options.end(), {"--at", timed.str()});
    }
    const Wav wav = RenderWav(options, {song});
    const std::vector<std::int16_t>& left = wav.Channel(kLeft);
    const std::size_t again = HeardFrom(c.playAt);
    EXPECT_TRUE(Silent(left, HeardFrom(c.stopAt), again)) << "stopped";
    EXPECT_TRUE(PlaysSong(left, again, 0, Frames(c.seconds))) << "from its start";
    EXPECT_EQ(SoundEnd(left), again + Frames(c.seconds));
  }
}

TEST_F(RenderTest, PlayDuringThePauseFadeIsRefusedAndTheSongStaysPaused) {
  const std::string song = Song("song.wav", Frames(20), kLeft);
  const Wav wav = RenderWav({"--no-effect", "--at", "2:play", "--at", "2.1:play"}, {song});
  const std::vector<std::int16_t>& left = wav.Channel(kLeft);
  const std::size_t stopped = kFirstSongFrame + (BlockAfterAction(2.0, kFirstSongFrame) + 2) * kSongBlock;
  EXPECT_EQ(SoundEnd(left), stopped) << "the fade runs on and stops the song";
  // Nothing plays any more: the render ends by itself.
  EXPECT_LT(wav.FrameCount(), stopped + kShutdownFrames + Frames(0.5));
}

TEST_F(RenderTest, SinglePlayModeStopsAfterEachSong) {
  const std::vector<std::string> songs = {Song("a.wav", Frames(2), kLeft), Song("b.wav", Frames(2), kRight),
                                          Song("c.wav", Frames(2), kLeft)};
  {
    SCOPED_TRACE("the first song, then nothing: the render ends by itself");
    const Wav wav = RenderWav({"--no-effect", "--single"}, songs);
    EXPECT_EQ(SoundEnd(wav.Channel(kLeft)), kFirstSongFrame + Frames(2));
    EXPECT_EQ(FirstSound(wav.Channel(kRight)), std::nullopt);
    EXPECT_LT(wav.FrameCount(), kFirstSongFrame + Frames(2) + kShutdownFrames + Frames(0.5));
  }
  {
    SCOPED_TRACE("Next moves the selection down, Play plays that song alone");
    const Wav wav = RenderWav({"--no-effect", "--single", "--at", "3:next", "--at", "3.2:play"}, songs);
    EXPECT_TRUE(PlaysSong(wav.Channel(kLeft), kFirstSongFrame, 0, Frames(2)));
    EXPECT_EQ(SoundEnd(wav.Channel(kLeft)), kFirstSongFrame + Frames(2)) << "the third song never plays";
    const std::size_t second = HeardFrom(3.2);
    EXPECT_EQ(FirstSound(wav.Channel(kRight)), second);
    EXPECT_TRUE(PlaysSong(wav.Channel(kRight), second, 0, Frames(2)));
    EXPECT_EQ(SoundEnd(wav.Channel(kRight)), second + Frames(2));
    EXPECT_LT(wav.FrameCount(), second + Frames(2) + kShutdownFrames + Frames(0.5));
  }
}

TEST_F(RenderTest, SkippingTheLastSongReturnsToTheStoppedState) {
  const std::string song = Song("song.wav", Frames(20), kLeft);
  // The stored skip delay of 1000 ms: nine blocks.
  const Wav wav = RenderWav({"--no-effect", "--at", "2:next"}, {song});
  const std::size_t end = kFirstSongFrame + (BlockAfterAction(2.0, kFirstSongFrame) + 9) * kSongBlock;
  EXPECT_EQ(SoundEnd(wav.Channel(kLeft)), end);
  EXPECT_EQ(FirstSound(wav.Channel(kRight)), std::nullopt);
  // Nothing plays any more: the render ends by itself, long before the song would have.
  EXPECT_GT(wav.FrameCount(), end + kShutdownFrames);
  EXPECT_LT(wav.FrameCount(), end + kShutdownFrames + Frames(0.5));
}

TEST_F(RenderTest, AFileMissingFromThePlayListIsSkipped) {
  Song("first.wav", Frames(3), kLeft);
  Song("second.wav", Frames(2), kRight);
  WriteText("list.m3u", "#EXTM3U\nfirst.wav\nmissing.wav\nsecond.wav\n");
  const Result result = Render({"--no-effect", "--overlap", "0"}, {"list.m3u"});
  EXPECT_EQ(result.code, cli::kExitOk);
  EXPECT_EQ(result.err, "skipping " + Path("missing.wav") + " (in list.m3u): no such file\n");
  const Wav wav = ReadWav(Path("out.wav"));
  // 3 s: 29 blocks; the next song starts as the last one begins.
  const std::size_t second = kFirstSongFrame + 28 * kSongBlock;
  EXPECT_TRUE(PlaysSong(wav.Channel(kLeft), kFirstSongFrame, 0, Frames(3)));
  EXPECT_EQ(FirstSound(wav.Channel(kRight)), second);
  EXPECT_TRUE(PlaysSong(wav.Channel(kRight), second, 0, Frames(2)));
  EXPECT_EQ(SoundEnd(wav.Channel(kRight)), second + Frames(2));
}

// A list written elsewhere (byte-order mark, CRLF, blanks, a file address)
// plays; what cannot be played, in the list or on the command line, is skipped
// with one warning each and the rest plays.
TEST_F(RenderTest, WhatCannotBePlayedIsSkippedWithAWarningAndTheRestPlays) {
  Song("first.wav", Frames(1), kLeft);
  Song("second wav.wav", Frames(1), kRight);
  WriteText("notes.txt", "not a song");
  WriteText("list.m3u", "\xEF\xBB\xBF#EXTM3U\r\n#EXTINF:1,First\r\n  first.wav \r\n\r\nfile://" + Path("second%20wav.wav") +
                            "\r\nnotes.txt\r\nhttp://radio/stream.mp3\r\n");
  const Result result = Render({"--no-effect", "--overlap", "0"}, {"gone.wav", "list.m3u", "notes.txt"});
  EXPECT_EQ(result.code, cli::kExitOk);
  EXPECT_EQ(result.err,
            "skipping gone.wav: no such file\n"
            "skipping notes.txt (in list.m3u): not a .wav, .mp3 or .m3u file\n"
            "skipping http://radio/stream.mp3 (in list.m3u): web addresses are not played\n"
            "skipping notes.txt: not a .wav, .mp3 or .m3u file\n");
  const Wav wav = ReadWav(Path("out.wav"));
  EXPECT_TRUE(PlaysSong(wav.Channel(kLeft), kFirstSongFrame, 0, Frames(1)));
  const std::optional<std::size_t> second = FirstSound(wav.Channel(kRight));
  ASSERT_TRUE(second.has_value()) << "the song named by its file address did not play";
  EXPECT_TRUE(PlaysSong(wav.Channel(kRight), *second, 0, Frames(1)));
}

TEST_F(RenderTest, AListOfWhichNothingPlaysIsAnErrorButAnEarlyEndIsNot) {
  WriteText("list.m3u", "gone.wav\nlost.mp3\n");
  const Result nothing = Render({"--no-effect"}, {"list.m3u"});
  EXPECT_EQ(nothing.code, cli::kExitUsage);
  EXPECT_EQ(nothing.err, "skipping " + Path("gone.wav") + " (in list.m3u): no such file\nskipping " +
                             Path("lost.mp3") + " (in list.m3u): no such file\nnothing to play: no file could be used\n");
  EXPECT_FALSE(std::filesystem::exists(Path("out.wav"))) << "a failed render leaves no output";

  // With the start-up sweep the first song would start at 550 ms.
  const std::string song = Song("song.wav", Frames(2), kLeft);
  const Wav wav = RenderWav({"--duration", "0.3"}, {song});
  EXPECT_LT(FirstSound(wav.Channel(kRight)).value_or(wav.FrameCount()), kFirstSongFrame + kOutputBlockFrames)
      << "the sweep, on both channels";
  EXPECT_LT(wav.FrameCount(), Frames(0.3) + kShutdownFrames + 2 * kOutputBlockFrames);
}

TEST_F(RenderTest, AnOutputFileThatCannotGrowEndsTheRenderWithItsReason) {
  const std::string song = Song("song.wav", Frames(5), kLeft);
  // What is rendered: a song, or a melody whose thread sleeps on the clock
  // that the failed device no longer moves.
  for (const std::string& what : {"out.wav " + song, std::string("--duration 60 --at 0:melody=tuvik out.wav")}) {
    SCOPED_TRACE(what);
    // A file size limit of 200 KiB, the signal that enforces it ignored: writes
    // beyond it fail. The render must end, not wait for a device that stopped.
    const std::string command = "trap '' XFSZ; ulimit -f 200; exec " + std::string(CALYRA_TOOL_PATH) +
                                " render --no-effect " + what + " 2>err.txt";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), cli::kExitUsage);
    std::ifstream err(Path("err.txt"));
    std::string line;
    std::getline(err, line);
    EXPECT_EQ(line, "cannot write out.wav: File too large");
    EXPECT_FALSE(std::filesystem::exists(Path("out.wav"))) << "a failed render leaves no output";
  }
}

// Upward zero crossings in [from, to).
int Crossings(const std::vector<std::int16_t>& channel, std::size_t from, std::size_t to) {
  int count = 0;
  for (std::size_t f = from + 1; f < to && f < channel.size(); ++f) count += channel[f - 1] < 0 && channel[f] >= 0;
  return count;
}

TEST_F(RenderTest, TimedTonesPlayThroughTheEngineWithoutSongs) {
  const Wav wav = RenderWav({"--no-effect", "--duration", "1", "--at", "0.2:sine=left,1000,0.3,6", "--at",
                             "0.6:sweep=right,200,400,0.2,0"},
                            {});
  const std::vector<std::int16_t>& left = wav.Channel(kLeft);
  const std::vector<std::int16_t>& right = wav.Channel(kRight);
  EXPECT_GE(wav.FrameCount(), Frames(1.55));
  const std::size_t sine = HeardFrom(0.2);
  EXPECT_TRUE(Silent(left, 0, sine));
  const std::size_t sineEnd = SoundEnd(left);
  EXPECT_NEAR(static_cast<double>(sineEnd - sine), static_cast<double>(Frames(0.3)), kOutputBlockFrames);
  EXPECT_NEAR(Crossings(left, sine, sineEnd), 300, 3) << "1000 Hz";
  const auto [low, high] = std::minmax_element(left.begin() + static_cast<std::ptrdiff_t>(sine),
                                               left.begin() + static_cast<std::ptrdiff_t>(sineEnd));
  EXPECT_NEAR(*high, 32767 / 2, 400) << "6 dB down";
  EXPECT_NEAR(*low, -32767 / 2, 400);

  const std::size_t sweep = HeardFrom(0.6);
  EXPECT_TRUE(Silent(right, 0, sweep)) << "the sine plays on the left alone";
  EXPECT_TRUE(Silent(left, sweep, left.size())) << "the sweep plays on the right alone";
  const std::size_t sweepEnd = SoundEnd(right);
  EXPECT_NEAR(static_cast<double>(sweepEnd - sweep), static_cast<double>(Frames(0.2)), kOutputBlockFrames);
  EXPECT_NEAR(Crossings(right, sweep, sweepEnd), 60, 3) << "200 Hz up to 400 Hz";
}

// A tone of a melody as heard: where it starts and ends, its frequency from
// its upward zero crossings, and its peak.
struct HeardTone {
  std::size_t start = 0;
  std::size_t end = 0;
  double hz = 0.0;
  int peak = 0;
};

// The tones of a channel: runs of sound apart by more than a few samples of
// silence (a sine has no such run inside it).
std::vector<HeardTone> TonesIn(const std::vector<std::int16_t>& channel) {
  constexpr std::size_t kSilenceBetweenTones = 100;
  std::vector<HeardTone> tones;
  std::size_t f = 0;
  while (const std::optional<std::size_t> start = FirstSound(channel, f)) {
    std::size_t end = *start;
    for (std::size_t quiet = 0; end + quiet < channel.size() && quiet <= kSilenceBetweenTones;) {
      if (channel[end + quiet] != 0) {
        end += quiet + 1;
        quiet = 0;
      } else {
        ++quiet;
      }
    }
    HeardTone tone{.start = *start, .end = end};
    std::vector<std::size_t> rising;
    for (std::size_t i = *start + 1; i < end; ++i) {
      if (channel[i - 1] < 0 && channel[i] >= 0) rising.push_back(i);
      tone.peak = std::max(tone.peak, std::abs(static_cast<int>(channel[i])));
    }
    if (rising.size() >= 2) {
      tone.hz = static_cast<double>(rising.size() - 1) * kTargetRate / static_cast<double>(rising.back() - rising.front());
    }
    tones.push_back(tone);
    f = end;
  }
  return tones;
}

// Whether the tones are the notes, in order, by frequency (a semitone is 6%).
::testing::AssertionResult PlaysNotes(const std::vector<HeardTone>& tones, const std::vector<int>& notes) {
  const NoteTable table = MakeNoteTable();
  if (tones.size() < notes.size()) return ::testing::AssertionFailure() << "only " << tones.size() << " tones";
  for (std::size_t i = 0; i < notes.size(); ++i) {
    const double hz = table[static_cast<std::size_t>(notes[i])];
    if (std::abs(tones[i].hz / hz - 1.0) > 0.01) {
      return ::testing::AssertionFailure() << "tone " << i + 1 << " at frame " << tones[i].start << " is "
                                           << tones[i].hz << " Hz, " << NoteLabel(notes[i]) << "is " << hz << " Hz";
    }
  }
  return ::testing::AssertionSuccess();
}

std::vector<int> NotesOf(const std::vector<HeardTone>& tones) {
  const NoteTable table = MakeNoteTable();
  std::vector<int> notes;
  for (const HeardTone& tone : tones) {
    const auto nearest = std::ranges::min_element(table, {}, [&](double hz) { return std::abs(hz - tone.hz); });
    notes.push_back(static_cast<int>(nearest - table.begin()));
  }
  return notes;
}

TEST_F(RenderTest, AMelodyPlaysItsVoicesOnTheLeftAndRightChannelsTheSameEveryRun) {
  using namespace note;
  struct Case {
    const char* melody;
    const char* duration;  // seconds
    std::vector<int> left;
    std::vector<int> right;
    std::size_t rightWithLeft;  // the left tone that the first right one starts with
    std::vector<int> leftPeaks;
  };
  const Case cases[] = {
      {"tuvik", "3", {F4, A4, F4, C5, F4, F5, E5, D5, C5}, {F3, A3, F3, C4, F3}, 6, {16422, 16422}},
      {"ombrelan", "3.5", {E5, Ds5, E5, Ds5, E5, B4, D5, C5, A4, C4, E4, A4}, {A2, E3, A3}, 8,
       {3276, 5193, 8230, 13045, 20675, 32765}},  // 20 dB louder by 4 dB each, to 0 dB
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.melody);
    const std::vector<std::string> options = {"--no-effect", "--duration", c.duration, "--at",
                                              std::string("0:melody=") + c.melody};
    std::vector<std::string> runs;
    for (const char* out : {"first.wav", "second.wav"}) {
      const Result result = Render(options, {}, out);
      ASSERT_EQ(result.code, cli::kExitOk) << result.err;
      std::ifstream in(Path(out), std::ios::binary);
      runs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    EXPECT_TRUE(runs[0] == runs[1]) << "the two renders differ";
    const Wav wav = ReadWav(Path("first.wav"));
    ASSERT_TRUE(wav.valid);
    const std::vector<HeardTone> left = TonesIn(wav.Channel(kLeft));
    const std::vector<HeardTone> right = TonesIn(wav.Channel(kRight));
    EXPECT_TRUE(PlaysNotes(left, c.left)) << "voice A";
    EXPECT_TRUE(PlaysNotes(right, c.right)) << "voice B";
    ASSERT_GT(left.size(), c.rightWithLeft);
    ASSERT_FALSE(right.empty());
    EXPECT_EQ(right[0].start / kOutputBlockFrames, left[c.rightWithLeft].start / kOutputBlockFrames)
        << "set up in one hold, they start in one block";
    for (std::size_t i = 0; i < c.leftPeaks.size(); ++i) EXPECT_NEAR(left[i].peak, c.leftPeaks[i], 2) << i;
  }
}

TEST_F(RenderTest, AMelodyStopsAtItsNextCheckAndNoOtherStartsWhileItPlays) {
  using namespace note;
  const std::vector<int> call = {F4, A4, F4, C5, F4};
  struct Case {
    const char* name;
    std::vector<std::string> actions;
    std::vector<int> left;
  };
  const Case cases[] = {
      {"stopped during the call: the call plays out", {"0:melody=tuvik", "0.5:melody=stop"}, call},
      {"Ombrelan while Tuvik plays is ignored", {"0:melody=tuvik", "0.3:melody=ombrelan", "0.5:melody=stop"}, call},
      {"Ombrelan once Tuvik has ended plays, to its first check",
       {"0:melody=tuvik", "0.5:melody=stop", "2:melody=ombrelan", "2.1:melody=stop"},
       {F4, A4, F4, C5, F4, E5, Ds5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> options = {"--no-effect", "--duration", "4"};
    for (const std::string& action : c.actions) options.insert(options.end(), {"--at", action});
    const Wav wav = RenderWav(options, {});
    EXPECT_EQ(NotesOf(TonesIn(wav.Channel(kLeft))), c.left);
    EXPECT_EQ(FirstSound(wav.Channel(kRight)), std::nullopt);
  }
}

// The render ends once nothing plays: a melody started after the songs have
// ended keeps it going to the melody's end.
TEST_F(RenderTest, TheRenderEndsOnlyOnceAMelodyHasEnded) {
  using namespace note;
  const std::string song = Song("song.wav", Frames(0.5), kRight);
  const Wav wav = RenderWav({"--no-effect", "--at", "1:melody=tuvik", "--at", "1.5:melody=stop"}, {song});
  EXPECT_TRUE(PlaysSong(wav.Channel(kRight), kFirstSongFrame, 0, Frames(0.5)));
  const std::vector<HeardTone> left = TonesIn(wav.Channel(kLeft));
  EXPECT_EQ(NotesOf(left), (std::vector<int>{F4, A4, F4, C5, F4}));
  ASSERT_FALSE(left.empty());
  EXPECT_GT(left.front().start, HeardFrom(1.0));
  EXPECT_GE(wav.FrameCount(), left.back().end + kShutdownFrames);
}

// Music mode holds the songs while the melody plays; when it ends, they are
// heard again from where they stood.
TEST_F(RenderTest, TheSongsStandStillDuringAMelodyAndPlayOnAfterIt) {
  using namespace note;
  const std::string song = Song("song.wav", Frames(1), kRight);
  const Wav wav = RenderWav({"--no-effect", "--at", "0:melody=ombrelan", "--at", "0.2:melody=stop"}, {song});
  const std::vector<HeardTone> left = TonesIn(wav.Channel(kLeft));
  EXPECT_EQ(NotesOf(left), (std::vector<int>{E5, Ds5})) << "the upbeat, then the first check";
  ASSERT_FALSE(left.empty());
  const std::optional<std::size_t> resumed = FirstSound(wav.Channel(kRight));
  ASSERT_TRUE(resumed.has_value());
  EXPECT_GT(*resumed, left.back().end);
  EXPECT_TRUE(PlaysSong(wav.Channel(kRight), *resumed, 0, kSongBlock)) << "its first block, after the melody";
}

TEST_F(RenderTest, SettingsNotGivenComeFromTheKeyStoreOrTheTextFilesAsThePlayerReadsThem) {
  const std::vector<std::string> songs = {Song("a.wav", Frames(2), kLeft), Song("b.wav", Frames(2), kRight)};
  struct Case {
    const char* name;
    const char* userHive;        // the options key's values
    const char* generalConfig;   // CalyraConfig.txt
  };
  // No overlap, volume 6, no sweeps, single play mode.
  const Case cases[] = {
      {"the key store",
       "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Quillfen\\Calyra\\Options]\n"
       "\"Device\"=\"WAV\"\n\"Overlap\"=dword:00000000\n\"SkipDelay\"=dword:000003e8\n\"Volume\"=dword:00000006\n"
       "\"Devnum\"=dword:00000000\n\"BufSize\"=dword:00000200\n\"SndEffect\"=hex:00\n\"StopEndTrack\"=hex:01\n",
       nullptr},
      {"the text file, without a key store", nullptr, "WAV, 0, 1000, 6, 0, 1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(Path("user.reg"));
    std::filesystem::remove(Path("CalyraConfig.txt"));
    if (c.userHive != nullptr) WriteText("user.reg", c.userHive);
    if (c.generalConfig != nullptr) WriteText("CalyraConfig.txt", c.generalConfig);
    {
      const Wav wav = RenderWav({}, songs);
      const std::vector<std::int16_t>& left = wav.Channel(kLeft);
      ASSERT_EQ(FirstSound(left), kFirstSongFrame) << "no start-up sweep";
      for (std::size_t f = 0; f < Frames(2); ++f) {
        ASSERT_EQ(left[kFirstSongFrame + f], Mark(f) >> 2) << "volume 6: 12 dB down, frame " << f;
      }
      EXPECT_EQ(FirstSound(wav.Channel(kRight)), std::nullopt) << "single play mode";
    }
    {
      const Wav wav = RenderWav({"--volume", "8"}, songs);
      EXPECT_TRUE(PlaysSong(wav.Channel(kLeft), kFirstSongFrame, 0, Frames(2))) << "the option wins";
    }
    EXPECT_FALSE(std::filesystem::exists(Path("user.reg")) && c.userHive == nullptr) << "nothing is written";
  }
}

TEST_F(RenderTest, UsageErrorsAndUnusableFilesExitWith2AndOneLine) {
  const std::string song = Song("song.wav", Frames(1), kLeft);
  WriteText("notes.txt", "not a song");
  WriteText("garbage.wav", "RIFF....WAVEjunk");
  WriteText("empty.m3u", "# nothing\n");
  const std::string kNothing = "nothing to play: no file could be used\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"render"}, "usage: calyra-tool render [options] OUT.wav [FILE|LIST.m3u ...]\n"},
      {{"render", "--bogus", "out.wav", song}, "unknown option: --bogus (try --help)\n"},
      {{"render", "--device", "0", "out.wav", song}, "unknown option: --device (try --help)\n"},
      {{"render", "out.wav", song, "--overlap"}, "--overlap needs a value\n"},
      {{"render", "--overlap", "abc", "out.wav", song}, "--overlap takes milliseconds from 0: abc\n"},
      {{"render", "--skip-delay", "-5", "out.wav", song}, "--skip-delay takes milliseconds from 0: -5\n"},
      {{"render", "--volume", "9", "out.wav", song}, "--volume takes 0..8: 9\n"},
      {{"render", "--bufsize", "100", "out.wav", song}, "--bufsize takes 128..2304 frames: 100\n"},
      {{"render", "--duration", "0", "out.wav", song}, "--duration takes seconds above 0: 0\n"},
      {{"render", "--driver", "jack", "out.wav", song}, "--driver takes asio, dx or wav: jack\n"},
      {{"render", "--at", "x:play", "out.wav", song}, "a timed action is --at SECONDS:ACTION: x:play\n"},
      {{"render", "--at", "1:dance", "out.wav", song}, "unknown timed action: dance (try --help)\n"},
      {{"render", "--at", "1:volume=9", "out.wav", song}, "volume= takes 0..8: volume=9\n"},
      {{"render", "--at", "1:seek=-1", "out.wav", song}, "seek= takes a whole number from 0: seek=-1\n"},
      {{"render", "--at", "1:sine=up,440,1,0", "out.wav", song},
       "a sine is sine=SEL,HZ,SECONDS,DB with SEL both, left or right: sine=up,440,1,0\n"},
      {{"render", "--at", "1:sine=left,30000,1,0", "out.wav", song},
       "a sine takes 10..22050 Hz, 0.01..60 seconds and 0..60 dB: sine=left,30000,1,0\n"},
      {{"render", "--at", "1:sweep=left,100,200,20,0", "out.wav", song},
       "a sweep takes 10..22050 Hz, 0.1..10 seconds and 0..60 dB: sweep=left,100,200,20,0\n"},
      {{"render", "--at", "1:melody=waltz", "out.wav", song},
       "melody= takes tuvik, ombrelan or stop: melody=waltz\n"},
      {{"render", "--asio-type", "19", "--driver", "asio", "out.wav", song}, "--asio-type takes 16, 17 or 18: 19\n"},
      {{"render", "--asio-type", "17", "out.wav", song}, "--asio-type needs --driver asio\n"},
      {{"render", "out.wav"}, "render without files needs --duration\n"},
      {{"render", "out.wav", "missing.wav"}, "skipping missing.wav: no such file\n" + kNothing},
      {{"render", "out.wav", "notes.txt"}, "skipping notes.txt: not a .wav, .mp3 or .m3u file\n" + kNothing},
      {{"render", "out.wav", "garbage.wav"}, "skipping garbage.wav: too short for a WAV header\n" + kNothing},
      {{"render", "out.wav", "missing.m3u"}, "skipping missing.m3u: no such file\n" + kNothing},
      {{"render", "out.wav", "empty.m3u"}, "nothing to play: the play lists are empty\n"},
      {{"render", song, song}, "refusing to write over an input file: " + song + "\n"},
      {{"render", "no/such/dir.wav", song}, "cannot write no/such/dir.wav: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::filesystem::remove(Path("out.wav"));
    const Result result = Run(c.args);
    EXPECT_EQ(result.code, cli::kExitUsage);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, "");
    EXPECT_FALSE(std::filesystem::exists(Path("out.wav")));
  }
  EXPECT_TRUE(PlaysSong(ReadWav(song).Channel(kLeft), 0, 0, Frames(1))) << "the song was left alone";

  const Result help = Run({"render", "--help"});
  EXPECT_EQ(help.code, cli::kExitOk);
  EXPECT_NE(help.out.find("--at SECONDS:ACTION"), std::string::npos) << help.out;
}

}  // namespace
}  // namespace calyra
