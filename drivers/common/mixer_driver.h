#pragma once

#include <cstdint>
#include <memory>

#include "drivers/api/driver_ops.h"
#include "drivers/common/output_driver.h"
#include "mixing/imix.h"
#include "mixing/mixer.h"
#include "platform/clock.h"

namespace calyra {

// What the MMSys Wav and DirectX drivers share: the Mixer over their emulated
// device (an IMIX), and the operations that only forward to it, each with no
// effect (null, false or 0) while there is no Mixer. Tone requests outside
// the supported ranges are dropped here.
//
// A driver makes both in its Open (MakeMixer) and, in its Close, deletes them
// (DeleteMixer) once its feeder, which runs the IMIX and the Mixer, has ended.
class MixerDriver : public OutputDriver {
 public:
  ASIOAudioBuffer* CreateSoundBuffer(const BufferDescription* description) override;
  void ReleaseSoundBuffer(ASIOAudioBuffer* buffer) override;
  bool SetSampleRate(std::uint32_t rateHz) override;
  std::uint32_t GetSampleRate() override;
  void EnableMusic(bool enable) override;
  void EnableWav(bool enable) override;
  void GenerateSineWav(int channelSelector, double frequencyHz, double durationS,
                       std::uint32_t attenuationDb) override;
  void GenerateSweepWav(int channelSelector, double startHz, double endHz, double sweepS,
                        std::uint32_t attenuationDb) override;
  std::uint32_t GenerateSineWavA(double frequencyHz, double durationS, std::uint32_t attenuationDb) override;
  std::uint32_t GenerateSineWavB(double frequencyHz, double durationS, std::uint32_t attenuationDb) override;
  void GenerateSweepWavA(double startHz, double endHz, double sweepS, std::uint32_t attenuationDb) override;
  void GenerateSweepWavB(double startHz, double endHz, double sweepS, std::uint32_t attenuationDb) override;
  // The IMIX's block event: valid until Close.
  AutoResetEvent* GetVUMeterEventHandle() override;
  std::uint32_t GetVUMeterLevels() override;
  void SetAttenuationLevel(int level) override;

 protected:
  // The IMIX named after `type` with `ringBlocks` blocks of `blockBytes`, and
  // the Mixer over it with room for maxSoundBuffers, timing tone set-ups on
  // `clock` (which must outlive them). False, without a Mixer, when memory
  // runs out or the Mixer does not initialise; the IMIX is then left for
  // DeleteMixer.
  bool MakeMixer(DriverType type, int ringBlocks, std::uint32_t blockBytes, void* window, const Clock& clock,
                 int maxSoundBuffers);
  // The Mixer, then the IMIX.
  void DeleteMixer();
  // Null without a Mixer.
  IMIX* Imix() const { return imix_.get(); }

 private:
  std::unique_ptr<IMIX> imix_;
  std::unique_ptr<Mixer> mixer_;
};

}  // namespace calyra
