#pragma once

// Test signals: the tone source of the mixers and its set-up stopwatch, the
// note table and the two melodies.
//
//   tone_generator.h  ToneGenerator: a sine burst (whole cycles, ramps of about
//                     10 ms, no DC) or a linear sweep, planned by SetupSine /
//                     SetupSweep on any thread and rendered block by block by the
//                     audio thread in 16-, 24-in-32- or 32-bit words. Each mixer
//                     owns three: the main one and the two melody voices A and B.
//   perf_stopwatch.h  PerfStopwatch: microseconds of a set-up, on a Clock.
//   note_table.h      The 108 notes C0..B8: MakeNoteTable, the list labels and
//                     the six-decimal frequency text; note names as indices.
//   melody.h          Melody: the record of one playing melody, its primitives
//                     and the pieces Tuvik and Ombrelan, over a MelodyOutput
//                     (the voice tones and the music and wav switches) and a
//                     Clock; kMaxBlockMicros.
//   melody_player.h   MelodyPlayer: one melody at a time on a tracked worker
//                     thread of its own, stopped at its next check.

#include "signals/melody.h"
#include "signals/melody_player.h"
#include "signals/note_table.h"
#include "signals/perf_stopwatch.h"
#include "signals/tone_generator.h"
