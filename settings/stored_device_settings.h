#pragma once

#include <cstdint>
#include <optional>

namespace calyra {

// Where a driver finds the device index and block size stored for it: handed
// to the driver, so that it does not reach into the key store itself.
// Thread-safe.
class StoredDeviceSettings {
 public:
  virtual ~StoredDeviceSettings() = default;
  // "Devnum" and "BufSize"; nothing for a value that is not stored (or not a
  // 4-byte value).
  virtual std::optional<std::uint32_t> Devnum() const = 0;
  virtual std::optional<std::uint32_t> BufSize() const = 0;
};

// The options key of the current user's hive, read afresh on every call.
const StoredDeviceSettings& OptionsKeyDeviceSettings();

}  // namespace calyra
