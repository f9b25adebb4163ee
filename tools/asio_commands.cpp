/*
 * Turns the asio-register and asio-unregister arguments into calls on the driver registration
 * code, writing every problem to the error stream and returning kExitUsage. RunAsioRegister reads
 * options and operands in any order into one AsioRegistration before calling RegisterAsioDriver,
 * and RunAsioUnregister passes its single name to UnregisterAsioDriver.
 */
#include <limits>
#include <optional>
#include <ostream>
#include <string>

#include "drivers/asio/asio_registration.h"
#include "tools/commands.h"

namespace calyra::cli {
namespace {

constexpr const char* kRegisterUsage = "usage: calyra-tool asio-register NAME PATH.so [--description TEXT] [--type 16|17|18]";
constexpr const char* kUnregisterUsage = "usage: calyra-tool asio-unregister NAME";

}  // namespace

// Only these exact strings match, so "016" or " 16" give nothing.
std::optional<ASIOSampleType> ParseAsioSampleType(const std::string& text) {
  if (text == "16") return kASIOSampleInt16;
  if (text == "17") return kASIOSampleInt24;
  if (text == "18") return kASIOSampleInt32;
  return std::nullopt;
}

int RunAsioRegister(const Invocation& invocation) {
  const auto usage = [&](const std::string& why) {
    invocation.err << why << '\n';
    return kExitUsage;
  };
  AsioRegistration registration;
  std::size_t operands = 0;
  for (std::size_t i = 0; i < invocation.args.size(); ++i) {
    const std::string& arg = invocation.args[i];
    if (arg == "--description" || arg == "--type") {
      if (i + 1 == invocation.args.size()) return usage(arg + " needs a value");
      // The value is taken before any option check, so "--description --type" sets the description
      // to "--type".
      const std::string& value = invocation.args[++i];
      if (arg == "--description") {
        registration.description = value;
      } else {
        registration.sampleType = ParseAsioSampleType(value);
        if (!registration.sampleType) return usage("--type takes 16, 17 or 18: " + value);
      }
    } else if (arg.starts_with("--")) {
      return usage(kRegisterUsage);
    } else if (operands == 0) {
      registration.name = arg;
      ++operands;
    } else if (operands == 1) {
      registration.serverPath = arg;
      ++operands;
    } else {
      return usage(kRegisterUsage);
    }
  }
  // Exactly two operands are needed, the name then the path; a failed registration also exits with
  // kExitUsage.
  if (operands != 2) return usage(kRegisterUsage);
  std::string error;
  if (!RegisterAsioDriver(registration, error)) return usage(error);
  return kExitOk;
}

int RunAsioUnregister(const Invocation& invocation) {
  // Exactly one name is taken, and it may not look like an option.
  if (invocation.args.size() != 1 || invocation.args[0].starts_with("--")) {
    invocation.err << kUnregisterUsage << '\n';
    return kExitUsage;
  }
  std::string error;
  if (!UnregisterAsioDriver(invocation.args[0], error)) {
    invocation.err << error << '\n';
    return kExitUsage;
  }
  return kExitOk;
}

}  // namespace calyra::cli
