/*
 * Prints every device of the three listed drivers, one line each with the driver's short word, the
 * device's index and its name. The command takes no arguments: "--help" alone prints the usage and
 * succeeds, and anything else prints the usage on the error stream with the usage exit code.
 */
#include <ostream>
#include <string>
#include <vector>

#include "drivers/driver_table.h"
#include "tools/commands.h"

namespace calyra::cli {
namespace {

struct ListedDriver {
  DriverType type;
  const char* word;
};

// The order of this table is the order of the output.
constexpr ListedDriver kListedDrivers[] = {
    {DriverType::MmsysWav, "wav"},
    {DriverType::DirectX, "dx"},
    {DriverType::Asio, "asio"},
};

}  // namespace

int RunDevices(const Invocation& invocation) {
  constexpr const char* kUsage = "usage: calyra-tool devices\n";
  if (invocation.args.size() == 1 && invocation.args[0] == "--help") {
    invocation.out << kUsage;
    return kExitOk;
  }
  if (!invocation.args.empty()) {
    invocation.err << kUsage;
    return kExitUsage;
  }
  // The lists exactly as the Options dialog receives them.
  for (const ListedDriver& listed : kListedDrivers) {
    const std::vector<std::string> names = DriverFor(listed.type).DeviceNames();
    for (std::size_t index = 0; index < names.size(); ++index) {
      // The index is the device's position in the driver's list, counted from 0; a driver without
      // devices prints nothing.
      invocation.out << listed.word << ' ' << index << ' ' << names[index] << '\n';
    }
  }
  return kExitOk;
}

}  // namespace calyra::cli
