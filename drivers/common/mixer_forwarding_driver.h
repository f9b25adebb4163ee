#pragma once

#include <cstdint>
#include <memory>

#include "drivers/api/tone_requests.h"
#include "drivers/common/output_driver.h"

namespace calyra {

// The operations every driver only forwards to its mixer (Mixer over an
// emulated device, or ASIOBuffers over a real one), each with no effect
// (null, false or 0) while there is no mixer. Tone requests outside the
// supported ranges are dropped here. The driver makes and deletes mixer_ in
// its Open and Close.
template <typename MixerType>
class MixerForwardingDriver : public OutputDriver {
 public:
  ASIOAudioBuffer* CreateSoundBuffer(const BufferDescription* description) override {
    return mixer_ ? mixer_->CreateSoundBuffer(description) : nullptr;
  }
  void ReleaseSoundBuffer(ASIOAudioBuffer* buffer) override {
    if (mixer_) mixer_->ReleaseSoundBuffer(buffer);
  }
  bool SetSampleRate(std::uint32_t rateHz) override {
    return mixer_ && mixer_->InitSuccess() && mixer_->SetSampleRate(rateHz);
  }
  // The mixer's rate rounded down: a device that keeps another rate than the
  // one asked for reports it.
  std::uint32_t GetSampleRate() override { return mixer_ && mixer_->InitSuccess() ? mixer_->GetSampleRate() : 0; }
  void EnableMusic(bool enable) override {
    if (mixer_) mixer_->EnableMusic(enable);
  }
  void EnableWav(bool enable) override {
    if (mixer_) mixer_->EnableWav(enable);
  }
  void GenerateSineWav(int channelSelector, double frequencyHz, double durationS,
                       std::uint32_t attenuationDb) override {
    if (mixer_ && IsSineRequest(frequencyHz, durationS, attenuationDb)) {
      mixer_->GenerateSineWav(channelSelector, frequencyHz, durationS, attenuationDb);
    }
  }
  void GenerateSweepWav(int channelSelector, double startHz, double endHz, double sweepS,
                        std::uint32_t attenuationDb) override {
    if (mixer_ && IsSweepRequest(startHz, endHz, sweepS, attenuationDb)) {
      mixer_->GenerateSweepWav(channelSelector, startHz, endHz, sweepS, attenuationDb);
    }
  }
  std::uint32_t GenerateSineWavA(double frequencyHz, double durationS, std::uint32_t attenuationDb) override {
    if (!mixer_ || !IsSineRequest(frequencyHz, durationS, attenuationDb)) return 0;
    return mixer_->GenerateSineWavA(frequencyHz, durationS, attenuationDb);
  }
  std::uint32_t GenerateSineWavB(double frequencyHz, double durationS, std::uint32_t attenuationDb) override {
    if (!mixer_ || !IsSineRequest(frequencyHz, durationS, attenuationDb)) return 0;
    return mixer_->GenerateSineWavB(frequencyHz, durationS, attenuationDb);
  }
  void GenerateSweepWavA(double startHz, double endHz, double sweepS, std::uint32_t attenuationDb) override {
    if (mixer_ && IsSweepRequest(startHz, endHz, sweepS, attenuationDb)) {
      mixer_->GenerateSweepWavA(startHz, endHz, sweepS, attenuationDb);
    }
  }
  void GenerateSweepWavB(double startHz, double endHz, double sweepS, std::uint32_t attenuationDb) override {
    if (mixer_ && IsSweepRequest(startHz, endHz, sweepS, attenuationDb)) {
      mixer_->GenerateSweepWavB(startHz, endHz, sweepS, attenuationDb);
    }
  }
  void SetAttenuationLevel(int level) override {
    if (mixer_) mixer_->SetAttenuationLevel(level);
  }

 protected:
  std::unique_ptr<MixerType> mixer_;
};

}  // namespace calyra
