#include "signals/melody.h"

namespace calyra {
namespace {

// Ombrelan is in A minor and 3/8, a melody on voice A over a bass on voice
// B. Its dynamics are the attenuations in dB, from 20 (softest) to 0.
constexpr double kSixteenth = 0.16;
constexpr double kEighth = 0.32;
constexpr double kDottedEighth = 0.48;

}  // namespace

using namespace note;

// Two phrases, each played twice and each followed by a cadence on A; a
// phrase checks the run flag at the end of each of its bars.
void Melody::PlayOmbrelan() {
  Begin();
  if (PhraseP()) return;
  Hold(); ToneA(A4, kDottedEighth, 18); ToneB(A2, kSixteenth, 20); EndHold(); Wait(kSixteenth);
  ToneBThenWait(E3, kSixteenth, 20);
  ToneBThenWait(A3, kSixteenth, 20);
  Wait(kSixteenth);

  if (PhraseP()) return;
  // The way up to phrase Q.
  Hold(); ToneA(A4, kEighth, 18); ToneB(A2, kSixteenth, 18); EndHold(); Wait(kSixteenth);
  ToneBThenWait(E3, kSixteenth, 18);
  ToneBThenWait(A3, kSixteenth, 18);
  ToneAThenWait(B4, kSixteenth, 20);
  ToneAThenWait(C5, kSixteenth, 20);
  ToneAThenWait(D5, kSixteenth, 20);

  if (PhraseQ()) return;
  Hold(); ToneA(A4, kEighth, 18); ToneB(E2, kSixteenth, 18); EndHold(); Wait(kSixteenth);
  ToneBThenWait(E3, kSixteenth, 18);
  ToneBThenWait(A3, kSixteenth, 18);
  ToneAThenWait(B4, kSixteenth, 20);
  ToneAThenWait(C5, kSixteenth, 20);
  ToneAThenWait(D5, kSixteenth, 20);

  if (PhraseQ()) return;
  // The close.
  Hold(); ToneA(A4, kEighth, 18); ToneB(E2, kSixteenth, 18); EndHold(); Wait(kSixteenth);
  ToneBThenWait(E3, kSixteenth, 18);
  ToneBThenWait(A3, kSixteenth, 18);
}

// P: the theme in A minor, its upbeat growing louder, then F, E and D minor
// under a melody that turns back to E.
bool Melody::PhraseP() {
  // The upbeat, growing louder.
  ToneAThenWait(E5, kSixteenth, 20);
  ToneAThenWait(Ds5, kSixteenth, 16);
  if (!Check()) return true;

  // Bar 1: the turn around E, at full level on B4.
  ToneAThenWait(E5, kSixteenth, 12);
  ToneAThenWait(Ds5, kSixteenth, 8);
  ToneAThenWait(E5, kSixteenth, 4);
  ToneAThenWait(B4, kSixteenth, 0);
  ToneAThenWait(D5, kSixteenth, 8);
  ToneAThenWait(C5, kSixteenth, 12);
  if (!Check()) return true;

  // Bar 2: A minor, the bass, then the melody climbing the chord.
  Hold(); ToneA(A4, kEighth, 16); ToneB(A2, kSixteenth, 18); EndHold(); Wait(kSixteenth);
  ToneBThenWait(E3, kSixteenth, 18);
  ToneBThenWait(A3, kSixteenth, 18);
  ToneAThenWait(C4, kSixteenth, 20);
  ToneAThenWait(E4, kSixteenth, 20);
  ToneAThenWait(A4, kSixteenth, 20);
  if (!Check()) return true;

  // Bar 3: F major.
  Hold(); ToneA(C5, kEighth, 12); ToneB(F2, kSixteenth, 18); EndHold(); Wait(kSixteenth);
  ToneBThenWait(C3, kSixteenth, 18);
  ToneBThenWait(A3, kSixteenth, 18);
  ToneAThenWait(A4, kSixteenth, 14);
  ToneAThenWait(C5, kSixteenth, 12);
  ToneAThenWait(F5, kSixteenth, 10);
  if (!Check()) return true;

  // Bar 4: E major, the melody falling back.
  Hold(); ToneA(E5, kEighth, 6); ToneB(E2, kSixteenth, 16); EndHold(); Wait(kSixteenth);
  ToneBThenWait(B2, kSixteenth, 18);
  ToneBThenWait(Gs3, kSixteenth, 18);
  ToneAThenWait(D5, kSixteenth, 8);
  ToneAThenWait(C5, kSixteenth, 10);
  ToneAThenWait(B4, kSixteenth, 12);
  if (!Check()) return true;

  // Bar 5: A minor, then D minor, the bass held.
  Hold(); ToneA(C5, kSixteenth, 10); ToneB(A2, kDottedEighth, 18); EndHold(); Wait(kSixteenth);
  ToneAThenWait(A4, kSixteenth, 12);
  ToneAThenWait(E4, kSixteenth, 14);
  Hold(); ToneA(D5, kSixteenth, 10); ToneB(D3, kDottedEighth, 18); EndHold(); Wait(kSixteenth);
  ToneAThenWait(A4, kSixteenth, 12);
  ToneAThenWait(F4, kSixteenth, 14);
  if (!Check()) return true;

  // Bar 6: E7, then A minor.
  Hold(); ToneA(D5, kSixteenth, 10); ToneB(E2, kDottedEighth, 18); EndHold(); Wait(kSixteenth);
  ToneAThenWait(B4, kSixteenth, 12);
  ToneAThenWait(Gs4, kSixteenth, 12);
  Hold(); ToneA(C5, kSixteenth, 10); ToneB(A2, kDottedEighth, 18); EndHold(); Wait(kSixteenth);
  ToneAThenWait(E5, kSixteenth, 8);
  ToneAThenWait(A5, kSixteenth, 6);
  if (!Check()) return true;

  // Bar 7: D minor, then E, to the cadence.
  Hold(); ToneA(F5, kDottedEighth, 10); ToneB(D3, kDottedEighth, 18); EndHold(); Wait(kDottedEighth);
  Hold(); ToneA(E5, kDottedEighth, 14); ToneB(E2, kDottedEighth, 16); EndHold(); Wait(kDottedEighth);
  return !Check();
}

// Q: C major, up to E6 at full level, then through D minor and E back to
// the edge of A minor.
bool Melody::PhraseQ() {
  // Bar 1: C major, then G.
  Hold(); ToneA(E5, kSixteenth, 10); ToneB(C3, kDottedEighth, 16); EndHold(); Wait(kSixteenth);
  ToneAThenWait(G5, kSixteenth, 8);
  ToneAThenWait(C6, kSixteenth, 6);
  Hold(); ToneA(B5, kSixteenth, 6); ToneB(G2, kDottedEighth, 16); EndHold(); Wait(kSixteenth);
  ToneAThenWait(G5, kSixteenth, 8);
  ToneAThenWait(D5, kSixteenth, 10);
  if (!Check()) return true;

  // Bar 2: C major.
  Hold(); ToneA(E5, kEighth, 8); ToneB(C3, kSixteenth, 16); EndHold(); Wait(kSixteenth);
  ToneBThenWait(G3, kSixteenth, 18);
  ToneBThenWait(C4, kSixteenth, 18);
  ToneAThenWait(G5, kSixteenth, 8);
  ToneAThenWait(F5, kSixteenth, 10);
  ToneAThenWait(E5, kSixteenth, 12);
  if (!Check()) return true;

  // Bar 3: F major.
  Hold(); ToneA(F5, kSixteenth, 8); ToneB(F2, kDottedEighth, 16); EndHold(); Wait(kSixteenth);
  ToneAThenWait(A5, kSixteenth, 6);
  ToneAThenWait(C6, kSixteenth, 4);
  Hold(); ToneA(A5, kSixteenth, 6); ToneB(F3, kDottedEighth, 16); EndHold(); Wait(kSixteenth);
  ToneAThenWait(F5, kSixteenth, 8);
  ToneAThenWait(C5, kSixteenth, 10);
  if (!Check()) return true;

  // Bar 4: G major.
  Hold(); ToneA(D5, kEighth, 8); ToneB(G2, kSixteenth, 16); EndHold(); Wait(kSixteenth);
  ToneBThenWait(D3, kSixteenth, 18);
  ToneBThenWait(B3, kSixteenth, 18);
  ToneAThenWait(B4, kSixteenth, 10);
  ToneAThenWait(C5, kSixteenth, 10);
  ToneAThenWait(D5, kSixteenth, 8);
  if (!Check()) return true;

  // Bar 5: C major, then A minor: the top, E6 at full level.
  Hold(); ToneA(E5, kSixteenth, 6); ToneB(C3, kDottedEighth, 14); EndHold(); Wait(kSixteenth);
  ToneAThenWait(G5, kSixteenth, 4);
  ToneAThenWait(C6, kSixteenth, 2);
  Hold(); ToneA(E6, kSixteenth, 0); ToneB(A2, kDottedEighth, 14); EndHold(); Wait(kSixteenth);
  ToneAThenWait(C6, kSixteenth, 2);
  ToneAThenWait(A5, kSixteenth, 4);
  if (!Check()) return true;

  // Bar 6: F major, then G.
  Hold(); ToneA(A5, kDottedEighth, 4); ToneB(F2, kDottedEighth, 14); EndHold(); Wait(kDottedEighth);
  Hold(); ToneA(G5, kSixteenth, 6); ToneB(G2, kDottedEighth, 14); EndHold(); Wait(kSixteenth);
  ToneAThenWait(F5, kSixteenth, 8);
  ToneAThenWait(D5, kSixteenth, 10);
  if (!Check()) return true;

  // Bar 7: C major.
  Hold(); ToneA(E5, kEighth, 10); ToneB(C3, kSixteenth, 16); EndHold(); Wait(kSixteenth);
  ToneBThenWait(G3, kSixteenth, 18);
  ToneBThenWait(E3, kSixteenth, 18);
  ToneAThenWait(C5, kSixteenth, 12);
  ToneAThenWait(D5, kSixteenth, 12);
  ToneAThenWait(E5, kSixteenth, 12);
  if (!Check()) return true;

  // Bar 8: D minor, then E7.
  Hold(); ToneA(F5, kSixteenth, 10); ToneB(D3, kDottedEighth, 16); EndHold(); Wait(kSixteenth);
  ToneAThenWait(D5, kSixteenth, 12);
  ToneAThenWait(A4, kSixteenth, 14);
  Hold(); ToneA(Gs4, kSixteenth, 12); ToneB(E2, kDottedEighth, 16); EndHold(); Wait(kSixteenth);
  ToneAThenWait(B4, kSixteenth, 10);
  ToneAThenWait(D5, kSixteenth, 8);
  if (!Check()) return true;

  // Bar 9: A minor.
  Hold(); ToneA(C5, kEighth, 8); ToneB(A2, kSixteenth, 16); EndHold(); Wait(kSixteenth);
  ToneBThenWait(E3, kSixteenth, 18);
  ToneBThenWait(A3, kSixteenth, 18);
  ToneAThenWait(E5, kSixteenth, 8);
  ToneAThenWait(A5, kSixteenth, 6);
  ToneAThenWait(C6, kSixteenth, 4);
  if (!Check()) return true;

  // Bar 10: D minor.
  Hold(); ToneA(A5, kSixteenth, 4); ToneB(D3, kDottedEighth, 16); EndHold(); Wait(kSixteenth);
  ToneAThenWait(F5, kSixteenth, 6);
  ToneAThenWait(D5, kSixteenth, 8);
  Hold(); ToneA(F5, kSixteenth, 8); ToneB(F2, kDottedEighth, 16); EndHold(); Wait(kSixteenth);
  ToneAThenWait(D5, kSixteenth, 10);
  ToneAThenWait(A4, kSixteenth, 12);
  if (!Check()) return true;

  // Bar 11: E major.
  Hold(); ToneA(E5, kDottedEighth, 10); ToneB(E2, kDottedEighth, 16); EndHold(); Wait(kDottedEighth);
  Hold(); ToneA(D5, kSixteenth, 12); ToneB(E3, kDottedEighth, 16); EndHold(); Wait(kSixteenth);
  ToneAThenWait(C5, kSixteenth, 14);
  ToneAThenWait(B4, kSixteenth, 14);
  if (!Check()) return true;

  // Bar 12: E major, back to the edge of A minor.
  Hold(); ToneA(B4, kEighth, 12); ToneB(E2, kSixteenth, 16); EndHold(); Wait(kSixteenth);
  ToneBThenWait(B2, kSixteenth, 18);
  ToneBThenWait(Gs3, kSixteenth, 18);
  ToneAThenWait(E4, kSixteenth, 14);
  ToneAThenWait(Gs4, kSixteenth, 16);
  ToneAThenWait(B4, kSixteenth, 16);
  return !Check();
}

}  // namespace calyra
