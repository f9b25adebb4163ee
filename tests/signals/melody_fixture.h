#pragma once

// Stand-ins for the engine and the clock under a melody: an output that
// records every call with the time it came at, a clock that moves only when
// slept on (RunPiece plays a whole piece on it), and the stepping of a
// VirtualClock under a melody's thread.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/clock.h"
#include "platform/events.h"
#include "signals/melody.h"
#include "signals/note_table.h"

namespace calyra::melody_test {

enum class Voice { A, B };

struct OutputCall {
  enum class Kind { Tone, Wav, Music };
  Kind kind = Kind::Tone;
  Voice voice = Voice::A;  // tones
  int note = -1;           // tones: the index of the frequency in the note table
  double seconds = 0.0;
  std::uint32_t attenuationDb = 0;
  bool held = false;  // tones: asked for while the wav switch was off
  bool on = false;    // switches
  std::uint64_t atMicros = 0;
};

// The engine as a melody sees it. Thread-safe: the melody's thread calls, the
// test reads.
class RecordingOutput final : public MelodyOutput {
 public:
  RecordingOutput(const Clock& clock, const NoteTable& notes) : clock_(clock), notes_(notes) {}

  // The next tone requests report these set-up times, in order; 0 afterwards.
  void AnswerSetupMicros(std::vector<std::uint32_t> micros) {
    const std::lock_guard lock(mutex_);
    answers_.assign(micros.begin(), micros.end());
  }
  // Runs on the melody's thread after its n-th tone request (from 1).
  void AfterTone(std::function<void(int)> hook) {
    const std::lock_guard lock(mutex_);
    afterTone_ = std::move(hook);
  }

  std::uint32_t GenerateSineWavA(double frequencyHz, double durationS, std::uint32_t attenuationDb) override {
    return Tone(Voice::A, frequencyHz, durationS, attenuationDb);
  }
  std::uint32_t GenerateSineWavB(double frequencyHz, double durationS, std::uint32_t attenuationDb) override {
    return Tone(Voice::B, frequencyHz, durationS, attenuationDb);
  }
  void EnableWav(bool enable) override {
    const std::lock_guard lock(mutex_);
    wav_ = enable;
    calls_.push_back({.kind = OutputCall::Kind::Wav, .on = enable, .atMicros = clock_.NowMicros()});
  }
  void EnableMusic(bool enable) override {
    const std::lock_guard lock(mutex_);
    calls_.push_back({.kind = OutputCall::Kind::Music, .on = enable, .atMicros = clock_.NowMicros()});
  }

  std::vector<OutputCall> Calls() const {
    const std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<OutputCall> Tones() const {
    std::vector<OutputCall> tones = Calls();
    std::erase_if(tones, [](const OutputCall& call) { return call.kind != OutputCall::Kind::Tone; });
    return tones;
  }
  int ToneCount() const {
    const std::lock_guard lock(mutex_);
    return toneCount_;
  }

 private:
  std::uint32_t Tone(Voice voice, double frequencyHz, double durationS, std::uint32_t attenuationDb) {
    std::function<void(int)> hook;
    std::uint32_t setupMicros = 0;
    int count = 0;
    {
      const std::lock_guard lock(mutex_);
      const auto at = std::ranges::find(notes_, frequencyHz);
      calls_.push_back({.kind = OutputCall::Kind::Tone,
                        .voice = voice,
                        .note = at == notes_.end() ? -1 : static_cast<int>(at - notes_.begin()),
                        .seconds = durationS,
                        .attenuationDb = attenuationDb,
                        .held = !wav_,
                        .atMicros = clock_.NowMicros()});
      if (!answers_.empty()) {
        setupMicros = answers_.front();
        answers_.pop_front();
      }
      count = ++toneCount_;
      hook = afterTone_;
    }
    if (hook) hook(count);
    return setupMicros;
  }

  const Clock& clock_;
  const NoteTable& notes_;
  mutable std::mutex mutex_;
  std::vector<OutputCall> calls_;
  std::deque<std::uint32_t> answers_;
  std::function<void(int)> afterTone_;
  bool wav_ = true;
  int toneCount_ = 0;
};

// Time that passes only by sleeping on it: SleepMs returns at once with the
// clock moved on. For one thread.
class SteppingClock final : public Clock {
 public:
  std::uint32_t NowMs() const override { return static_cast<std::uint32_t>(nowMicros_ / 1000); }
  std::uint64_t NowMicros() const override { return nowMicros_; }
  void SleepMs(std::uint32_t durationMs) override { nowMicros_ += std::uint64_t{durationMs} * 1000; }

 private:
  std::uint64_t nowMicros_ = 0;
};

// Every call of the piece, the release of the record included. With
// stopAfterTone > 0 the melody is stopped right after that tone request.
inline std::vector<OutputCall> RunPiece(MelodyPiece piece, int stopAfterTone = 0) {
  const NoteTable notes = MakeNoteTable();
  SteppingClock clock;
  RecordingOutput output(clock, notes);
  {
    Melody melody(output, clock, notes);
    output.AfterTone([&](int tone) {
      if (tone == stopAfterTone) melody.Stop();
    });
    melody.Play(piece);
  }
  return output.Calls();
}

// Moves the clock on one millisecond at a time, letting every tracked thread
// finish its reaction after each step, until `done` holds while they are idle.
// Sleeps are whole milliseconds, so every thread wakes at its exact time.
template <typename Done>
void StepUntil(VirtualClock& clock, Done done) {
  constexpr std::uint32_t kGiveUpMs = 600000;
  for (std::uint32_t ms = 0;; ++ms) {
    WaitUntilTrackedThreadsIdle();
    if (done()) return;
    ASSERT_LT(ms, kGiveUpMs) << "still waiting after ten minutes of virtual time";
    clock.AdvanceMs(1);
  }
}

}  // namespace calyra::melody_test
