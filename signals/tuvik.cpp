/*
 * Plays the piece called Tuvik through Melody as a fixed script of tone calls on two voices: A
 * carries the melody and B carries the bass. Time moves forward only through Wait and the ThenWait
 * calls, and in each bar from 0 to 31 those waits add up to six eighths, 6 × 0.16 = 0.96. Notes
 * that share a start time are issued back to back between Hold and EndHold. The Wait after such a
 * group equals the shorter of the two lengths, so the longer note carries on under the next line.
 * Check is called at the end of every bar except the last, and a false result ends the method on
 * that bar line.
 */
#include "signals/melody.h"

namespace calyra {
namespace {

// Tuvik is in F major and 6/8: a melody on voice A over a bass line on voice
// B, one bar to a phrase, every tone 6 dB down.
constexpr double kSixteenth = 0.08;
// Each duration is twice the one before it. Six of these fill one bar, 6 × 0.16 = 0.96, and that
// is the total every full bar's waits come to.
constexpr double kEighth = 0.16;
// This is two eighths. When a note of this length starts with an eighth in the other voice, as in
// bar 16, it lasts through that eighth's wait and the ThenWait after it.
constexpr double kQuarter = 0.32;
// Every tone call below passes this value unchanged as its last argument, so changing it moves the
// level of all tones together.
constexpr std::uint32_t kDb = 6;

}  // namespace

using namespace note;

// The whole score runs in one pass with no loops or tables, so each bar is written out in full
// even where it restates an earlier one. The method returns either after the last Wait of bar 32
// or early, when a Check fails.
void Melody::PlayTuvik() {
  Begin();
  // Both switches on output_ are set to true before the opening wait. Nothing in this method sets
  // either one back, including the early returns after a failed Check.
  output_.EnableMusic(true);
  output_.EnableWav(true);
  // The first eighth of bar 0.
  Wait(kEighth);

  // Bar 0: the call, on the notes of F major, the melody alone.
  ToneAThenWait(F4, kEighth, kDb);
  // Together with the one-eighth Wait above, these five melody eighths make 0.16 + 5 × 0.16 =
  // 0.96. There is no voice B call in bar 0, so the bass first sounds on the second eighth of bar
  // 1.
  ToneAThenWait(A4, kEighth, kDb);
  ToneAThenWait(F4, kEighth, kDb);
  ToneAThenWait(C5, kEighth, kDb);
  ToneAThenWait(F4, kEighth, kDb);
  // A false result returns before the next bar's first call, so playback can stop only on a bar
  // line, never partway through a bar.
  if (!Check()) return;

  // Bar 1: a run down from F5 over the tonic.
  ToneAThenWait(F5, kEighth, kDb);
  // F3 is an eighth but the wait is only a sixteenth, so D5 on the next line starts while F3 is
  // still due to sound. One bass eighth lies under two melody sixteenths, 0.08 + 0.08 = 0.16. The
  // next four pairs of lines repeat this shape.
  Hold(); ToneB(F3, kEighth, kDb); ToneA(E5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  ToneAThenWait(D5, kSixteenth, kDb);
  Hold(); ToneB(A3, kEighth, kDb); ToneA(C5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  ToneAThenWait(D5, kSixteenth, kDb);
  Hold(); ToneB(F3, kEighth, kDb); ToneA(C5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  ToneAThenWait(Bb4, kSixteenth, kDb);
  Hold(); ToneB(C4, kEighth, kDb); ToneA(A4, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  ToneAThenWait(Bb4, kSixteenth, kDb);
  Hold(); ToneB(F3, kEighth, kDb); ToneA(A4, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  // G4 enters one sixteenth after the held A4 and F3 began, so F3's eighth runs out exactly at the
  // bar line, together with G4's own wait.
  ToneAThenWait(G4, kSixteenth, kDb);
  if (!Check()) return;

  // Bar 2: the run again a step lower, over C7.
  Hold(); ToneB(G2, kSixteenth, kDb); ToneA(E5, kEighth, kDb); EndHold(); Wait(kSixteenth);
  // This fill note takes up the second half of E5's eighth. Removing it would make the bar 0.08
  // short and move every later note earlier.
  ToneBThenWait(Bb2, kSixteenth, kDb);
  // From here to the bar line the bar uses bar 1's shape again, with bass eighths under pairs of
  // melody sixteenths: 0.16 + 5 × 0.16 = 0.96.
  Hold(); ToneB(C3, kEighth, kDb); ToneA(D5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  ToneAThenWait(C5, kSixteenth, kDb);
  Hold(); ToneB(E3, kEighth, kDb); ToneA(Bb4, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  ToneAThenWait(C5, kSixteenth, kDb);
  Hold(); ToneB(C3, kEighth, kDb); ToneA(Bb4, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  ToneAThenWait(A4, kSixteenth, kDb);
  Hold(); ToneB(G3, kEighth, kDb); ToneA(G4, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  ToneAThenWait(A4, kSixteenth, kDb);
  Hold(); ToneB(C3, kEighth, kDb); ToneA(G4, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  ToneAThenWait(F4, kSixteenth, kDb);
  if (!Check()) return;

  // Bar 3: F; the melody climbs in eighths over a broken-chord bass.
  Hold(); ToneB(F2, kSixteenth, kDb); ToneA(A4, kEighth, kDb); EndHold(); Wait(kSixteenth);
  ToneBThenWait(C3, kSixteenth, kDb);
  Hold(); ToneB(A3, kSixteenth, kDb); ToneA(C5, kEighth, kDb); EndHold(); Wait(kSixteenth);
  ToneBThenWait(C3, kSixteenth, kDb);
  Hold(); ToneB(F2, kSixteenth, kDb); ToneA(F5, kEighth, kDb); EndHold(); Wait(kSixteenth);
  ToneBThenWait(C3, kSixteenth, kDb);
  // This is the only place in bar 3 where two held groups follow each other with no fill between.
  // Together they take 2 × 0.08 = 0.16, one eighth, the same span as a held group plus its fill.
  Hold(); ToneB(A3, kSixteenth, kDb); ToneA(A5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  Hold(); ToneB(C3, kSixteenth, kDb); ToneA(Bb5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  Hold(); ToneB(F2, kSixteenth, kDb); ToneA(G5, kEighth, kDb); EndHold(); Wait(kSixteenth);
  ToneBThenWait(C3, kSixteenth, kDb);
  Hold(); ToneB(A3, kSixteenth, kDb); ToneA(F5, kEighth, kDb); EndHold(); Wait(kSixteenth);
  ToneBThenWait(C3, kSixteenth, kDb);
  if (!Check()) return;

  // Bar 4: C7, a half close.
  Hold(); ToneB(C3, kSixteenth, kDb); ToneA(E5, kEighth, kDb); EndHold(); Wait(kSixteenth);
  ToneBThenWait(G3, kSixteenth, kDb);
  Hold(); ToneB(E3, kSixteenth, kDb); ToneA(G5, kEighth, kDb); EndHold(); Wait(kSixteenth);
  ToneBThenWait(G3, kSixteenth, kDb);
  Hold(); ToneB(C3, kSixteenth, kDb); ToneA(E5, kEighth, kDb); EndHold(); Wait(kSixteenth);
  ToneBThenWait(G3, kSixteenth, kDb);
  Hold(); ToneB(E3, kSixteenth, kDb); ToneA(C5, kEighth, kDb); EndHold(); Wait(kSixteenth);
  ToneBThenWait(G3, kSixteenth, kDb);
  Hold(); ToneB(C3, kSixteenth, kDb); ToneA(Bb4, kEighth, kDb); EndHold(); Wait(kSixteenth);
  ToneBThenWait(G3, kSixteenth, kDb);
  Hold(); ToneB(Bb3, kSixteenth, kDb); ToneA(G4, kEighth, kDb); EndHold(); Wait(kSixteenth);
  ToneBThenWait(G3, kSixteenth, kDb);
  if (!Check()) return;

  // Bar 5: a run down from A5, closing through B flat and C.
  Hold(); ToneB(C3, kSixteenth, kDb); ToneA(F5, kEighth, kDb); EndHold(); Wait(kSixteenth);
  ToneBThenWait(E3, kSixteenth, kDb);
  Hold(); ToneB(F3, kEighth, kDb); ToneA(A5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  ToneAThenWait(G5, kSixteenth, kDb);
  Hold(); ToneB(A3, kEighth, kDb); ToneA(F5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  ToneAThenWait(E5, kSixteenth, kDb);
  Hold(); ToneB(Bb2, kEighth, kDb); ToneA(D5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  ToneAThenWait(C5, kSixteenth, kDb);
  Hold(); ToneB(C3, kEighth, kDb); ToneA(Bb4, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  ToneAThenWait(A4, kSixteenth, kDb);
  Hold(); ToneB(F2, kEighth, kDb); ToneA(G4, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  ToneAThenWait(F4, kSixteenth, kDb);
  if (!Check()) return;

  // Bar 6: B flat, then C.
  Hold(); ToneB(Bb2, kEighth, kDb); ToneA(D5, kEighth, kDb); EndHold(); Wait(kEighth);
  Hold(); ToneB(D3, kSixteenth, kDb); ToneA(Bb4, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  Hold(); ToneB(F3, kSixteenth, kDb); ToneA(C5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  Hold(); ToneB(Bb3, kEighth, kDb); ToneA(D5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  ToneAThenWait(E5, kSixteenth, kDb);
  Hold(); ToneB(C3, kEighth, kDb); ToneA(F5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  ToneAThenWait(G5, kSixteenth, kDb);
  // Two paired sixteenths in a row fill the fifth eighth. The bass moves with every melody note
  // here instead of holding an eighth.
  Hold(); ToneB(Bb3, kSixteenth, kDb); ToneA(F5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  Hold(); ToneB(G3, kSixteenth, kDb); ToneA(E5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  Hold(); ToneB(E3, kEighth, kDb); ToneA(D5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  ToneAThenWait(C5, kSixteenth, kDb);
  if (!Check()) return;

  // Bar 7: F, then C7.
  Hold(); ToneB(C3, kSixteenth, kDb); ToneA(A5, kEighth, kDb); EndHold(); Wait(kSixteenth);
  ToneBThenWait(F3, kSixteenth, kDb);
  Hold(); ToneB(A3, kSixteenth, kDb); ToneA(F5, kEighth, kDb); EndHold(); Wait(kSixteenth);
  ToneBThenWait(F3, kSixteenth, kDb);
  Hold(); ToneB(C3, kSixteenth, kDb); ToneA(C5, kEighth, kDb); EndHold(); Wait(kSixteenth);
  ToneBThenWait(F3, kSixteenth, kDb);
  Hold(); ToneB(C3, kSixteenth, kDb); ToneA(Bb4, kEighth, kDb); EndHold(); Wait(kSixteenth);
  ToneBThenWait(E3, kSixteenth, kDb);
  Hold(); ToneB(G3, kSixteenth, kDb); ToneA(G4, kEighth, kDb); EndHold(); Wait(kSixteenth);
  ToneBThenWait(E3, kSixteenth, kDb);
  Hold(); ToneB(Bb3, kSixteenth, kDb); ToneA(E4, kEighth, kDb); EndHold(); Wait(kSixteenth);
  ToneBThenWait(G3, kSixteenth, kDb);
  if (!Check()) return;

  // Bar 8: F, turning towards C major through G.
  Hold(); ToneB(F2, kSixteenth, kDb); ToneA(F4, kEighth, kDb); EndHold(); Wait(kSixteenth);
  ToneBThenWait(C3, kSixteenth, kDb);
  // These four paired sixteenths in a row fill the second and third eighths of the bar with no
  // fill lines between them.
  Hold(); ToneB(A3, kSixteenth, kDb); ToneA(A4, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  Hold(); ToneB(C3, kSixteenth, kDb); ToneA(C5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  Hold(); ToneB(F3, kSixteenth, kDb); ToneA(A4, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  Hold(); ToneB(C3, kSixteenth, kDb); ToneA(F4, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  Hold(); ToneB(G2, kSixteenth, kDb); ToneA(G4, kEighth, kDb); EndHold(); Wait(kSixteenth);
  ToneBThenWait(D3, kSixteenth, kDb);
  Hold(); ToneB(G3, kSixteenth, kDb); ToneA(A4, kEighth, kDb); EndHold(); Wait(kSixteenth);
  // Each of the last three bass fills sits under a melody eighth that started one sixteenth
  // earlier, so the bass sounds two notes under every melody note to the end of the bar.
  ToneBThenWait(B3, kSixteenth, kDb);
  Hold(); ToneB(D4, kSixteenth, kDb); ToneA(B4, kEighth, kDb); EndHold(); Wait(kSixteenth);
  ToneBThenWait(B3, kSixteenth, kDb);
  if (!Check()) return;

  // Bars 9 to 16: C major. Bar 9: C, then G.
  Hold(); ToneB(C3, kSixteenth, kDb); ToneA(C5, kEighth, kDb); EndHold(); Wait(kSixteenth);
  ToneBThenWait(G3, kSixteenth, kDb);
  Hold(); ToneB(E3, kSixteenth, kDb); ToneA(E5, kEighth, kDb); EndHold(); Wait(kSixteenth);
  ToneBThenWait(G3, kSixteenth, kDb);
  Hold(); ToneB(C3, kSixteenth, kDb); ToneA(G5, kEighth, kDb); EndHold(); Wait(kSixteenth);
  ToneBThenWait(G3, kSixteenth, kDb);
  Hold(); ToneB(E3, kSixteenth, kDb); ToneA(C6, kEighth, kDb); EndHold(); Wait(kSixteenth);
  ToneBThenWait(G3, kSixteenth, kDb);
  Hold(); ToneB(G2, kSixteenth, kDb); ToneA(B5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  Hold(); ToneB(D3, kSixteenth, kDb); ToneA(A5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  Hold(); ToneB(B2, kSixteenth, kDb); ToneA(G5, kEighth, kDb); EndHold(); Wait(kSixteenth);
  ToneBThenWait(D3, kSixteenth, kDb);
  if (!Check()) return;

  // Bar 10: G7.
  Hold(); ToneB(G2, kSixteenth, kDb); ToneA(B4, kEighth, kDb); EndHold(); Wait(kSixteenth);
  ToneBThenWait(D3, kSixteenth, kDb);
  Hold(); ToneB(F3, kSixteenth, kDb); ToneA(D5, kEighth, kDb); EndHold(); Wait(kSixteenth);
  ToneBThenWait(D3, kSixteenth, kDb);
  Hold(); ToneB(G2, kSixteenth, kDb); ToneA(G5, kEighth, kDb); EndHold(); Wait(kSixteenth);
  ToneBThenWait(D3, kSixteenth, kDb);
  Hold(); ToneB(F3, kSixteenth, kDb); ToneA(F5, kEighth, kDb); EndHold(); Wait(kSixteenth);
  ToneBThenWait(D3, kSixteenth, kDb);
  Hold(); ToneB(G2, kSixteenth, kDb); ToneA(E5, kEighth, kDb); EndHold(); Wait(kSixteenth);
  ToneBThenWait(D3, kSixteenth, kDb);
  Hold(); ToneB(B2, kSixteenth, kDb); ToneA(D5, kEighth, kDb); EndHold(); Wait(kSixteenth);
  ToneBThenWait(D3, kSixteenth, kDb);
  if (!Check()) return;

  // Bar 11: C, then A minor.
  Hold(); ToneB(C3, kEighth, kDb); ToneA(E5, kEighth, kDb); EndHold(); Wait(kEighth);
  Hold(); ToneB(E3, kSixteenth, kDb); ToneA(D5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  Hold(); ToneB(G3, kSixteenth, kDb); ToneA(E5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  Hold(); ToneB(C4, kEighth, kDb); ToneA(F5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  ToneAThenWait(E5, kSixteenth, kDb);
  Hold(); ToneB(A2, kEighth, kDb); ToneA(D5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  ToneAThenWait(C5, kSixteenth, kDb);
  Hold(); ToneB(C3, kSixteenth, kDb); ToneA(B4, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  Hold(); ToneB(E3, kSixteenth, kDb); ToneA(C5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  Hold(); ToneB(A3, kEighth, kDb); ToneA(D5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  ToneAThenWait(C5, kSixteenth, kDb);
  if (!Check()) return;

  // Bar 12: D7, the melody climbing to G.
  Hold(); ToneB(D3, kEighth, kDb); ToneA(A4, kEighth, kDb); EndHold(); Wait(kEighth);
  // The second and third eighths are paired sixteenths, so the bass moves from Fs3 to A3 in step
  // with the melody going from Fs4 to G4.
  Hold(); ToneB(Fs3, kSixteenth, kDb); ToneA(Fs4, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  Hold(); ToneB(A3, kSixteenth, kDb); ToneA(G4, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  Hold(); ToneB(D4, kEighth, kDb); ToneA(A4, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  ToneAThenWait(B4, kSixteenth, kDb);
  Hold(); ToneB(C4, kEighth, kDb); ToneA(C5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  ToneAThenWait(D5, kSixteenth, kDb);
  Hold(); ToneB(A3, kSixteenth, kDb); ToneA(E5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  Hold(); ToneB(Fs3, kSixteenth, kDb); ToneA(Fs5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  Hold(); ToneB(D3, kEighth, kDb); ToneA(G5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  ToneAThenWait(A5, kSixteenth, kDb);
  if (!Check()) return;

  // Bar 13: G, both voices in sixteenths, the bass rising as the melody falls.
  Hold(); ToneB(G2, kSixteenth, kDb); ToneA(B5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  Hold(); ToneB(B2, kSixteenth, kDb); ToneA(A5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  Hold(); ToneB(D3, kSixteenth, kDb); ToneA(G5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  Hold(); ToneB(G3, kSixteenth, kDb); ToneA(Fs5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  Hold(); ToneB(D3, kSixteenth, kDb); ToneA(G5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  Hold(); ToneB(B2, kSixteenth, kDb); ToneA(D5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  Hold(); ToneB(G2, kSixteenth, kDb); ToneA(B4, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  Hold(); ToneB(B2, kSixteenth, kDb); ToneA(D5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  Hold(); ToneB(D3, kSixteenth, kDb); ToneA(G4, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  Hold(); ToneB(G3, kSixteenth, kDb); ToneA(B4, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  Hold(); ToneB(B3, kSixteenth, kDb); ToneA(D5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  Hold(); ToneB(D4, kSixteenth, kDb); ToneA(G5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  if (!Check()) return;

  // Bar 14: G7.
  Hold(); ToneB(G2, kSixteenth, kDb); ToneA(F5, kEighth, kDb); EndHold(); Wait(kSixteenth);
  ToneBThenWait(D3, kSixteenth, kDb);
  Hold(); ToneB(F3, kSixteenth, kDb); ToneA(D5, kEighth, kDb); EndHold(); Wait(kSixteenth);
  ToneBThenWait(D3, kSixteenth, kDb);
  Hold(); ToneB(G2, kSixteenth, kDb); ToneA(B4, kEighth, kDb); EndHold(); Wait(kSixteenth);
  ToneBThenWait(D3, kSixteenth, kDb);
  Hold(); ToneB(F3, kSixteenth, kDb); ToneA(G4, kEighth, kDb); EndHold(); Wait(kSixteenth);
  ToneBThenWait(D3, kSixteenth, kDb);
  Hold(); ToneB(G2, kSixteenth, kDb); ToneA(B4, kEighth, kDb); EndHold(); Wait(kSixteenth);
  ToneBThenWait(B2, kSixteenth, kDb);
  Hold(); ToneB(D3, kSixteenth, kDb); ToneA(D5, kEighth, kDb); EndHold(); Wait(kSixteenth);
  ToneBThenWait(B2, kSixteenth, kDb);
  if (!Check()) return;

  // Bar 15: C over G, then G7.
  Hold(); ToneB(G2, kEighth, kDb); ToneA(C5, kEighth, kDb); EndHold(); Wait(kEighth);
  Hold(); ToneB(C3, kSixteenth, kDb); ToneA(E5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  Hold(); ToneB(E3, kSixteenth, kDb); ToneA(D5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  Hold(); ToneB(G3, kEighth, kDb); ToneA(C5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  ToneAThenWait(D5, kSixteenth, kDb);
  Hold(); ToneB(G2, kEighth, kDb); ToneA(E5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  ToneAThenWait(F5, kSixteenth, kDb);
  Hold(); ToneB(B2, kEighth, kDb); ToneA(G5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  ToneAThenWait(F5, kSixteenth, kDb);
  Hold(); ToneB(F3, kEighth, kDb); ToneA(E5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  ToneAThenWait(D5, kSixteenth, kDb);
  if (!Check()) return;

  // Bar 16: the close in C on the one quarter note before the end; A7 turns to D minor.
  Hold(); ToneB(C3, kEighth, kDb); ToneA(C5, kQuarter, kDb); EndHold(); Wait(kEighth);
  ToneBThenWait(G2, kEighth, kDb);
  Hold(); ToneB(C2, kEighth, kDb); ToneA(Bb4, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  ToneAThenWait(G4, kSixteenth, kDb);
  // Three groups of equal eighths, each waited out in full, close the bar. They take 3 × 0.16 =
  // 0.48 after the 0.48 before them.
  Hold(); ToneB(A2, kEighth, kDb); ToneA(A4, kEighth, kDb); EndHold(); Wait(kEighth);
  Hold(); ToneB(Cs3, kEighth, kDb); ToneA(Bb4, kEighth, kDb); EndHold(); Wait(kEighth);
  Hold(); ToneB(E3, kEighth, kDb); ToneA(Cs5, kEighth, kDb); EndHold(); Wait(kEighth);
  if (!Check()) return;

  // Bars 17 to 24: D minor, B flat and G minor, back to C7. Bar 17: D minor.
  Hold(); ToneB(D3, kEighth, kDb); ToneA(D5, kEighth, kDb); EndHold(); Wait(kEighth);
  Hold(); ToneB(A3, kSixteenth, kDb); ToneA(F5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  Hold(); ToneB(F3, kSixteenth, kDb); ToneA(E5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  Hold(); ToneB(D3, kEighth, kDb); ToneA(D5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  ToneAThenWait(Cs5, kSixteenth, kDb);
  Hold(); ToneB(A3, kEighth, kDb); ToneA(D5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  ToneAThenWait(E5, kSixteenth, kDb);
  Hold(); ToneB(F3, kSixteenth, kDb); ToneA(F5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  Hold(); ToneB(D3, kSixteenth, kDb); ToneA(G5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  Hold(); ToneB(A2, kEighth, kDb); ToneA(A5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  ToneAThenWait(F5, kSixteenth, kDb);
  if (!Check()) return;

  // Bar 18: A7.
  Hold(); ToneB(A2, kEighth, kDb); ToneA(E5, kEighth, kDb); EndHold(); Wait(kEighth);
  Hold(); ToneB(E3, kSixteenth, kDb); ToneA(G5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  Hold(); ToneB(G3, kSixteenth, kDb); ToneA(F5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  Hold(); ToneB(A3, kEighth, kDb); ToneA(E5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  ToneAThenWait(D5, kSixteenth, kDb);
  Hold(); ToneB(A2, kEighth, kDb); ToneA(Cs5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  ToneAThenWait(B4, kSixteenth, kDb);
  Hold(); ToneB(Cs3, kSixteenth, kDb); ToneA(A4, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  Hold(); ToneB(E3, kSixteenth, kDb); ToneA(B4, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  Hold(); ToneB(A3, kEighth, kDb); ToneA(Cs5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  ToneAThenWait(A4, kSixteenth, kDb);
  if (!Check()) return;

  // Bar 19: D minor, the bass in sixteenths.
  Hold(); ToneB(D3, kSixteenth, kDb); ToneA(D5, kEighth, kDb); EndHold(); Wait(kSixteenth);
  ToneBThenWait(A3, kSixteenth, kDb);
  Hold(); ToneB(F3, kSixteenth, kDb); ToneA(A4, kEighth, kDb); EndHold(); Wait(kSixteenth);
  ToneBThenWait(A3, kSixteenth, kDb);
  Hold(); ToneB(D3, kSixteenth, kDb); ToneA(F4, kEighth, kDb); EndHold(); Wait(kSixteenth);
  ToneBThenWait(A3, kSixteenth, kDb);
  Hold(); ToneB(F3, kSixteenth, kDb); ToneA(D5, kEighth, kDb); EndHold(); Wait(kSixteenth);
  ToneBThenWait(A3, kSixteenth, kDb);
  Hold(); ToneB(D3, kSixteenth, kDb); ToneA(F5, kEighth, kDb); EndHold(); Wait(kSixteenth);
  ToneBThenWait(A3, kSixteenth, kDb);
  Hold(); ToneB(F3, kSixteenth, kDb); ToneA(A5, kEighth, kDb); EndHold(); Wait(kSixteenth);
  ToneBThenWait(A3, kSixteenth, kDb);
  if (!Check()) return;

  // Bar 20: B flat.
  Hold(); ToneB(Bb2, kSixteenth, kDb); ToneA(Bb5, kEighth, kDb); EndHold(); Wait(kSixteenth);
  ToneBThenWait(F3, kSixteenth, kDb);
  Hold(); ToneB(D3, kSixteenth, kDb); ToneA(F5, kEighth, kDb); EndHold(); Wait(kSixteenth);
  ToneBThenWait(F3, kSixteenth, kDb);
  Hold(); ToneB(Bb2, kSixteenth, kDb); ToneA(D5, kEighth, kDb); EndHold(); Wait(kSixteenth);
  ToneBThenWait(F3, kSixteenth, kDb);
  Hold(); ToneB(D3, kSixteenth, kDb); ToneA(Bb4, kEighth, kDb); EndHold(); Wait(kSixteenth);
  ToneBThenWait(F3, kSixteenth, kDb);
  Hold(); ToneB(Bb2, kSixteenth, kDb); ToneA(D5, kEighth, kDb); EndHold(); Wait(kSixteenth);
  ToneBThenWait(F3, kSixteenth, kDb);
  Hold(); ToneB(D3, kSixteenth, kDb); ToneA(F5, kEighth, kDb); EndHold(); Wait(kSixteenth);
  ToneBThenWait(F3, kSixteenth, kDb);
  if (!Check()) return;

  // Bar 21: G minor, scales in contrary motion.
  Hold(); ToneB(G2, kSixteenth, kDb); ToneA(Bb5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  Hold(); ToneB(A2, kSixteenth, kDb); ToneA(A5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  Hold(); ToneB(Bb2, kSixteenth, kDb); ToneA(G5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  Hold(); ToneB(C3, kSixteenth, kDb); ToneA(F5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  Hold(); ToneB(D3, kSixteenth, kDb); ToneA(E5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  Hold(); ToneB(E3, kSixteenth, kDb); ToneA(D5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  Hold(); ToneB(F3, kSixteenth, kDb); ToneA(C5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  Hold(); ToneB(G3, kSixteenth, kDb); ToneA(Bb4, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  Hold(); ToneB(A3, kSixteenth, kDb); ToneA(A4, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  Hold(); ToneB(Bb3, kSixteenth, kDb); ToneA(G4, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  Hold(); ToneB(A3, kSixteenth, kDb); ToneA(A4, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  Hold(); ToneB(G3, kSixteenth, kDb); ToneA(Bb4, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  if (!Check()) return;

  // Bar 22: C7, the scales the other way round, the bass down to E2.
  Hold(); ToneB(C3, kSixteenth, kDb); ToneA(C5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  Hold(); ToneB(Bb2, kSixteenth, kDb); ToneA(D5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  Hold(); ToneB(A2, kSixteenth, kDb); ToneA(E5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  Hold(); ToneB(G2, kSixteenth, kDb); ToneA(F5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  Hold(); ToneB(F2, kSixteenth, kDb); ToneA(G5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  Hold(); ToneB(E2, kSixteenth, kDb); ToneA(A5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  Hold(); ToneB(F2, kSixteenth, kDb); ToneA(Bb5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  Hold(); ToneB(G2, kSixteenth, kDb); ToneA(A5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  Hold(); ToneB(A2, kSixteenth, kDb); ToneA(G5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  Hold(); ToneB(Bb2, kSixteenth, kDb); ToneA(F5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  Hold(); ToneB(C3, kSixteenth, kDb); ToneA(E5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  Hold(); ToneB(E3, kSixteenth, kDb); ToneA(D5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  if (!Check()) return;

  // Bar 23: F over C, up to C6, then C7.
  Hold(); ToneB(C3, kSixteenth, kDb); ToneA(C5, kEighth, kDb); EndHold(); Wait(kSixteenth);
  ToneBThenWait(A3, kSixteenth, kDb);
  Hold(); ToneB(F3, kSixteenth, kDb); ToneA(F5, kEighth, kDb); EndHold(); Wait(kSixteenth);
  ToneBThenWait(A3, kSixteenth, kDb);
  Hold(); ToneB(C3, kSixteenth, kDb); ToneA(A5, kEighth, kDb); EndHold(); Wait(kSixteenth);
  ToneBThenWait(A3, kSixteenth, kDb);
  Hold(); ToneB(F3, kSixteenth, kDb); ToneA(C6, kEighth, kDb); EndHold(); Wait(kSixteenth);
  ToneBThenWait(A3, kSixteenth, kDb);
  Hold(); ToneB(C3, kSixteenth, kDb); ToneA(Bb5, kEighth, kDb); EndHold(); Wait(kSixteenth);
  ToneBThenWait(Bb3, kSixteenth, kDb);
  Hold(); ToneB(G3, kSixteenth, kDb); ToneA(G5, kEighth, kDb); EndHold(); Wait(kSixteenth);
  ToneBThenWait(Bb3, kSixteenth, kDb);
  if (!Check()) return;

  // Bar 24: C7 over a low C pedal.
  Hold(); ToneB(C2, kEighth, kDb); ToneA(E5, kEighth, kDb); EndHold(); Wait(kEighth);
  Hold(); ToneB(C3, kEighth, kDb); ToneA(G5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  ToneAThenWait(F5, kSixteenth, kDb);
  Hold(); ToneB(C2, kEighth, kDb); ToneA(E5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  ToneAThenWait(D5, kSixteenth, kDb);
  Hold(); ToneB(C3, kEighth, kDb); ToneA(C5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  ToneAThenWait(Bb4, kSixteenth, kDb);
  Hold(); ToneB(C2, kEighth, kDb); ToneA(A4, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  ToneAThenWait(G4, kSixteenth, kDb);
  Hold(); ToneB(G2, kSixteenth, kDb); ToneA(F4, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  Hold(); ToneB(Bb2, kSixteenth, kDb); ToneA(E4, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  if (!Check()) return;

  // Bars 25 to 32: the opening returns. Bar 25: the call over the bass in sixteenths.
  Hold(); ToneB(C3, kEighth, kDb); ToneA(G4, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  ToneAThenWait(E4, kSixteenth, kDb);
  Hold(); ToneB(F2, kSixteenth, kDb); ToneA(F4, kEighth, kDb); EndHold(); Wait(kSixteenth);
  ToneBThenWait(C3, kSixteenth, kDb);
  Hold(); ToneB(A3, kSixteenth, kDb); ToneA(A4, kEighth, kDb); EndHold(); Wait(kSixteenth);
  ToneBThenWait(C3, kSixteenth, kDb);
  Hold(); ToneB(F2, kSixteenth, kDb); ToneA(F4, kEighth, kDb); EndHold(); Wait(kSixteenth);
  ToneBThenWait(C3, kSixteenth, kDb);
  Hold(); ToneB(A3, kSixteenth, kDb); ToneA(C5, kEighth, kDb); EndHold(); Wait(kSixteenth);
  ToneBThenWait(C3, kSixteenth, kDb);
  Hold(); ToneB(F2, kSixteenth, kDb); ToneA(F4, kEighth, kDb); EndHold(); Wait(kSixteenth);
  ToneBThenWait(C3, kSixteenth, kDb);
  if (!Check()) return;

  // Bar 26: bar 1 again, the bass now on the beat.
  Hold(); ToneB(F2, kSixteenth, kDb); ToneA(F5, kEighth, kDb); EndHold(); Wait(kSixteenth);
  ToneBThenWait(C3, kSixteenth, kDb);
  Hold(); ToneB(F3, kEighth, kDb); ToneA(E5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  ToneAThenWait(D5, kSixteenth, kDb);
  Hold(); ToneB(A3, kEighth, kDb); ToneA(C5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  ToneAThenWait(D5, kSixteenth, kDb);
  Hold(); ToneB(F3, kEighth, kDb); ToneA(C5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  ToneAThenWait(Bb4, kSixteenth, kDb);
  Hold(); ToneB(C4, kEighth, kDb); ToneA(A4, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  ToneAThenWait(Bb4, kSixteenth, kDb);
  Hold(); ToneB(F3, kEighth, kDb); ToneA(A4, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  ToneAThenWait(G4, kSixteenth, kDb);
  if (!Check()) return;

  // Bar 27: bar 2 again.
  Hold(); ToneB(G2, kSixteenth, kDb); ToneA(E5, kEighth, kDb); EndHold(); Wait(kSixteenth);
  ToneBThenWait(Bb2, kSixteenth, kDb);
  Hold(); ToneB(C3, kEighth, kDb); ToneA(D5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  ToneAThenWait(C5, kSixteenth, kDb);
  Hold(); ToneB(E3, kEighth, kDb); ToneA(Bb4, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  ToneAThenWait(C5, kSixteenth, kDb);
  Hold(); ToneB(C3, kEighth, kDb); ToneA(Bb4, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  ToneAThenWait(A4, kSixteenth, kDb);
  Hold(); ToneB(G3, kEighth, kDb); ToneA(G4, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  ToneAThenWait(A4, kSixteenth, kDb);
  Hold(); ToneB(C3, kEighth, kDb); ToneA(G4, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  ToneAThenWait(F4, kSixteenth, kDb);
  if (!Check()) return;

  // Bar 28: B flat, then C7.
  Hold(); ToneB(Bb2, kSixteenth, kDb); ToneA(D5, kEighth, kDb); EndHold(); Wait(kSixteenth);
  ToneBThenWait(F3, kSixteenth, kDb);
  Hold(); ToneB(D3, kSixteenth, kDb); ToneA(F5, kEighth, kDb); EndHold(); Wait(kSixteenth);
  ToneBThenWait(F3, kSixteenth, kDb);
  Hold(); ToneB(Bb2, kSixteenth, kDb); ToneA(Bb5, kEighth, kDb); EndHold(); Wait(kSixteenth);
  ToneBThenWait(F3, kSixteenth, kDb);
  Hold(); ToneB(C3, kSixteenth, kDb); ToneA(G5, kEighth, kDb); EndHold(); Wait(kSixteenth);
  ToneBThenWait(G3, kSixteenth, kDb);
  Hold(); ToneB(E3, kSixteenth, kDb); ToneA(E5, kEighth, kDb); EndHold(); Wait(kSixteenth);
  ToneBThenWait(G3, kSixteenth, kDb);
  Hold(); ToneB(Bb2, kSixteenth, kDb); ToneA(C5, kEighth, kDb); EndHold(); Wait(kSixteenth);
  ToneBThenWait(G3, kSixteenth, kDb);
  if (!Check()) return;

  // Bar 29: F over A, then D minor and G minor.
  Hold(); ToneB(A2, kEighth, kDb); ToneA(A5, kEighth, kDb); EndHold(); Wait(kEighth);
  Hold(); ToneB(C3, kSixteenth, kDb); ToneA(C6, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  Hold(); ToneB(F3, kSixteenth, kDb); ToneA(Bb5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  Hold(); ToneB(A3, kEighth, kDb); ToneA(A5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  ToneAThenWait(G5, kSixteenth, kDb);
  Hold(); ToneB(D3, kEighth, kDb); ToneA(F5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  ToneAThenWait(E5, kSixteenth, kDb);
  Hold(); ToneB(F3, kEighth, kDb); ToneA(D5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  ToneAThenWait(C5, kSixteenth, kDb);
  Hold(); ToneB(G3, kEighth, kDb); ToneA(Bb4, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  ToneAThenWait(A4, kSixteenth, kDb);
  if (!Check()) return;

  // Bar 30: B flat, then C7, both voices in sixteenths.
  Hold(); ToneB(Bb2, kSixteenth, kDb); ToneA(Bb4, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  Hold(); ToneB(F3, kSixteenth, kDb); ToneA(D5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  Hold(); ToneB(D3, kSixteenth, kDb); ToneA(F5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  Hold(); ToneB(F3, kSixteenth, kDb); ToneA(D5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  Hold(); ToneB(Bb2, kSixteenth, kDb); ToneA(Bb4, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  Hold(); ToneB(F3, kSixteenth, kDb); ToneA(D5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  Hold(); ToneB(C3, kSixteenth, kDb); ToneA(C5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  Hold(); ToneB(G3, kSixteenth, kDb); ToneA(E5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  Hold(); ToneB(E3, kSixteenth, kDb); ToneA(G5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  Hold(); ToneB(G3, kSixteenth, kDb); ToneA(E5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  Hold(); ToneB(C3, kSixteenth, kDb); ToneA(C5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  Hold(); ToneB(G3, kSixteenth, kDb); ToneA(E5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  if (!Check()) return;

  // Bar 31: F over C, then C7.
  Hold(); ToneB(C3, kEighth, kDb); ToneA(F5, kEighth, kDb); EndHold(); Wait(kEighth);
  Hold(); ToneB(F3, kEighth, kDb); ToneA(E5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  ToneAThenWait(D5, kSixteenth, kDb);
  Hold(); ToneB(A3, kEighth, kDb); ToneA(C5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  ToneAThenWait(D5, kSixteenth, kDb);
  Hold(); ToneB(C3, kEighth, kDb); ToneA(E5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  ToneAThenWait(F5, kSixteenth, kDb);
  Hold(); ToneB(E3, kEighth, kDb); ToneA(G5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  ToneAThenWait(A5, kSixteenth, kDb);
  Hold(); ToneB(Bb3, kEighth, kDb); ToneA(Bb5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  ToneAThenWait(G5, kSixteenth, kDb);
  if (!Check()) return;

  // Bar 32: the close in F.
  Hold(); ToneB(F3, kEighth, kDb); ToneA(A5, kEighth, kDb); EndHold(); Wait(kEighth);
  Hold(); ToneB(C3, kEighth, kDb); ToneA(F5, kSixteenth, kDb); EndHold(); Wait(kSixteenth);
  ToneAThenWait(C5, kSixteenth, kDb);
  Hold(); ToneB(A2, kEighth, kDb); ToneA(A4, kEighth, kDb); EndHold(); Wait(kEighth);
  // This is the only group that issues voice A before voice B. Both notes are quarters, and the
  // Wait(kQuarter) that follows is the last call the method makes, with no Check after it.
  Hold(); ToneA(F4, kQuarter, kDb); ToneB(F2, kQuarter, kDb); EndHold(); Wait(kQuarter);
}

}  // namespace calyra
