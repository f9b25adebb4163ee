#include "drivers/common/mixer_driver.h"

#include <new>

#include "drivers/api/tone_requests.h"

namespace calyra {

bool MixerDriver::MakeMixer(DriverType type, int ringBlocks, std::uint32_t blockBytes, void* window,
                            const Clock& clock, int maxSoundBuffers) {
  DeleteMixer();
  imix_.reset(new (std::nothrow) IMIX(DriverLabel(type).data(), ringBlocks, blockBytes));
  if (imix_) mixer_.reset(new (std::nothrow) Mixer(imix_.get(), window, clock));
  if (!mixer_ || !mixer_->InitSuccess() || !mixer_->CreatePrimaryBuffers(maxSoundBuffers)) {
    mixer_.reset();
    return false;
  }
  return true;
}

void MixerDriver::DeleteMixer() {
  mixer_.reset();
  imix_.reset();
}

ASIOAudioBuffer* MixerDriver::CreateSoundBuffer(const BufferDescription* description) {
  return mixer_ ? mixer_->CreateSoundBuffer(description) : nullptr;
}

void MixerDriver::ReleaseSoundBuffer(ASIOAudioBuffer* buffer) {
  if (mixer_) mixer_->ReleaseSoundBuffer(buffer);
}

bool MixerDriver::SetSampleRate(std::uint32_t rateHz) {
  return mixer_ && mixer_->InitSuccess() && mixer_->SetSampleRate(rateHz);
}

std::uint32_t MixerDriver::GetSampleRate() { return mixer_ && mixer_->InitSuccess() ? mixer_->GetSampleRate() : 0; }

void MixerDriver::EnableMusic(bool enable) {
  if (mixer_) mixer_->EnableMusic(enable);
}

void MixerDriver::EnableWav(bool enable) {
  if (mixer_) mixer_->EnableWav(enable);
}

void MixerDriver::GenerateSineWav(int channelSelector, double frequencyHz, double durationS,
                                  std::uint32_t attenuationDb) {
  if (mixer_ && IsSineRequest(frequencyHz, durationS, attenuationDb)) {
    mixer_->GenerateSineWav(channelSelector, frequencyHz, durationS, attenuationDb);
  }
}

void MixerDriver::GenerateSweepWav(int channelSelector, double startHz, double endHz, double sweepS,
                                   std::uint32_t attenuationDb) {
  if (mixer_ && IsSweepRequest(startHz, endHz, sweepS, attenuationDb)) {
    mixer_->GenerateSweepWav(channelSelector, startHz, endHz, sweepS, attenuationDb);
  }
}

std::uint32_t MixerDriver::GenerateSineWavA(double frequencyHz, double durationS, std::uint32_t attenuationDb) {
  if (!mixer_ || !IsSineRequest(frequencyHz, durationS, attenuationDb)) return 0;
  return mixer_->GenerateSineWavA(frequencyHz, durationS, attenuationDb);
}

std::uint32_t MixerDriver::GenerateSineWavB(double frequencyHz, double durationS, std::uint32_t attenuationDb) {
  if (!mixer_ || !IsSineRequest(frequencyHz, durationS, attenuationDb)) return 0;
  return mixer_->GenerateSineWavB(frequencyHz, durationS, attenuationDb);
}

void MixerDriver::GenerateSweepWavA(double startHz, double endHz, double sweepS, std::uint32_t attenuationDb) {
  if (mixer_ && IsSweepRequest(startHz, endHz, sweepS, attenuationDb)) {
    mixer_->GenerateSweepWavA(startHz, endHz, sweepS, attenuationDb);
  }
}

void MixerDriver::GenerateSweepWavB(double startHz, double endHz, double sweepS, std::uint32_t attenuationDb) {
  if (mixer_ && IsSweepRequest(startHz, endHz, sweepS, attenuationDb)) {
    mixer_->GenerateSweepWavB(startHz, endHz, sweepS, attenuationDb);
  }
}

AutoResetEvent* MixerDriver::GetVUMeterEventHandle() { return imix_ ? imix_->BlockEvent() : nullptr; }

std::uint32_t MixerDriver::GetVUMeterLevels() { return imix_ ? imix_->CurrentLevels() : 0; }

void MixerDriver::SetAttenuationLevel(int level) {
  if (mixer_) mixer_->SetAttenuationLevel(level);
}

}  // namespace calyra
