#include "drivers/backends/audio_device.h"

namespace calyra {

std::vector<OutputDevice> ListOutputDevices() {
  std::vector<OutputDevice> devices;
  for (AudioBackend* backend : {&AlsaBackend(), &RenderBackend()}) {
    for (std::string& name : backend->ListDevices()) devices.push_back({backend, std::move(name)});
  }
  return devices;
}

}  // namespace calyra
