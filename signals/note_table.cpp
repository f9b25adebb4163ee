/*
 * Builds the frequency table octave by octave from A0. It also formats note-list entries by
 * joining a fixed label to the frequency, printed to six decimals with integer arithmetic. Labels
 * and frequencies share the index 12 × octave + semitone, and both lookups give an empty result
 * for an index outside the table.
 */
#include "signals/note_table.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace calyra {
namespace {

constexpr int kSemitones = 12;
// 108 / 12 gives 9 octaves.
constexpr int kOctaves = kNoteCount / kSemitones;
constexpr int kSemitoneOfA = 9;
constexpr float kA0Hz = 27.5f;
constexpr double kMillionths = 1000000.0;
constexpr std::uint64_t kWholeMillionths = 1000000;

// As the note list has always spelled them: the flat alias is missing on C#1
// and C#2, and octaves 6 to 8 run sharp and flat together without a slash.
constexpr std::string_view kLabels[kNoteCount] = {
    "C0: ", "C#0/Db0 ", "D0 ", "D#0/Eb0 ", "E0 ", "F0 ", "F#0/Gb0 ", "G0 ", "G#0/Ab0 ", "A0 ", "A#0/Bb0 ", "B0 ",
    "C1 ",  "C#1 ",     "D1 ", "D#1/Eb1 ", "E1 ", "F1 ", "F#1/Gb1 ", "G1 ", "G#1/Ab1 ", "A1 ", "A#1/Bb1 ", "B1 ",
    "C2 ",  "C#2 ",     "D2 ", "D#2/Eb2 ", "E2 ", "F2 ", "F#2/Gb2 ", "G2 ", "G#2/Ab2 ", "A2 ", "A#2/Bb2 ", "B2 ",
    "C3 ",  "C#3/Db3 ", "D3 ", "D#3/Eb3 ", "E3 ", "F3 ", "F#3/Gb3 ", "G3 ", "G#3/Ab3 ", "A3 ", "A#3/Bb3 ", "B3 ",
    "C4 ",  "C#4/Db4 ", "D4 ", "D#4/Eb4 ", "E4 ", "F4 ", "F#4/Gb4 ", "G4 ", "G#4/Ab4 ", "A4 ", "A#4/Bb4 ", "B4 ",
    "C5 ",  "C#5/Db5 ", "D5 ", "D#5/Eb5 ", "E5 ", "F5 ", "F#5/Gb5 ", "G5 ", "G#5/Ab5 ", "A5 ", "A#5/Bb5 ", "B5 ",
    "C6 ",  "C#6Db6 ",  "D6 ", "D#6Eb6 ",  "E6 ", "F6 ", "F#6Gb6 ",  "G6 ", "G#6Ab6 ",  "A6 ", "A#6Bb6 ",  "B6 ",
    "C7 ",  "C#7Db7 ",  "D7 ", "D#7Eb7 ",  "E7 ", "F7 ", "F#7Gb7 ",  "G7 ", "G#7Ab7 ",  "A7 ", "A#7Bb7 ",  "B7 ",
    "C8 ",  "C#8Db8 ",  "D8 ", "D#8Eb8 ",  "E8 ", "F8 ", "F#8Gb8 ",  "G8 ", "G#8Ab8 ",  "A8 ", "A#8Bb8 ",  "B8 ",
};

bool ValidIndex(int index) { return index >= 0 && index < kNoteCount; }

}  // namespace

NoteTable MakeNoteTable() {
  NoteTable notes{};
  // The octave's A is kept in float and doubled after each octave: 27.5, 55, 110 … up to 7040 Hz
  // for octave 8. Each doubling is exact in float.
  float octaveA = kA0Hz;
  for (int octave = 0; octave < kOctaves; ++octave) {
    for (int semitone = 0; semitone < kSemitones; ++semitone) {
      // Notes below A get a ratio under 1. For C (semitone 0) the ratio is 2^(−9/12) ≈ 0.594604,
      // so C4 ≈ 261.626 Hz from A4 = 440.
      const double ratio = std::pow(2.0, static_cast<double>(semitone - kSemitoneOfA) / kSemitones);
      notes[static_cast<std::size_t>(octave * kSemitones + semitone)] =
          semitone == kSemitoneOfA ? static_cast<double>(octaveA) : ratio * static_cast<double>(octaveA);
    }
    octaveA *= 2.0f;
  }
  return notes;
}

std::string_view NoteLabel(int index) { return ValidIndex(index) ? kLabels[index] : std::string_view(); }

std::string FormatSixDecimals(double value) {
  auto whole = static_cast<std::uint64_t>(value);
  // Adding 0.5 before truncating rounds half up. For 1.9999996 the fraction gives 999999.6 + 0.5,
  // which truncates to 1000000. That carries below and prints 2.000000.
  auto millionths = static_cast<std::uint64_t>((value - static_cast<double>(whole)) * kMillionths + 0.5);
  if (millionths >= kWholeMillionths) {
    ++whole;
    millionths -= kWholeMillionths;
  }
  // 28 bytes are enough: 20 digits for the largest uint64, the point, six digits and the
  // terminator.
  char text[32];
  std::snprintf(text, sizeof text, "%llu.%06llu", static_cast<unsigned long long>(whole),
                static_cast<unsigned long long>(millionths));
  return text;
}

std::string NoteListEntry(const NoteTable& notes, int index) {
  if (!ValidIndex(index)) return {};
  // Index 57 (4 × 12 + 9) gives "A4 " followed by "440.000000".
  return std::string(kLabels[index]) + FormatSixDecimals(notes[static_cast<std::size_t>(index)]);
}

}  // namespace calyra
