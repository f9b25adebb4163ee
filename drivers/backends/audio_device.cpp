/*
 * Lists the output devices of the ALSA backend and then the render backend, each paired with its
 * backend; while an OnlyRenderDevice exists, the ALSA devices are left out.
 */
#include "drivers/backends/audio_device.h"

#include <atomic>

namespace calyra {
namespace {

std::atomic<bool> onlyRenderDevice{false};

}  // namespace

std::vector<OutputDevice> ListOutputDevices() {
  std::vector<OutputDevice> devices;
  // Read once, so the flag applies to the whole listing even if it changes meanwhile.
  const bool withAlsa = !onlyRenderDevice.load(std::memory_order_relaxed);
  for (AudioBackend* backend : {&AlsaBackend(), &RenderBackend()}) {
    if (backend == &AlsaBackend() && !withAlsa) continue;
    for (std::string& name : backend->ListDevices()) devices.push_back({backend, std::move(name)});
  }
  return devices;
}

OnlyRenderDevice::OnlyRenderDevice() { onlyRenderDevice.store(true, std::memory_order_relaxed); }

OnlyRenderDevice::~OnlyRenderDevice() { onlyRenderDevice.store(false, std::memory_order_relaxed); }

}  // namespace calyra
