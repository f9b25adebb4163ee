#pragma once

// calyra-tool's subcommands run in the test process, with their output caught.

#include <sstream>
#include <string>
#include <vector>

#include "tools/cli.h"

namespace calyra::test {

struct ToolResult {
  int code = -1;
  std::string out;
  std::string err;
};

inline ToolResult RunTool(const std::vector<std::string>& args) {
  std::ostringstream out;
  std::ostringstream err;
  const int code = cli::Run(args, out, err);
  return {code, out.str(), err.str()};
}

}  // namespace calyra::test
