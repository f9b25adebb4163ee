#pragma once

#include <cstdint>
#include <memory>

#include "drivers/api/driver_ops.h"
#include "drivers/common/mixer_forwarding_driver.h"
#include "mixing/imix.h"
#include "mixing/mixer.h"
#include "platform/clock.h"

namespace calyra {

// What the MMSys Wav and DirectX drivers share: the Mixer over their emulated
// device (an IMIX), with the level meter's event and word of that IMIX.
//
// A driver makes both in its Open (MakeMixer) and, in its Close, deletes them
// (DeleteMixer) once its feeder, which runs the IMIX and the Mixer, has ended.
class MixerDriver : public MixerForwardingDriver<Mixer> {
 public:
  // The Mixer goes before the IMIX it drives (the drivers' Close has already
  // deleted both).
  ~MixerDriver() override { DeleteMixer(); }

  // The IMIX's block event: valid until Close.
  AutoResetEvent* GetVUMeterEventHandle() override;
  std::uint32_t GetVUMeterLevels() override;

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
};

}  // namespace calyra
