#pragma once

#include <functional>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>

namespace calyra::cli {

// Exit codes of every subcommand.
inline constexpr int kExitOk = 0;
inline constexpr int kExitUsage = 2;  // a usage error or a file the command cannot use

// The arguments after the subcommand's name, and where its output goes.
struct Invocation {
  std::span<const std::string> args;
  std::ostream& out;
  std::ostream& err;
};

struct Command {
  std::string_view name;
  std::string_view usage;  // one line, after "calyra-tool "
  std::function<int(const Invocation&)> run;
};

// The subcommands, in the order the help text lists them.
std::span<const Command> Commands();

// Runs `calyra-tool ARGS...` (args excludes the program name) and returns its exit code.
int Run(std::span<const std::string> args, std::ostream& out, std::ostream& err);

}  // namespace calyra::cli
