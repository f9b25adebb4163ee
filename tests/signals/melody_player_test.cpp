/*
 * Checks MelodyPlayer, which plays a melody on a thread of its own, against the same pieces run
 * straight through by RunPiece on a SteppingClock. Each test steps one VirtualClock with StepUntil
 * while the player's thread runs, then reads the RecordingOutput. Output and clock persist across
 * a test's loop iterations, so each iteration counts only the calls made after its own Start.
 * Every test leaves the player idle, after a stop or a full play-out.
 */
#include "signals/melody_player.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/events.h"
#include "signals/melody.h"
#include "signals/note_table.h"
#include "tests/signals/melody_fixture.h"

namespace calyra {
namespace {

using melody_test::OutputCall;
using melody_test::RecordingOutput;
using melody_test::RunPiece;
using melody_test::StepUntil;
using Kind = OutputCall::Kind;

// The melody on its own thread, on a VirtualClock.
class MelodyPlayerTest : public ::testing::Test {
 protected:
  // Steps the clock until the player has ended its melody.
  void PlayOut() {
    StepUntil(clock_, [&] { return !player_.Playing(); });
  }

  // Declared in this order so that the clock and note table exist before the output and player
  // that hold references to them; members are destroyed in reverse, so the player goes first.
  const NoteTable notes_ = MakeNoteTable();
  VirtualClock clock_;
  RecordingOutput output_{clock_, notes_};
  MelodyPlayer player_{output_, clock_, notes_};
};

TEST_F(MelodyPlayerTest, APieceOnItsThreadMakesTheSameCallsAtTheSameTimesAsARunOnItsOwn) {
  for (const MelodyPiece piece : {MelodyPiece::Ombrelan, MelodyPiece::Tuvik}) {
    const std::size_t before = output_.Calls().size();
    ASSERT_TRUE(player_.Start(piece));
    PlayOut();
    // The player's first call comes at some offset on the shared clock; taking it off lets the
    // times be compared with RunPiece, whose SteppingClock starts at 0.
    const std::uint64_t startMicros = output_.Calls()[before].atMicros;
    std::vector<OutputCall> calls = output_.Calls();
    calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(before));
    const std::vector<OutputCall> alone = RunPiece(piece);
    ASSERT_EQ(calls.size(), alone.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(calls[i].kind, alone[i].kind);
      EXPECT_EQ(calls[i].voice, alone[i].voice);
      EXPECT_EQ(calls[i].note, alone[i].note);
      EXPECT_EQ(calls[i].on, alone[i].on);
      EXPECT_EQ(calls[i].atMicros - startMicros, alone[i].atMicros);
    }
    EXPECT_FALSE(calls.back().on);
    EXPECT_EQ(calls.back().kind, Kind::Music) << "music mode left at the end";
  }
}

TEST_F(MelodyPlayerTest, TuvikStoppedDuringItsFirstFiveNotesEndsAtTheFirstCheck) {
  struct Case {
    const char* name;
    int stopAfterTone;  // 0: before the melody's thread has even begun
    std::size_t tonesPlayed;
    std::uint64_t endMs;  // music mode left
  };
  // 212 ms before the first note, 212 ms per eighth, 132 ms per sixteenth.
  const Case cases[] = {
      {"before it begins", 0, 5, 212 + 5 * 212},
      {"during the first note", 1, 5, 212 + 5 * 212},
      {"during the third note", 3, 5, 212 + 5 * 212},
      {"during the fifth note: it still plays", 5, 5, 212 + 5 * 212},
      {"during the sixth note: the second phrase plays out", 6, 21, 212 + 6 * 212 + 10 * 132},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = output_.Tones().size();
    const std::uint64_t startMicros = clock_.NowMicros();
    ASSERT_TRUE(player_.Start(MelodyPiece::Tuvik));
    // With 0, Stop comes right after Start, before any tone, yet the first phrase still plays in
    // full: five tones end at 212 + 5 × 212 = 1272 ms, as when stopped after tone 1, 3 or 5.
    if (c.stopAfterTone > 0) {
      StepUntil(clock_, [&] { return output_.Tones().size() >= before + static_cast<std::size_t>(c.stopAfterTone); });
    }
    player_.Stop();
    PlayOut();
    EXPECT_EQ(output_.Tones().size() - before, c.tonesPlayed);
    const std::vector<OutputCall> calls = output_.Calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2].kind, Kind::Wav);
    EXPECT_TRUE(calls[calls.size() - 2].on);
    EXPECT_EQ(calls.back().kind, Kind::Music);
    EXPECT_FALSE(calls.back().on);
    // Measured from the clock before Start, so the 212 ms lead-in counts; stopped in the second
    // phrase: 212 + 6 × 212 + 10 × 132 = 2804 ms.
    EXPECT_EQ(calls.back().atMicros - startMicros, c.endMs * 1000);
  }
}

TEST_F(MelodyPlayerTest, AMelodyAskedForWhileOnePlaysIsIgnored) {
  ASSERT_TRUE(player_.Start(MelodyPiece::Tuvik));
  EXPECT_TRUE(player_.Playing());
  // A Start while a melody plays returns false, whatever the piece, and Tuvik's five tones below
  // show it kept running.
  EXPECT_FALSE(player_.Start(MelodyPiece::Ombrelan));
  EXPECT_FALSE(player_.Start(MelodyPiece::Tuvik));
  player_.Stop();
  PlayOut();
  const std::size_t tuvikTones = output_.Tones().size();
  EXPECT_EQ(tuvikTones, 5u) << "Tuvik alone, stopped at its first check";

  ASSERT_TRUE(player_.Start(MelodyPiece::Ombrelan)) << "once it has ended";
  StepUntil(clock_, [&] { return output_.Tones().size() > tuvikTones; });
  EXPECT_EQ(output_.Tones()[tuvikTones].note, note::E5) << "Ombrelan's first note";
  player_.Stop();
  PlayOut();
}

// An owner that is itself a tracked thread (the player's session in an
// offline render) waits for the melody without holding the clock up.
TEST_F(MelodyPlayerTest, StopAndWaitLetsTheClockRunUntilTheMelodyHasLeftMusicMode) {
  std::atomic<bool> waited{false};
  ASSERT_TRUE(player_.Start(MelodyPiece::Ombrelan));
  // Ombrelan's first phrases have 2, 6 and 7 tones, so a stop once three tones are out falls in
  // the second phrase, which plays to its check after tone 8.
  StepUntil(clock_, [&] { return output_.ToneCount() >= 3; });
  // The clock must keep stepping while StopAndWait blocks, since the melody reaches that check
  // only as virtual time passes.
  std::thread owner = StartTrackedThread([&] {
    player_.StopAndWait();
    waited.store(true);
  });
  StepUntil(clock_, [&] { return waited.load(); });
  owner.join();
  EXPECT_FALSE(player_.Playing());
  EXPECT_EQ(output_.ToneCount(), 8) << "the second phrase of P plays out";
  EXPECT_FALSE(output_.Calls().back().on);
  EXPECT_EQ(output_.Calls().back().kind, Kind::Music);
}

}  // namespace
}  // namespace calyra
