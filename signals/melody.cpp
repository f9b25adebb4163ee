/*
 * Carries out the melody primitives: a tone goes to one voice generator of the output, and a wait
 * sleeps on the clock for the notes' length plus a gap that lets the block holding them be mixed.
 * ToneA and ToneB add their set-up time to setupMicros_, which the next Wait takes off the gap and
 * then clears. The ThenWait forms count only their own set-up time.
 */
#include "signals/melody.h"

namespace calyra {
namespace {

// However long the tone requests took, a step still waits this much longer
// than its notes.
constexpr std::uint32_t kMinGapMicros = 1000;
constexpr double kMicrosPerSecond = 1000000.0;
constexpr double kMillisPerSecond = 1000.0;

std::uint32_t GapMicros(std::uint32_t setupMicros) {
  // Tested first so that the unsigned subtraction below cannot wrap. A set-up of 2244 µs leaves a
  // 50000 µs gap, and one of 52000 µs leaves 244 µs, which is raised to 1000.
  if (setupMicros >= kMaxBlockMicros) return kMinGapMicros;
  const std::uint32_t gap = kMaxBlockMicros - setupMicros;
  return gap < kMinGapMicros ? kMinGapMicros : gap;
}

}  // namespace

Melody::~Melody() {
  output_.EnableWav(true);
  output_.EnableMusic(false);
}

void Melody::Play(MelodyPiece piece) {
  switch (piece) {
    case MelodyPiece::Tuvik:
      PlayTuvik();
      return;
    case MelodyPiece::Ombrelan:
      PlayOmbrelan();
      return;
  }
}

void Melody::Begin() {
  output_.EnableMusic(true);
  output_.EnableWav(true);
  State expected = State::Created;
  state_.compare_exchange_strong(expected, State::Running, std::memory_order_relaxed);
}

void Melody::ToneA(int note, double seconds, std::uint32_t attenuationDb) {
  setupMicros_ += output_.GenerateSineWavA(notes_[static_cast<std::size_t>(note)], seconds, attenuationDb);
}

void Melody::ToneB(int note, double seconds, std::uint32_t attenuationDb) {
  setupMicros_ += output_.GenerateSineWavB(notes_[static_cast<std::size_t>(note)], seconds, attenuationDb);
}

void Melody::ToneAThenWait(int note, double seconds, std::uint32_t attenuationDb) {
  SleepAfter(output_.GenerateSineWavA(notes_[static_cast<std::size_t>(note)], seconds, attenuationDb), seconds);
}

void Melody::ToneBThenWait(int note, double seconds, std::uint32_t attenuationDb) {
  SleepAfter(output_.GenerateSineWavB(notes_[static_cast<std::size_t>(note)], seconds, attenuationDb), seconds);
}

void Melody::Wait(double seconds) {
  SleepAfter(setupMicros_, seconds);
  setupMicros_ = 0;
}

void Melody::SleepAfter(std::uint32_t setupMicros, double seconds) {
  const double sleepS = GapMicros(setupMicros) / kMicrosPerSecond + seconds;
  // Truncated to whole milliseconds: a 50000 µs gap plus 0.25 s sleeps 300 ms.
  clock_.SleepMs(static_cast<std::uint32_t>(sleepS * kMillisPerSecond));
}

}  // namespace calyra
