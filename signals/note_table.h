#pragma once

#include <array>
#include <string>
#include <string_view>

namespace calyra {

// The 108 notes C0..B8 of the signal generator and the melodies. A note is
// addressed by its index, 12 × octave + semitone (C = 0 … B = 11).
inline constexpr int kNoteCount = 108;
using NoteTable = std::array<double, kNoteCount>;

// Note indices by name. A sharp is written with "s" (Cs4 is C#4); the one
// black key that the pieces name as a flat is Bb (A#).
namespace note {
enum : int {
  C0 = 0, Cs0, D0, Ds0, E0, F0, Fs0, G0, Gs0, A0, Bb0, B0,
  C1, Cs1, D1, Ds1, E1, F1, Fs1, G1, Gs1, A1, Bb1, B1,
  C2, Cs2, D2, Ds2, E2, F2, Fs2, G2, Gs2, A2, Bb2, B2,
  C3, Cs3, D3, Ds3, E3, F3, Fs3, G3, Gs3, A3, Bb3, B3,
  C4, Cs4, D4, Ds4, E4, F4, Fs4, G4, Gs4, A4, Bb4, B4,
  C5, Cs5, D5, Ds5, E5, F5, Fs5, G5, Gs5, A5, Bb5, B5,
  C6, Cs6, D6, Ds6, E6, F6, Fs6, G6, Gs6, A6, Bb6, B6,
  C7, Cs7, D7, Ds7, E7, F7, Fs7, G7, Gs7, A7, Bb7, B7,
  C8, Cs8, D8, Ds8, E8, F8, Fs8, G8, Gs8, A8, Bb8, B8,
};
}  // namespace note

// The frequencies in Hz, equal temperament from A0 = 27.5 Hz: the A of each
// octave is 27.5 × 2^octave held in single precision, and every other note is
// 2^((semitone − 9) / 12) times its octave's A, in double precision.
NoteTable MakeNoteTable();

// The list label of note `index` (0..107), blank-terminated as the note list
// shows it ("C0: ", "C#1 ", "D#3/Eb3 ", "C#6Db6 " …). Empty outside 0..107.
std::string_view NoteLabel(int index);

// `value` (0 or more) with six decimals: the whole part, ".", and the fraction
// times 1000000 rounded half up, as six digits with leading zeros; a fraction
// that rounds up to a whole one carries into the whole part.
std::string FormatSixDecimals(double value);

// A note list entry: the label followed by the frequency with six decimals
// ("A4 440.000000"). Empty outside 0..107.
std::string NoteListEntry(const NoteTable& notes, int index);

}  // namespace calyra
