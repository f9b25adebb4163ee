#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "settings/stored_device_settings.h"

namespace calyra {

// Frames per block of the MMSys Wav and DirectX drivers.
inline constexpr int kDefaultBufSize = 576;
inline constexpr int kMinBufSize = 128;
inline constexpr int kMaxBufSize = 2304;

struct DeviceSettings {
  int deviceIndex;
  int bufSize;  // frames per block
};

// How the MMSys Wav and DirectX drivers choose their device and block size
// when they are configured; deviceCount is the number of devices they found
// (at least 1: without a device the driver fails before choosing).
//
// A device argument of 0 or more is taken with blockFrames. Otherwise "Devnum"
// and "BufSize" come from `stored`, and when not both are stored there, from
// configFileName ("WavConfig.txt",
// "DxConfig.txt") in the current directory when it exists: its first character
// minus '0' is the device index; then, up to a line end, spaces and commas are
// skipped, other non-digits ignored and up to seven digits make the block size.
// A block size outside 128..2304 becomes 576, others are rounded down to a
// multiple of 4; a device index outside the list becomes 0.
DeviceSettings ChooseDeviceSettings(int deviceCount, int blockFrames, int device, const StoredDeviceSettings& stored,
                                    std::string_view configFileName);

// The device list of the Options dialog: a block of 2048 bytes holding the
// names one after the other, each NUL-terminated.
inline constexpr std::size_t kDeviceListBytes = 2048;

// Appends name to the block at used bytes; false (the block unchanged) when it
// would not fit, which ends a listing.
bool AppendDeviceName(std::span<char, kDeviceListBytes> block, std::size_t& used, std::string_view name);

}  // namespace calyra
