#include <array>
#include <cstring>
#include <ostream>

#include "drivers/device_settings.h"
#include "tools/commands.h"

namespace calyra::cli {

int RunDevices(const Invocation& invocation) {
  if (!invocation.args.empty()) {
    invocation.err << "usage: calyra-tool devices\n";
    return kExitUsage;
  }
  // The lists exactly as the Options dialog receives them.
  std::array<char, kDeviceListBytes> block{};
  const unsigned count = ListWaveOutDeviceNames(block);
  std::size_t offset = 0;
  for (unsigned index = 0; index < count && offset < block.size() && block[offset] != '\0'; ++index) {
    const char* name = block.data() + offset;
    invocation.out << "wav " << index << ' ' << name << '\n';
    offset += std::strlen(name) + 1;
  }
  return kExitOk;
}

}  // namespace calyra::cli
