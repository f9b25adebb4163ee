#pragma once

#include "drivers/api/driver_ops.h"
#include "drivers/asio/asio_driver.h"
#include "drivers/common/output_driver.h"

namespace calyra {

// The one driver of each type. The same object comes back on every call, so
// the bound type can change while the program runs: Close the old driver, take
// the new one, Configure and Open it. A code outside the three types gets the
// ASIO driver. The drivers read their stored device and block size
// from the options key (OptionsKeyDeviceSettings).
OutputDriver& DriverFor(DriverType type);
// The one of DriverFor(DriverType::Asio), for what only it offers (its render driver).
AsioDriver& TheAsioDriver();

}  // namespace calyra
