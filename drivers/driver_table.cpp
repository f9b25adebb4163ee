#include "drivers/driver_table.h"

#include <iostream>

#include "drivers/asio/asio_driver.h"
#include "drivers/directx/directx_driver.h"
#include "drivers/mmsys_wav/mmsys_wav_driver.h"
#include "settings/stored_device_settings.h"

namespace calyra {

OutputDriver& DriverFor(DriverType type) {
  // Never destroyed: a driver left open at exit must not be torn down after
  // the objects its threads use.
  static AsioDriver* const asio = new AsioDriver(OptionsKeyDeviceSettings(), std::cerr);
  static MmsysWavDriver* const mmsysWav = new MmsysWavDriver(OptionsKeyDeviceSettings());
  static DirectXDriver* const directX = new DirectXDriver(OptionsKeyDeviceSettings());
  switch (type) {
    case DriverType::MmsysWav:
      return *mmsysWav;
    case DriverType::DirectX:
      return *directX;
    case DriverType::Asio:
      break;
  }
  return *asio;
}

AsioDriver& TheAsioDriver() { return static_cast<AsioDriver&>(DriverFor(DriverType::Asio)); }

}  // namespace calyra
