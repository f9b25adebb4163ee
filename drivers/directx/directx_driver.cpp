#include "drivers/directx/directx_driver.h"

#include <new>

#include "drivers/device_settings.h"
#include "drivers/tone_requests.h"
#include "settings/app_settings.h"

namespace calyra {
namespace {

Clock& SteadyDriverClock() {
  static SteadyClock clock;
  return clock;
}

}  // namespace

DirectXDriver& DirectXDriver::Instance() {
  // Never destroyed: a driver left open at exit must not be torn down after
  // the objects its threads use.
  static DirectXDriver* const instance = new DirectXDriver;
  return *instance;
}

DirectXDriver::DirectXDriver() : clock_(&SteadyDriverClock()) {}

bool DirectXDriver::Configure(int blockFrames, int deviceIndex) {
  Close();
  configured_ = false;
  deviceIndex_ = 0;
  bufSize_ = kDefaultBufSize;
  devices_ = DirectSoundDeviceTable::Enumerate();
  if (devices_.Count() == 0) return false;
  const DeviceSettings settings =
      ChooseDeviceSettings(devices_.Count(), blockFrames, deviceIndex, DriverConfigFileName(kDriverIdDirectX));
  deviceIndex_ = settings.deviceIndex;
  bufSize_ = settings.bufSize;
  configured_ = true;
  return true;
}

bool DirectXDriver::Open(void* window, int maxSoundBuffers) {
  Close();
  if (!configured_) return false;
  stream_.reset(new (std::nothrow) DirectSoundStream(*clock_));
  if (!stream_) return false;
  const int index = deviceIndex_ < devices_.Count() ? deviceIndex_ : 0;
  std::unique_ptr<SecondaryBuffer> buffer =
      OpenDirectSoundBuffer(devices_.Entry(index).device, static_cast<std::uint32_t>(bufSize_), *clock_, openError_);
  if (!buffer || !stream_->SetBuffer(std::move(buffer))) return false;
  if (!stream_->Clear()) {
    stream_.reset();
    return false;
  }
  imix_.reset(new (std::nothrow) IMIX(kDirectXLabel.data(), kDirectSoundRingBlocks, stream_->BlockBytes()));
  if (!imix_) return false;
  stream_->SetSource(imix_.get());
  mixer_.reset(new (std::nothrow) Mixer(imix_.get(), window, *clock_));
  if (!mixer_ || !mixer_->InitSuccess() || !mixer_->CreatePrimaryBuffers(maxSoundBuffers)) {
    mixer_.reset();
    return false;
  }
  return stream_->Start();
}

void DirectXDriver::Close() {
  if (stream_) {
    stream_->Stop();
    stream_.reset();
  }
  mixer_.reset();
  imix_.reset();
  openError_.clear();
}

ASIOAudioBuffer* DirectXDriver::CreateSoundBuffer(const BufferDescription* description) {
  return mixer_ ? mixer_->CreateSoundBuffer(description) : nullptr;
}

void DirectXDriver::ReleaseSoundBuffer(ASIOAudioBuffer* buffer) {
  if (mixer_) mixer_->ReleaseSoundBuffer(buffer);
}

bool DirectXDriver::SetSampleRate(std::uint32_t rateHz) {
  return mixer_ && mixer_->InitSuccess() && mixer_->SetSampleRate(rateHz);
}

std::uint32_t DirectXDriver::GetSampleRate() { return mixer_ && mixer_->InitSuccess() ? mixer_->GetSampleRate() : 0; }

std::uint32_t DirectXDriver::GetLatency() { return static_cast<std::uint32_t>(bufSize_); }

void DirectXDriver::EnableMusic(bool enable) {
  if (mixer_) mixer_->EnableMusic(enable);
}

void DirectXDriver::EnableWav(bool enable) {
  if (mixer_) mixer_->EnableWav(enable);
}

void DirectXDriver::GenerateSineWav(int channelSelector, double frequencyHz, double durationS,
                                    std::uint32_t attenuationDb) {
  if (mixer_ && IsSineRequest(frequencyHz, durationS, attenuationDb)) {
    mixer_->GenerateSineWav(channelSelector, frequencyHz, durationS, attenuationDb);
  }
}

void DirectXDriver::GenerateSweepWav(int channelSelector, double startHz, double endHz, double sweepS,
                                     std::uint32_t attenuationDb) {
  if (mixer_ && IsSweepRequest(startHz, endHz, sweepS, attenuationDb)) {
    mixer_->GenerateSweepWav(channelSelector, startHz, endHz, sweepS, attenuationDb);
  }
}

std::uint32_t DirectXDriver::GenerateSineWavA(double frequencyHz, double durationS, std::uint32_t attenuationDb) {
  if (!mixer_ || !IsSineRequest(frequencyHz, durationS, attenuationDb)) return 0;
  return mixer_->GenerateSineWavA(frequencyHz, durationS, attenuationDb);
}

std::uint32_t DirectXDriver::GenerateSineWavB(double frequencyHz, double durationS, std::uint32_t attenuationDb) {
  if (!mixer_ || !IsSineRequest(frequencyHz, durationS, attenuationDb)) return 0;
  return mixer_->GenerateSineWavB(frequencyHz, durationS, attenuationDb);
}

void DirectXDriver::GenerateSweepWavA(double startHz, double endHz, double sweepS, std::uint32_t attenuationDb) {
  if (mixer_ && IsSweepRequest(startHz, endHz, sweepS, attenuationDb)) {
    mixer_->GenerateSweepWavA(startHz, endHz, sweepS, attenuationDb);
  }
}

void DirectXDriver::GenerateSweepWavB(double startHz, double endHz, double sweepS, std::uint32_t attenuationDb) {
  if (mixer_ && IsSweepRequest(startHz, endHz, sweepS, attenuationDb)) {
    mixer_->GenerateSweepWavB(startHz, endHz, sweepS, attenuationDb);
  }
}

AutoResetEvent* DirectXDriver::GetVUMeterEventHandle() { return imix_ ? imix_->BlockEvent() : nullptr; }

std::uint32_t DirectXDriver::GetVUMeterLevels() { return imix_ ? imix_->CurrentLevels() : 0; }

void DirectXDriver::SetAttenuationLevel(int level) {
  if (mixer_) mixer_->SetAttenuationLevel(level);
}

std::uint64_t DirectXDriver::BlocksSkipped() const { return stream_ ? stream_->BlocksSkipped() : 0; }

std::uint64_t DirectXDriver::Resyncs() const { return stream_ ? stream_->Resyncs() : 0; }

std::uint64_t DirectXDriver::Underruns() const { return stream_ ? stream_->Underruns() : 0; }

std::string DirectXDriver::ErrorText() const {
  if (!openError_.empty()) return openError_;
  return stream_ ? stream_->ErrorText() : std::string();
}

}  // namespace calyra
