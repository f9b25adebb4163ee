/*
 * Holds the fixed table of calyra-tool subcommands and dispatches by exact name to one of them,
 * giving it the arguments that follow the name; it also prints the help text.
 */
#include "tools/cli.h"

#include <ostream>

#include "tools/commands.h"

namespace calyra::cli {
namespace {

void PrintHelp(std::ostream& out) {
  out << "Calyra: a crossfading music player and test-signal generator.\n"
         "usage:\n";
  for (const Command& command : Commands()) {
    out << "  calyra-tool " << command.usage << '\n';
  }
}

}  // namespace

std::span<const Command> Commands() {
  // A static local array, so the span returned stays valid for the whole run.
  static const Command commands[] = {
      {"info", "info FILE", RunInfo},
      {"decode", "decode FILE OUT.raw [--seek BLOCK] [--force]", RunDecode},
      {"settings", "settings", RunSettings},
      {"devices", "devices", RunDevices},
      {"render", "render [options] OUT.wav [FILE|LIST.m3u ...]   (render --help: the options)", RunRender},
      {"play", "play [options] FILE|LIST.m3u ...   (play --help: the options)", RunPlay},
      {"asio-register", "asio-register NAME PATH.so [--description TEXT] [--type 16|17|18]", RunAsioRegister},
      {"asio-unregister", "asio-unregister NAME", RunAsioUnregister},
  };
  return commands;
}

int Run(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  // Only the first argument is checked for help, so "decode --help" goes to the decode command.
  // With no arguments the help goes to err and the exit is kExitUsage.
  if (args.empty() || args[0] == "help" || args[0] == "--help" || args[0] == "-h") {
    PrintHelp(args.empty() ? err : out);
    return args.empty() ? kExitUsage : kExitOk;
  }
  for (const Command& command : Commands()) {
    if (command.name == args[0]) {
      return command.run(Invocation{args.subspan(1), out, err});
    }
  }
  err << "unknown command: " << args[0] << " (try calyra-tool help)\n";
  return kExitUsage;
}

}  // namespace calyra::cli
