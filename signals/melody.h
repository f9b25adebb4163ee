#pragma once

#include <atomic>
#include <cstdint>

#include "platform/clock.h"
#include "signals/note_table.h"

namespace calyra {

// What a melody plays through: the two voice generators of the mixer (A on
// the left channel, B on the right) and the mixer's music and wav switches.
// The player layer puts the engine behind it. Called from the melody's thread.
class MelodyOutput {
 public:
  virtual ~MelodyOutput() = default;
  // Starts a sine burst on voice A / B; returns the set-up time in
  // microseconds, 0 when the request was refused.
  virtual std::uint32_t GenerateSineWavA(double frequencyHz, double durationS, std::uint32_t attenuationDb) = 0;
  virtual std::uint32_t GenerateSineWavB(double frequencyHz, double durationS, std::uint32_t attenuationDb) = 0;
  // Off holds the output of music mode (silence, and the voices stand still).
  virtual void EnableWav(bool enable) = 0;
  // Music mode: the voices play instead of the songs.
  virtual void EnableMusic(bool enable) = 0;
};

// The duration of the largest output block, 2304 frames at 44100 Hz, in whole
// microseconds: every step of a melody waits this much longer than its notes,
// less what the tone requests took, so that a step never ends before the
// block holding its tones has been mixed.
inline constexpr std::uint32_t kMaxBlockMicros = 52244;
static_assert(kMaxBlockMicros == 2304ull * 1000000 / 44100);

enum class MelodyPiece { Tuvik, Ombrelan };

// One playing melody: the piece as a fixed sequence of primitives (tones on
// voice A or B, waits, holds) with the run flag checked between phrases.
//
// Threads: the primitives and the Play functions run on the melody's own
// thread; Stop and Running may be called from any thread. The output, the
// clock and the notes must outlive the record.
class Melody {
 public:
  Melody(MelodyOutput& output, Clock& clock, const NoteTable& notes) : output_(output), clock_(clock), notes_(notes) {}
  // Releasing the record leaves music mode: EnableWav(true), then
  // EnableMusic(false).
  ~Melody();
  Melody(const Melody&) = delete;
  Melody& operator=(const Melody&) = delete;

  // Play the whole piece; return at its end or at the first check after Stop.
  void Play(MelodyPiece piece);
  void PlayTuvik();
  void PlayOmbrelan();

  // The melody ends at its next check. A Stop before the piece has begun
  // still counts: the piece then ends at its first check.
  void Stop() { state_.store(State::Stopped, std::memory_order_relaxed); }
  bool Running() const { return state_.load(std::memory_order_relaxed) == State::Running; }
  // Set-up time of the tones started since the last Wait.
  std::uint32_t SetupMicros() const { return setupMicros_; }

  // The primitives. Notes are indices into the note table; attenuations in dB.
  void ToneA(int note, double seconds, std::uint32_t attenuationDb);
  void ToneB(int note, double seconds, std::uint32_t attenuationDb);
  // A tone, then a sleep of the gap after its own set-up time plus `seconds`;
  // SetupMicros is left alone.
  void ToneAThenWait(int note, double seconds, std::uint32_t attenuationDb);
  void ToneBThenWait(int note, double seconds, std::uint32_t attenuationDb);
  // Sleeps for the gap after SetupMicros plus `seconds`, then clears SetupMicros.
  void Wait(double seconds);
  // Tones set up between Hold and EndHold start in the same block.
  void Hold() { output_.EnableWav(false); }
  void EndHold() { output_.EnableWav(true); }
  // Whether the melody may go on; a phrase returns when it does not.
  bool Check() const { return Running(); }

 private:
  enum class State { Created, Running, Stopped };

  // Music mode on, then running (unless stopped already).
  void Begin();
  // The two phrases of Ombrelan; true when stopped.
  bool PhraseP();
  bool PhraseQ();
  void SleepAfter(std::uint32_t setupMicros, double seconds);

  MelodyOutput& output_;
  Clock& clock_;
  const NoteTable& notes_;
  std::uint32_t setupMicros_ = 0;  // the melody's thread only
  std::atomic<State> state_{State::Created};
};

}  // namespace calyra
