#include "drivers/mmsys_wav/mmsys_wav_driver.h"

#include <array>
#include <cstring>
#include <new>

#include "drivers/api/tone_requests.h"
#include "drivers/mmsys_wav/wave_out.h"
#include "settings/app_settings.h"

namespace calyra {
namespace {

// The number of wave-out devices, or 0 when one of them cannot be described.
unsigned CountWaveOutDevices() {
  const unsigned count = WaveOutGetNumDevs();
  for (unsigned id = 0; id < count; ++id) {
    WaveOutCaps caps;
    if (WaveOutGetDevCaps(id, caps) != kMmSysErrNoError) return 0;
  }
  return count;
}

}  // namespace

unsigned ListWaveOutDeviceNames(std::span<char, kDeviceListBytes> block) {
  const unsigned count = WaveOutGetNumDevs();
  std::size_t used = 0;
  for (unsigned id = 0; id < count; ++id) {
    WaveOutCaps caps;
    if (WaveOutGetDevCaps(id, caps) != kMmSysErrNoError) continue;
    if (!AppendDeviceName(block, used, caps.productName)) break;
  }
  return count;
}

bool MmsysWavDriver::Configure(int blockFrames, int deviceIndex) {
  Close();
  lastError_.clear();
  configured_ = false;
  deviceIndex_ = 0;
  bufSize_ = kDefaultBufSize;
  const unsigned count = CountWaveOutDevices();
  if (count == 0) {
    lastError_ = "no wave-out device";
    return false;
  }
  const DeviceSettings settings = ChooseDeviceSettings(static_cast<int>(count), blockFrames, deviceIndex, stored_,
                                                       DriverConfigFileName(kDriverIdWav));
  deviceIndex_ = settings.deviceIndex;
  bufSize_ = settings.bufSize;
  configured_ = true;
  return true;
}

bool MmsysWavDriver::Open(void* window, int maxSoundBuffers) {
  Close();
  lastError_.clear();
  const auto fail = [this](const char* why) {
    lastError_ = why;
    return false;
  };
  if (!configured_) return fail("the driver has no device");
  const auto blockFrames = static_cast<std::uint32_t>(bufSize_);
  stream_.reset(new (std::nothrow) WaveOutStream(static_cast<unsigned>(deviceIndex_), blockFrames, renderTarget_));
  if (!stream_) return fail("out of memory");
  if (!stream_->Usable()) return fail("the device does not play 16-bit stereo at 44100 Hz");
  if (!stream_->Open()) return false;  // the stream says why
  imix_.reset(new (std::nothrow) IMIX(DriverLabel(DriverType::MmsysWav).data(), kWaveOutRingBlocks,
                                      stream_->BlockBytes()));
  if (!imix_) return fail("out of memory");
  stream_->SetSource(imix_.get());
  mixer_.reset(new (std::nothrow) Mixer(imix_.get(), window, *clock_));
  if (!mixer_ || !mixer_->InitSuccess() || !mixer_->CreatePrimaryBuffers(maxSoundBuffers)) {
    mixer_.reset();
    return fail("the mixer could not be made");
  }
  if (!stream_->Start()) return fail("the stream could not be started");
  return true;
}

void MmsysWavDriver::Close() {
  if (stream_) {
    if (std::string streamError = stream_->ErrorText(); !streamError.empty()) lastError_ = std::move(streamError);
    stream_->Stop();
    stream_.reset();
  }
  mixer_.reset();
  imix_.reset();
}

ASIOAudioBuffer* MmsysWavDriver::CreateSoundBuffer(const BufferDescription* description) {
  return mixer_ ? mixer_->CreateSoundBuffer(description) : nullptr;
}

void MmsysWavDriver::ReleaseSoundBuffer(ASIOAudioBuffer* buffer) {
  if (mixer_) mixer_->ReleaseSoundBuffer(buffer);
}

bool MmsysWavDriver::SetSampleRate(std::uint32_t rateHz) {
  return mixer_ && mixer_->InitSuccess() && mixer_->SetSampleRate(rateHz);
}

std::uint32_t MmsysWavDriver::GetSampleRate() {
  return mixer_ && mixer_->InitSuccess() ? mixer_->GetSampleRate() : 0;
}

std::uint32_t MmsysWavDriver::GetLatency() { return static_cast<std::uint32_t>(bufSize_); }

void MmsysWavDriver::EnableMusic(bool enable) {
  if (mixer_) mixer_->EnableMusic(enable);
}

void MmsysWavDriver::EnableWav(bool enable) {
  if (mixer_) mixer_->EnableWav(enable);
}

void MmsysWavDriver::GenerateSineWav(int channelSelector, double frequencyHz, double durationS,
                                     std::uint32_t attenuationDb) {
  if (mixer_ && IsSineRequest(frequencyHz, durationS, attenuationDb)) {
    mixer_->GenerateSineWav(channelSelector, frequencyHz, durationS, attenuationDb);
  }
}

void MmsysWavDriver::GenerateSweepWav(int channelSelector, double startHz, double endHz, double sweepS,
                                      std::uint32_t attenuationDb) {
  if (mixer_ && IsSweepRequest(startHz, endHz, sweepS, attenuationDb)) {
    mixer_->GenerateSweepWav(channelSelector, startHz, endHz, sweepS, attenuationDb);
  }
}

std::uint32_t MmsysWavDriver::GenerateSineWavA(double frequencyHz, double durationS, std::uint32_t attenuationDb) {
  if (!mixer_ || !IsSineRequest(frequencyHz, durationS, attenuationDb)) return 0;
  return mixer_->GenerateSineWavA(frequencyHz, durationS, attenuationDb);
}

std::uint32_t MmsysWavDriver::GenerateSineWavB(double frequencyHz, double durationS, std::uint32_t attenuationDb) {
  if (!mixer_ || !IsSineRequest(frequencyHz, durationS, attenuationDb)) return 0;
  return mixer_->GenerateSineWavB(frequencyHz, durationS, attenuationDb);
}

void MmsysWavDriver::GenerateSweepWavA(double startHz, double endHz, double sweepS, std::uint32_t attenuationDb) {
  if (mixer_ && IsSweepRequest(startHz, endHz, sweepS, attenuationDb)) {
    mixer_->GenerateSweepWavA(startHz, endHz, sweepS, attenuationDb);
  }
}

void MmsysWavDriver::GenerateSweepWavB(double startHz, double endHz, double sweepS, std::uint32_t attenuationDb) {
  if (mixer_ && IsSweepRequest(startHz, endHz, sweepS, attenuationDb)) {
    mixer_->GenerateSweepWavB(startHz, endHz, sweepS, attenuationDb);
  }
}

AutoResetEvent* MmsysWavDriver::GetVUMeterEventHandle() { return imix_ ? imix_->BlockEvent() : nullptr; }

std::uint32_t MmsysWavDriver::GetVUMeterLevels() { return imix_ ? imix_->CurrentLevels() : 0; }

void MmsysWavDriver::SetAttenuationLevel(int level) {
  if (mixer_) mixer_->SetAttenuationLevel(level);
}

void MmsysWavDriver::GetOutputPosition(std::uint64_t& mixedFrames, std::uint64_t& heardFrames) {
  mixedFrames = heardFrames = 0;
  if (stream_) stream_->GetOutputPosition(mixedFrames, heardFrames);
}

std::uint64_t MmsysWavDriver::Underruns() const { return stream_ ? stream_->Underruns() : 0; }

std::string MmsysWavDriver::ErrorText() const {
  if (stream_) {
    if (std::string streamError = stream_->ErrorText(); !streamError.empty()) return streamError;
  }
  return lastError_;
}

std::vector<std::string> MmsysWavDriver::DeviceNames() {
  std::array<char, kDeviceListBytes> block{};
  const unsigned count = ListWaveOutDeviceNames(block);
  std::vector<std::string> names;
  for (std::size_t offset = 0; names.size() < count && offset < block.size() && block[offset] != '\0';) {
    names.emplace_back(block.data() + offset);
    offset += names.back().size() + 1;
  }
  return names;
}

int MmsysWavDriver::RenderDeviceIndex() { return static_cast<int>(WaveOutGetNumDevs()) - 1; }

}  // namespace calyra
