/*
 * Maps one named file, hands its bytes to MediaReader and prints what the reader found as one line
 * of key=value pairs. Wrong arguments, a file that will not open and a file the reader refuses
 * each print one line on the error stream and return the usage exit code.
 */
#include <ostream>

#include "media/media_reader.h"
#include "platform/mapped_file.h"
#include "tools/commands.h"

namespace calyra::cli {

int RunInfo(const Invocation& invocation) {
  constexpr const char* kUsage = "usage: calyra-tool info FILE\n";
  if (invocation.args.size() == 1 && invocation.args[0] == "--help") {
    invocation.out << kUsage;
    return kExitOk;
  }
  // A lone argument starting with "--" other than --help counts as an unknown option, so it is
  // never opened as a file.
  if (invocation.args.size() != 1 || invocation.args[0].starts_with("--")) {
    invocation.err << kUsage;
    return kExitUsage;
  }
  const std::string& path = invocation.args[0];
  const MappedFile file(path);
  if (!file.IsOpen()) {
    invocation.err << "cannot open: " << path << ": " << file.Failure() << '\n';
    return kExitUsage;
  }
  const MediaReader reader(file.Bytes());
  if (!reader.IsValid()) {
    invocation.err << "not playable: " << path << ": " << reader.Refusal() << '\n';
    return kExitUsage;
  }
  // converting prints as 1 or 0, whatever the stream's bool format is.
  invocation.out << "channels=" << reader.Channels() << " rate=" << reader.SourceRate()
                 << " frames=" << reader.FrameCount() << " blocks=" << reader.BlockCount()
                 << " format=" << reader.Format() << " converting=" << (reader.IsConverting() ? 1 : 0)
                 << '\n';
  return kExitOk;
}

}  // namespace calyra::cli
