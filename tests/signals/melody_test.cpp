/*
 * Tests Melody two ways. The timing cases run a Melody's steps on a tracked thread over a
 * VirtualClock, with set-up times answered from a list, and check when each tone was asked for,
 * when the steps ended and what set-up time is left. The piece tests run whole pieces with
 * RunPiece and check what the recorded calls show: counts, note range, phrase sizes found by
 * stopping after each tone, opening and closing tones, and the rules for held pairs and voice
 * spacing.
 */
#include "signals/melody.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/events.h"
#include "signals/melody_player.h"
#include "signals/note_table.h"
#include "tests/signals/melody_fixture.h"

namespace calyra {
namespace {

using melody_test::OutputCall;
using melody_test::RecordingOutput;
using melody_test::RunPiece;
using melody_test::StepUntil;
using melody_test::Voice;
using Kind = OutputCall::Kind;

// ---------------------------------------------------------------------------
// The primitives' timing, on a VirtualClock under the melody's own thread.

struct TimingCase {
  const char* name;
  std::vector<std::uint32_t> setupMicros;  // what the tone requests report, in order
  std::function<void(Melody&)> steps;
  std::vector<std::uint64_t> callsAtMs;  // when each tone request came
  std::uint64_t endMs;                   // when the steps were done
  // The set-up time the melody still holds once the steps are done, as SetupMicros reports it.
  std::uint32_t setupMicrosAtEnd;
};

TEST(MelodyPrimitives, EveryWaitIsTheBlockGapLessTheSetUpTimeAtLeast1MsPlusTheNotes) {
  const TimingCase cases[] = {
      {"a tone with its wait: the whole block gap, 52.244 + 160 ms truncated",
       {0}, [](Melody& m) { m.ToneAThenWait(note::A4, 0.16, 6); }, {0}, 212, 0},
      {"its own set-up time shortens its gap", {20000},
       [](Melody& m) { m.ToneBThenWait(note::A4, 0.16, 6); }, {0}, 192, 0},
      {"the set-up times of ToneA and ToneB add up", {20000, 12000},
       [](Melody& m) {
         m.ToneA(note::A4, 0.16, 6);
         // With no Wait the clock never moves: both requests come at 0 and their 20 + 12 = 32 ms
         // of set-up stay with the melody.
         m.ToneB(note::A3, 0.16, 6);
       },
       {0, 0}, 0, 32000},
      {"Wait takes them off its gap and clears them; the next Wait has the whole gap", {20000, 12000},
       [](Melody& m) {
         m.ToneA(note::A4, 0.16, 6);
         m.ToneB(note::A3, 0.16, 6);
         m.Wait(0.08);
         // The Wait took 80 + (52.244 − 32) = 100.244 ms, slept as 100, so this tone comes at 100;
         // the answers are used up, so the next Wait takes 80 + 52.244 and ends at 232.
         m.ToneA(note::C5, 0.08, 6);
         m.Wait(0.08);
       },
       {0, 0, 100}, 232, 0},
      {"a tone with its own wait leaves the sum for the next Wait", {30000, 5000},
       [](Melody& m) {
         m.ToneA(note::A4, 0.32, 6);
         m.ToneBThenWait(note::A3, 0.16, 6);
         // ToneBThenWait took only its own 5 ms off: 160 + 52.244 − 5 gives 207; ToneA's 30 ms are
         // left for this Wait, 52.244 − 30 gives 22, so 229.
         m.Wait(0.0);
       },
       {0, 0}, 207 + 22, 0},
      {"a gap below 1 ms is 1 ms", {51245},
       [](Melody& m) {
         m.ToneA(note::A4, 0.08, 6);
         // 52.244 − 51.245 = 0.999 ms is below 1, so the gap is 1 ms and the Wait ends at 80 + 1 =
         // 81.
         m.Wait(0.08);
       },
       {0}, 81, 0},
      {"set-up of a whole block leaves 1 ms", {52244},
       [](Melody& m) {
         m.ToneA(note::A4, 0.08, 6);
         m.Wait(0.08);
       },
       {0}, 81, 0},
      {"set-up beyond a block leaves 1 ms", {30000, 30000},
       [](Melody& m) {
         m.ToneA(note::A4, 0.32, 6);
         m.ToneB(note::A3, 0.32, 6);
         // 60 ms of set-up exceed the 52.244 ms gap, so the gap is 1 ms: 320 + 1 = 321.
         m.Wait(0.32);
       },
       {0, 0}, 321, 0},
      {"a refused request adds nothing", {0, 7000},
       [](Melody& m) {
         m.ToneA(note::A4, 0.16, 6);
         m.ToneB(note::A3, 0.16, 6);
         // The first request reports 0 and adds nothing; only ToneB's 7 ms count: 160 + 52.244 − 7
         // gives 205.
         m.Wait(0.16);
       },
       {0, 0}, 205, 0},
  };
  const NoteTable notes = MakeNoteTable();
  for (const TimingCase& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualClock clock;
    RecordingOutput output(clock, notes);
    // Each case gets its own clock, output and melody, so answers and time start fresh at 0.
    output.AnswerSetupMicros(c.setupMicros);
    Melody melody(output, clock, notes);
    std::atomic<bool> done{false};
    std::uint64_t endMicros = 0;
    // A tracked thread, so StepUntil lets it finish reacting before each 1 ms step; endMicros is
    // read only after join, which orders its write before the read.
    std::thread thread = StartTrackedThread([&] {
      c.steps(melody);
      endMicros = clock.NowMicros();
      done.store(true);
    });
    StepUntil(clock, [&] { return done.load(); });
    thread.join();
    std::vector<std::uint64_t> callsAtMs;
    // Tone times are truncated to whole milliseconds, but end times are compared in microseconds,
    // so each end must fall exactly on a millisecond.
    for (const OutputCall& tone : output.Tones()) callsAtMs.push_back(tone.atMicros / 1000);
    EXPECT_EQ(callsAtMs, c.callsAtMs);
    EXPECT_EQ(endMicros, c.endMs * 1000);
    EXPECT_EQ(melody.SetupMicros(), c.setupMicrosAtEnd);
  }
}

// ---------------------------------------------------------------------------
// The pieces, run on a clock that moves only when slept on, against an output
// that answers every request with no set-up time.

std::vector<OutputCall> TonesOf(std::vector<OutputCall> calls) {
  std::erase_if(calls, [](const OutputCall& call) { return call.kind != Kind::Tone; });
  return calls;
}

// How many tones each phrase of the piece has, in order: a melody stopped
// after any tone of a phrase plays to the end of that phrase's check.
std::vector<int> PhraseSizes(MelodyPiece piece) {
  // One full run gives the total, then one run per stopping point: 1 + total runs, quick because
  // SteppingClock sleeps return at once.
  const int total = static_cast<int>(TonesOf(RunPiece(piece)).size());
  std::set<int> checks;
  for (int stopAfter = 1; stopAfter <= total; ++stopAfter) {
    const int played = static_cast<int>(TonesOf(RunPiece(piece, stopAfter)).size());
    EXPECT_GE(played, stopAfter);
    // A run that ends early ends at a check, and the set keeps each such count once; stops in the
    // last phrase play everything and mark nothing. Tuvik's sizes 5 and 16 mean stops after tones
    // 1 to 5 give 5 and after 6 to 21 give 21.
    if (played < total) checks.insert(played);
  }
  std::vector<int> sizes;
  int last = 0;
  for (const int check : checks) {
    sizes.push_back(check - last);
    last = check;
  }
  // The last phrase runs from the last check to the end, having no check after it.
  sizes.push_back(total - last);
  return sizes;
}

struct PieceStats {
  std::map<Voice, int> perVoice;
  std::map<double, int> perDuration;
  std::map<std::uint32_t, int> perAttenuation;
  // Start past every table index so the first tone sets both; a tone outside the table has note -1
  // and is counted apart as well.
  int lowest = kNoteCount;
  int highest = -1;
  int outsideTheTable = 0;
};

PieceStats Measure(const std::vector<OutputCall>& tones) {
  PieceStats stats;
  for (const OutputCall& tone : tones) {
    ++stats.perVoice[tone.voice];
    ++stats.perDuration[tone.seconds];
    ++stats.perAttenuation[tone.attenuationDb];
    if (tone.note < 0) ++stats.outsideTheTable;
    stats.lowest = std::min(stats.lowest, tone.note);
    stats.highest = std::max(stats.highest, tone.note);
  }
  return stats;
}

TEST(MelodyPieces, TuvikHasItsCountsRangeAndPhrases) {
  const PieceStats stats = Measure(TonesOf(RunPiece(MelodyPiece::Tuvik)));
  // 295 + 301 = 596 tones; the duration counts 426 + 167 + 3 and the one attenuation count also
  // total 596.
  EXPECT_EQ(stats.perVoice, (std::map<Voice, int>{{Voice::A, 295}, {Voice::B, 301}}));
  EXPECT_EQ(stats.perDuration, (std::map<double, int>{{0.08, 426}, {0.16, 167}, {0.32, 3}}));
  EXPECT_EQ(stats.perAttenuation, (std::map<std::uint32_t, int>{{6, 596}}));
  EXPECT_EQ(stats.outsideTheTable, 0);
  EXPECT_EQ(stats.lowest, note::C2);
  EXPECT_EQ(stats.highest, note::C6);

  const std::vector<int> phrases = PhraseSizes(MelodyPiece::Tuvik);
  EXPECT_EQ(phrases.size(), 33u) << "32 checks, none after the last phrase";
  ASSERT_GE(phrases.size(), 2u);
  EXPECT_EQ(phrases[0], 5);
  EXPECT_EQ(phrases[1], 16);
}

TEST(MelodyPieces, OmbrelanHasItsCountsRangeAndPhrases) {
  const PieceStats stats = Measure(TonesOf(RunPiece(MelodyPiece::Ombrelan)));
  EXPECT_EQ(stats.perVoice.at(Voice::A) + stats.perVoice.at(Voice::B), 294);
  std::set<double> durations;
  for (const auto& [seconds, count] : stats.perDuration) durations.insert(seconds);
  EXPECT_EQ(durations, (std::set<double>{0.16, 0.32, 0.48}));
  // The maps are ordered by key, so the first and last keys are the smallest and largest
  // attenuation used.
  EXPECT_EQ(stats.perAttenuation.begin()->first, 0u) << "its loudest";
  EXPECT_EQ(stats.perAttenuation.rbegin()->first, 20u) << "its softest";
  EXPECT_EQ(stats.outsideTheTable, 0);
  EXPECT_EQ(stats.lowest, note::E2);
  EXPECT_EQ(stats.highest, note::E6);

  // P (8 checks), a cadence and P again, the way up to Q, Q (12 checks), a
  // cadence and Q again, the close: each cadence's tones count with the
  // phrase that follows it, up to that phrase's first check.
  const std::vector<int> phrases = PhraseSizes(MelodyPiece::Ombrelan);
  ASSERT_EQ(phrases.size(), 41u) << "40 checks";
  const auto sum = [&](int from, int count) {
    int tones = 0;
    for (int i = from; i < from + count; ++i) tones += phrases[static_cast<std::size_t>(i)];
    return tones;
  };
  // The five groups sum to 49 + 53 + 94 + 94 + 4 = 294, the piece's total, so together they cover
  // every tone.
  EXPECT_EQ(sum(0, 8), 49) << "P";
  EXPECT_EQ(sum(8, 8), 4 + 49) << "the first cadence and P";
  EXPECT_EQ(sum(16, 12), 7 + 87) << "the way up and Q";
  EXPECT_EQ(sum(28, 12), 7 + 87) << "the cadence on E2 and Q";
  EXPECT_EQ(sum(40, 1), 4) << "the close";
  EXPECT_EQ(std::vector<int>(phrases.begin(), phrases.begin() + 3), (std::vector<int>{2, 6, 7}));
}

struct ExpectedTone {
  Voice voice;
  int note;
  double seconds;
  std::uint32_t attenuationDb;
  bool held;
};

void ExpectTones(const std::vector<OutputCall>& tones, std::size_t from, const std::vector<ExpectedTone>& expected) {
  ASSERT_LE(from + expected.size(), tones.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const OutputCall& tone = tones[from + i];
    const ExpectedTone& want = expected[i];
    SCOPED_TRACE(testing::Message() << "tone " << from + i + 1);
    EXPECT_EQ(tone.voice, want.voice);
    EXPECT_EQ(tone.note, want.note);
    EXPECT_EQ(tone.seconds, want.seconds);
    EXPECT_EQ(tone.attenuationDb, want.attenuationDb);
    EXPECT_EQ(tone.held, want.held);
  }
}

TEST(MelodyPieces, TheOpeningsAndClosesAreAsWritten) {
  constexpr Voice A = Voice::A;
  constexpr Voice B = Voice::B;
  {
    SCOPED_TRACE("Tuvik");
    const std::vector<OutputCall> calls = RunPiece(MelodyPiece::Tuvik);
    const std::vector<OutputCall> tones = TonesOf(calls);
    ASSERT_GE(calls.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(calls[i].kind, i % 2 == 0 ? Kind::Music : Kind::Wav);
      EXPECT_TRUE(calls[i].on);
    }
    // 212 ms is 160 + 52.244 truncated: the lead-in before the first note.
    EXPECT_EQ(tones.front().atMicros, 212000u) << "after Wait(0.16)";
    ExpectTones(tones, 0,
                {{A, 53, 0.16, 6, false}, {A, 57, 0.16, 6, false}, {A, 53, 0.16, 6, false}, {A, 60, 0.16, 6, false},
                 {A, 53, 0.16, 6, false}, {A, 65, 0.16, 6, false}, {B, 41, 0.16, 6, true},  {A, 64, 0.08, 6, true},
                 {A, 62, 0.08, 6, false}, {B, 45, 0.16, 6, true},  {A, 60, 0.08, 6, true},  {A, 62, 0.08, 6, false},
                 {B, 41, 0.16, 6, true},  {A, 60, 0.08, 6, true},  {A, 58, 0.08, 6, false}, {B, 48, 0.16, 6, true},
                 {A, 57, 0.08, 6, true},  {A, 58, 0.08, 6, false}, {B, 41, 0.16, 6, true},  {A, 57, 0.08, 6, true},
                 {A, 55, 0.08, 6, false}});
    // The piece closes on two held 0.32 s tones, one per voice, asked for together.
    ExpectTones(tones, tones.size() - 2, {{A, 53, 0.32, 6, true}, {B, 29, 0.32, 6, true}});
  }
  {
    SCOPED_TRACE("Ombrelan");
    const std::vector<OutputCall> tones = TonesOf(RunPiece(MelodyPiece::Ombrelan));
    const std::vector<ExpectedTone> phraseP = {
        {A, 64, 0.16, 20, false}, {A, 63, 0.16, 16, false}, {A, 64, 0.16, 12, false}, {A, 63, 0.16, 8, false},
        {A, 64, 0.16, 4, false},  {A, 59, 0.16, 0, false},  {A, 62, 0.16, 8, false},  {A, 60, 0.16, 12, false},
        {A, 57, 0.32, 16, true},  {B, 33, 0.16, 18, true},  {B, 40, 0.16, 18, false}, {B, 45, 0.16, 18, false},
        {A, 48, 0.16, 20, false}, {A, 52, 0.16, 20, false}, {A, 57, 0.16, 20, false}};
    ExpectTones(tones, 0, phraseP);
    // P repeats at 53: 49 tones of P plus the 4 of the first cadence, checked at 49 below.
    ExpectTones(tones, 53, phraseP);
    ExpectTones(tones, 49,
                {{A, 57, 0.48, 18, true}, {B, 33, 0.16, 20, true}, {B, 40, 0.16, 20, false}, {B, 45, 0.16, 20, false}});
    const auto wayUp = [&](int bass) {
      return std::vector<ExpectedTone>{{A, 57, 0.32, 18, true},  {B, bass, 0.16, 18, true}, {B, 40, 0.16, 18, false},
                                       {B, 45, 0.16, 18, false}, {A, 59, 0.16, 20, false},  {A, 60, 0.16, 20, false},
                                       {A, 62, 0.16, 20, false}};
    };
    // Offsets follow from the phrase sums: 102 = 53 + 49 starts the way up, 196 = 102 + 7 + 87 the
    // cadence on E2, and 196 + 7 + 87 = 290 = 294 − 4 the close.
    ExpectTones(tones, 102, wayUp(33));
    ExpectTones(tones, 196, wayUp(28));
    ExpectTones(tones, tones.size() - 4,
                {{A, 57, 0.32, 18, true}, {B, 28, 0.16, 18, true}, {B, 40, 0.16, 18, false}, {B, 45, 0.16, 18, false}});
  }
}

// Two tones that start together are set up during a hold, so that they start
// in one block; and a voice is asked for a new tone only once its last one
// has had its time and a block's gap, or the voice would still be busy.
TEST(MelodyPieces, TogetherOnlyInAHoldAndEachVoiceFreeForItsNextTone) {
  // The 52.244 ms block gap as slept in whole milliseconds: a 0.16 s tone is followed by 212 ms, a
  // 0.08 s tone by 132 ms.
  constexpr std::uint64_t kGapMicros = 52000;
  for (const MelodyPiece piece : {MelodyPiece::Tuvik, MelodyPiece::Ombrelan}) {
    SCOPED_TRACE(piece == MelodyPiece::Tuvik ? "Tuvik" : "Ombrelan");
    const std::vector<OutputCall> calls = RunPiece(piece);
    // Grouped by exact microsecond, so only requests with no sleep between them fall together.
    std::map<std::uint64_t, std::vector<OutputCall>> byTime;
    for (const OutputCall& call : calls) {
      if (call.kind == Kind::Tone) byTime[call.atMicros].push_back(call);
    }
    for (const auto& [at, tones] : byTime) {
      if (tones.size() < 2) continue;
      EXPECT_EQ(tones.size(), 2u) << at;
      EXPECT_TRUE(tones[0].held && tones[1].held) << at;
      EXPECT_NE(tones[0].voice, tones[1].voice) << at;
    }
    for (std::size_t i = 0; i < calls.size(); ++i) {
      // Every Wav off opens a hold, and the next Wav call must close it.
      if (calls[i].kind != Kind::Wav || calls[i].on) continue;
      const auto next = std::find_if(calls.begin() + static_cast<std::ptrdiff_t>(i) + 1, calls.end(),
                                     [](const OutputCall& call) { return call.kind == Kind::Wav; });
      ASSERT_NE(next, calls.end());
      EXPECT_TRUE(next->on);
      EXPECT_EQ(next->atMicros, calls[i].atMicros) << "the hold ends before time moves on";
    }
    // Pointers into calls stay valid since the vector is not changed; a voice's first tone finds
    // the default null and is not compared.
    std::map<Voice, const OutputCall*> last;
    for (const OutputCall& call : calls) {
      if (call.kind != Kind::Tone) continue;
      if (const OutputCall* previous = last[call.voice]) {
        // After a 0.16 s tone, the same voice's next request must be at least 160000 + 52000 =
        // 212000 microseconds later.
        EXPECT_GE(call.atMicros - previous->atMicros, static_cast<std::uint64_t>(previous->seconds * 1e6) + kGapMicros)
            << "tone at " << call.atMicros;
      }
      last[call.voice] = &call;
    }
    EXPECT_EQ(calls[calls.size() - 2].kind, Kind::Wav);
    EXPECT_TRUE(calls[calls.size() - 2].on);
    EXPECT_EQ(calls.back().kind, Kind::Music);
    EXPECT_FALSE(calls.back().on) << "releasing the record leaves music mode";
  }
}

}  // namespace
}  // namespace calyra
