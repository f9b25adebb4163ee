#pragma once

#include <cstdint>

#include "engine/player_engine.h"
#include "signals/melody.h"

namespace calyra {

// A melody's way to the engine: its voice tones (rounded to single precision
// on the way, as the engine's tone operations take them) and its music and
// wav switches. The engine must outlive it.
class EngineMelodyOutput final : public MelodyOutput {
 public:
  explicit EngineMelodyOutput(PlayerEngine& engine) : engine_(engine) {}

  std::uint32_t GenerateSineWavA(double frequencyHz, double durationS, std::uint32_t attenuationDb) override {
    return engine_.GenerateSineWavA(static_cast<float>(frequencyHz), static_cast<float>(durationS), attenuationDb);
  }
  std::uint32_t GenerateSineWavB(double frequencyHz, double durationS, std::uint32_t attenuationDb) override {
    return engine_.GenerateSineWavB(static_cast<float>(frequencyHz), static_cast<float>(durationS), attenuationDb);
  }
  void EnableWav(bool enable) override { engine_.EnableWav(enable); }
  void EnableMusic(bool enable) override { engine_.EnableMusic(enable); }

 private:
  PlayerEngine& engine_;
};

}  // namespace calyra
