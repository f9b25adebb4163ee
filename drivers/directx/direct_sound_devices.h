#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "drivers/backends/audio_device.h"
#include "drivers/common/device_settings.h"
#include "drivers/directx/secondary_buffer.h"
#include "platform/clock.h"

namespace calyra {

// The devices of the DirectX driver are the output devices (ListOutputDevices:
// ALSA's playable devices, the default one first, then the render device).
// Each is described by its name.

// The most devices the driver can open: only the first eight are kept.
inline constexpr int kMaxDirectSoundDevices = 8;
// A description longer than this is cut.
inline constexpr std::size_t kMaxDeviceDescriptionChars = 79;

struct DirectSoundDevice {
  char description[kMaxDeviceDescriptionChars + 1] = {};
  OutputDevice device;
};

// The devices as Configure finds them, for Open to choose from.
class DirectSoundDeviceTable {
 public:
  // Lists the output devices afresh (opening each ALSA device to check it, so
  // it takes a moment) and keeps the first kMaxDirectSoundDevices.
  static DirectSoundDeviceTable Enumerate();

  int Count() const { return static_cast<int>(entries_.size()); }
  // index: 0 .. Count() - 1.
  const DirectSoundDevice& Entry(int index) const { return entries_[static_cast<std::size_t>(index)]; }

 private:
  std::vector<DirectSoundDevice> entries_;
};

// The list of the Options dialog: every device's description, NUL-terminated,
// one after the other, until one does not fit. No limit of eight: a device
// past the eighth is shown, but choosing it opens device 0. Returns the number
// of descriptions written.
unsigned ListDirectSoundDeviceNames(std::span<char, kDeviceListBytes> block);

// The DirectX driver's looping buffer on `device`: eight blocks of
// output.blockFrames frames (a multiple of 4), pumped a quarter block at a time with at most two
// blocks in the device, so that the play cursor moves in steps of a quarter
// block on a fine device. `clock` is the driver's (a VirtualClock renders
// offline). Null, with the reason in `error`, when the device does not open.
std::unique_ptr<SecondaryBuffer> OpenDirectSoundBuffer(const OutputDevice& device, const OutputSettings& output,
                                                       const Clock& clock, std::string& error);

}  // namespace calyra
