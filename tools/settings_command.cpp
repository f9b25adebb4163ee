/*
 * Prints, as one line of name=value pairs, the settings the program would load at start-up from
 * the current directory. It takes no arguments but a lone --help, then repeats the program's own
 * start-up order before it reads the values back.
 */
#include <filesystem>
#include <ostream>
#include <system_error>

#include "settings/app_settings.h"
#include "tools/commands.h"

namespace calyra::cli {

int RunSettings(const Invocation& invocation) {
  constexpr const char* kUsage = "usage: calyra-tool settings\n";
  if (invocation.args.size() == 1 && invocation.args[0] == "--help") {
    invocation.out << kUsage;
    return kExitOk;
  }
  // Any argument other than a lone --help, or more than one, is a usage error, and the usage goes
  // to the error stream.
  if (!invocation.args.empty()) {
    invocation.err << kUsage;
    return kExitUsage;
  }
  std::error_code error;
  const std::filesystem::path directory = std::filesystem::current_path(error);
  if (error) {
    invocation.err << "cannot read the current directory: " << error.message() << '\n';
    return kExitUsage;
  }
  // As the program starts: the version value first (it creates the options
  // key), then the settings sequence in the start-up directory.
  WriteVersionValue();
  AppSettings settings(directory.string());
  settings.LoadAtStartUp();
  invocation.out << "Device=" << settings.Device << " DriverId=" << settings.DriverId
                 << " Overlap=" << settings.Overlap << " SkipDelay=" << settings.SkipDelay
                 << " Volume=" << settings.Volume << " Devnum=" << settings.Devnum
                 << " BufSize=" << settings.BufSize << " SndEffect=" << settings.SndEffect
                 << " StopEndTrack=" << settings.StopEndTrack
                 << " RegistryOk=" << (settings.RegistryOk ? 1 : 0) << '\n';
  return kExitOk;
}

}  // namespace calyra::cli
