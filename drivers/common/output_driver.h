#pragma once

#include <string>
#include <vector>

#include "drivers/api/driver_ops.h"
#include "drivers/backends/render_device.h"

namespace calyra {

// A driver as the player and the Options dialog see it: the engine's
// operations, and what choosing a device takes beyond them.
//
// Threads: these belong, like Configure, Open and Close, to one thread at a
// time and never overlap with them; ErrorText may be called from any thread
// while the driver is open.
class OutputDriver : public DriverOps {
 public:
  // The devices, in device-index order, as the Options dialog lists them.
  // Lists them afresh (ALSA opens each card to check it), so it takes a
  // moment; empty when the driver has no device.
  virtual std::vector<std::string> DeviceNames() = 0;
  // The device index of the render device, which every driver offers.
  virtual int RenderDeviceIndex() = 0;
  // What the render device plays to from the next Open on.
  virtual void SetRenderTarget(RenderTarget target) = 0;
  // Why the last Configure or Open failed, or why the open device stopped
  // playing; empty otherwise.
  virtual std::string ErrorText() const = 0;
};

}  // namespace calyra
