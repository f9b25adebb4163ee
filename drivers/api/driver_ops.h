#pragma once

#include <cstdint>
#include <string_view>

#include "mixing/audio_buffer.h"
#include "platform/events.h"

namespace calyra {

// The output driver the user chose: the stored driver id (kDriverIdAsio ...,
// settings/app_settings.h) less kDriverIdAsio.
enum class DriverType : int {
  Asio = 0,
  DirectX = 1,
  MmsysWav = 2,
};

// "ASIO", "DirectX" or "MMSys Wav": the Options dialog's label of the driver,
// also the name of the emulated device of the last two.
constexpr std::string_view DriverLabel(DriverType type) {
  switch (type) {
    case DriverType::Asio:
      return "ASIO";
    case DriverType::DirectX:
      return "DirectX";
    case DriverType::MmsysWav:
      return "MMSys Wav";
  }
  return "";
}

// The operations through which the engine reaches the output driver,
// in their fixed order. Each driver exists once per process; Configure, Open and
// Close never overlap, and no other operation is made while they run. Every
// operation other than those three is safe from any thread and returns null,
// false or 0 with no effect while the driver is not open.
class DriverOps {
 public:
  virtual ~DriverOps() = default;

  // Chooses the device and block size; -1 for both takes the stored settings.
  // False when the driver has no device. Not while the driver is open.
  virtual bool Configure(int blockFrames, int deviceIndex) = 0;
  // Opens the device, builds the mixer with room for maxSoundBuffers and starts
  // streaming. After a false result the caller calls Close.
  virtual bool Open(void* window, int maxSoundBuffers) = 0;
  // Safe in every state, also after a failed Open.
  virtual void Close() = 0;
  virtual ASIOAudioBuffer* CreateSoundBuffer(const BufferDescription* description) = 0;
  virtual void ReleaseSoundBuffer(ASIOAudioBuffer* buffer) = 0;
  virtual bool SetSampleRate(std::uint32_t rateHz) = 0;
  virtual std::uint32_t GetSampleRate() = 0;
  // Frames per output block.
  virtual std::uint32_t GetLatency() = 0;
  virtual void EnableMusic(bool enable) = 0;
  virtual void EnableWav(bool enable) = 0;
  // Tone requests outside the supported ranges are ignored (the timed forms
  // then return 0). channelSelector: 1 left, 2 right, 0 and 3 both.
  virtual void GenerateSineWav(int channelSelector, double frequencyHz, double durationS,
                               std::uint32_t attenuationDb) = 0;
  virtual void GenerateSweepWav(int channelSelector, double startHz, double endHz, double sweepS,
                                std::uint32_t attenuationDb) = 0;
  // Microseconds spent in the tone set-up.
  virtual std::uint32_t GenerateSineWavA(double frequencyHz, double durationS, std::uint32_t attenuationDb) = 0;
  virtual std::uint32_t GenerateSineWavB(double frequencyHz, double durationS, std::uint32_t attenuationDb) = 0;
  virtual void GenerateSweepWavA(double startHz, double endHz, double sweepS, std::uint32_t attenuationDb) = 0;
  virtual void GenerateSweepWavB(double startHz, double endHz, double sweepS, std::uint32_t attenuationDb) = 0;
  // The event set after every output block (the level meters wait on it).
  virtual AutoResetEvent* GetVUMeterEventHandle() = 0;
  // Packed peaks: left in bits 31-16, right in bits 15-0.
  virtual std::uint32_t GetVUMeterLevels() = 0;
  // Master attenuation in 6 dB steps, 0 to 8.
  virtual void SetAttenuationLevel(int level) = 0;
  // How far the output has come, in frames since the driver opened:
  // `mixedFrames` is where the block the mixer renders now (or next) ends,
  // `heardFrames` how much has left the device. What the mixer renders now is
  // heard once heardFrames has reached mixedFrames. Both 0 while not open.
  virtual void GetOutputPosition(std::uint64_t& mixedFrames, std::uint64_t& heardFrames) = 0;
};

}  // namespace calyra
