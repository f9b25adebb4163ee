/*
 * Builds the IMIX and the Mixer that wraps it, tears both down, and reads the level meter's event
 * and word from the IMIX.
 */
#include "drivers/common/mixer_driver.h"

#include <new>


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
  // The Mixer was given imix_.get(), so it goes before the IMIX it points to.
  mixer_.reset();
  imix_.reset();
}

AutoResetEvent* MixerDriver::GetVUMeterEventHandle() { return imix_ ? imix_->BlockEvent() : nullptr; }

std::uint32_t MixerDriver::GetVUMeterLevels() { return imix_ ? imix_->CurrentLevels() : 0; }

}  // namespace calyra
