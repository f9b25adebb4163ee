#pragma once

#include "drivers/driver_ops.h"

namespace calyra {

// The one driver of each type, for the engine to bind. The same object comes
// back on every call, so the bound type can change while the program runs:
// Close the old driver, take the new one, Configure and Open it. A code
// outside the three types gets a driver without devices.
DriverOps& DriverFor(DriverType type);

}  // namespace calyra
