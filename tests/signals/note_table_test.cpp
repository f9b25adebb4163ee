/*
 * Checks the note table against the printed note list. MakeNoteTable gives one frequency per
 * semitone from C0, so index / 12 is the octave and index % 12 the semitone, with A at semitone 9.
 * NoteLabel spells each index's label, and NoteListEntry joins that label to the frequency written
 * to six decimals. FormatSixDecimals is tested on its own for rounding and carry.
 */
#include "signals/note_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace calyra {
namespace {

TEST(NoteTable, SpotChecksAgainstTheListAsItReads) {
  struct Case {
    int index;
    const char* label;
    const char* entry;
  };
  // Example: index 57 is octave 4, semitone 9, so A4 is 27.5 × 2^4 = 440.
  const Case cases[] = {
      {0, "C0: ", "C0: 16.351598"},        {1, "C#0/Db0 ", "C#0/Db0 17.323914"},
      {9, "A0 ", "A0 27.500000"},          {13, "C#1 ", "C#1 34.647829"},
      {15, "D#1/Eb1 ", "D#1/Eb1 38.890873"}, {24, "C2 ", "C2 65.406391"},
      {25, "C#2 ", "C#2 69.295658"},       {37, "C#3/Db3 ", "C#3/Db3 138.591315"},
      {53, "F4 ", "F4 349.228231"},        {57, "A4 ", "A4 440.000000"},
      {58, "A#4/Bb4 ", "A#4/Bb4 466.163762"}, {60, "C5 ", "C5 523.251131"},
      {73, "C#6Db6 ", "C#6Db6 1108.730524"}, {76, "E6 ", "E6 1318.510228"},
      {96, "C8 ", "C8 4186.009045"},       {97, "C#8Db8 ", "C#8Db8 4434.922096"},
      {107, "B8 ", "B8 7902.132820"},
  };
  const NoteTable notes = MakeNoteTable();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    EXPECT_EQ(NoteLabel(c.index), c.label);
    EXPECT_EQ(NoteListEntry(notes, c.index), c.entry);
  }
  // Exact equality holds because 440 is 27.5 times a power of two, with no rounding involved.
  EXPECT_EQ(notes[57], 440.0);
  EXPECT_EQ(NoteLabel(-1), "");
  // kNoteCount is one past the last index, so both functions give an empty string there, as they
  // do for -1.
  EXPECT_EQ(NoteLabel(kNoteCount), "");
  EXPECT_EQ(NoteListEntry(notes, kNoteCount), "");
}

// Each octave's A is 27.5 × 2^octave; the other notes are equal-tempered
// steps from it, so a note is exactly twice the one an octave below.
TEST(NoteTable, EveryNoteFollowsEqualTemperamentFromA0) {
  const NoteTable notes = MakeNoteTable();
  for (int index = 0; index < kNoteCount; ++index) {
    SCOPED_TRACE(index);
    const int octave = index / 12;
    const int semitone = index % 12;
    const double octaveA = 27.5 * std::pow(2.0, octave);
    if (semitone == 9) {
      EXPECT_EQ(notes[index], octaveA);
    }
    // The ratio to the octave's A is compared within 1e-15, not exactly, since the semitone
    // factors are irrational.
    EXPECT_NEAR(notes[index] / octaveA, std::pow(2.0, (semitone - 9) / 12.0), 1e-15);
    if (octave > 0) {
      // Doubling is exact in binary floating point, so an octave up must match bit for bit.
      EXPECT_EQ(notes[index], 2.0 * notes[index - 12]);
    }
    if (index > 0) {
      EXPECT_NEAR(notes[index] / notes[index - 1], std::pow(2.0, 1.0 / 12.0), 1e-14);
    }
  }
}

// The labels as the list spells them: the first C carries a colon, octaves 1
// and 2 name C sharp without its flat, octaves 6 to 8 drop the slash.
TEST(NoteTable, EveryLabelFollowsTheListsSpelling) {
  const char* const names[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
  const char* const flats[] = {"", "Db", "", "Eb", "", "", "Gb", "", "Ab", "", "Bb", ""};
  const NoteTable notes = MakeNoteTable();
  for (int index = 0; index < kNoteCount; ++index) {
    SCOPED_TRACE(index);
    const int octave = index / 12;
    const int semitone = index % 12;
    const std::string digit = std::to_string(octave);
    std::string expected = names[semitone] + digit;
    // Example: index 13 is octave 1, semitone 1, so it is labelled "C#1 " with no "/Db1".
    const bool hasFlat = flats[semitone][0] != '\0' && !(semitone == 1 && (octave == 1 || octave == 2));
    if (hasFlat) expected += (octave >= 6 ? "" : "/") + std::string(flats[semitone]) + digit;
    if (index == 0) expected += ":";
    expected += " ";
    EXPECT_EQ(NoteLabel(index), expected);
    char frequency[32];
    // printf's %.6f is the reference text for every table value.
    std::snprintf(frequency, sizeof frequency, "%.6f", notes[index]);
    EXPECT_EQ(NoteListEntry(notes, index), expected + frequency);
  }
}

TEST(NoteTable, SixDecimalsRoundTheFractionHalfUpAndCarry) {
  struct Case {
    double value;
    const char* text;
  };
  // Values sit on or just past the half-millionth boundary to show that ties round up.
  const Case cases[] = {
      {0.0, "0.000000"},      {440.0, "440.000000"},  {3.25, "3.250000"},
      {5e-7, "0.000001"},     // exactly half a millionth: up
      {4e-7, "0.000000"},     {0.1234565, "0.123457"},  // the fraction times 1000000 is 123456.5
      {1.9999996, "2.000000"},  // rounds up into the whole part
      {16.351597831287414, "16.351598"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatSixDecimals(c.value), c.text) << c.value;
}

}  // namespace
}  // namespace calyra
