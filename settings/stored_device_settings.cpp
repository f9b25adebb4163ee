/*
 * Hands the drivers their stored device index and block size through one shared object with no
 * state of its own. Each call opens the options key again, so a value saved since the last read is
 * seen on the next one.
 */
#include "settings/stored_device_settings.h"

#include <string_view>

#include "platform/key_store.h"
#include "settings/app_settings.h"

namespace calyra {
namespace {

class OptionsKeySettings final : public StoredDeviceSettings {
 public:
  std::optional<std::uint32_t> Devnum() const override { return Read(kDevnumValueName); }
  std::optional<std::uint32_t> BufSize() const override { return Read(kBufSizeValueName); }

 private:
  static std::optional<std::uint32_t> Read(std::string_view valueName) {
    // A key that cannot be opened and a value that is absent both give nothing.
    const std::optional<RegistryKey> key = RegistryKey::Open(Hive::CurrentUser, kOptionsKeyPath);
    return key ? key->QueryDword(valueName) : std::nullopt;
  }
};

}  // namespace

const StoredDeviceSettings& OptionsKeyDeviceSettings() {
  // A function-local static is built once, on first use, even when threads race to it.
  static const OptionsKeySettings settings;
  return settings;
}

}  // namespace calyra
