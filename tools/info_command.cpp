#include <ostream>

#include "media/media_reader.h"
#include "platform/mapped_file.h"
#include "tools/commands.h"

namespace calyra::cli {

int RunInfo(const Invocation& invocation) {
  if (invocation.args.size() != 1) {
    invocation.err << "usage: calyra-tool info FILE\n";
    return kExitUsage;
  }
  const std::string& path = invocation.args[0];
  const MappedFile file(path);
  if (!file.IsOpen()) {
    invocation.err << "cannot open: " << path << '\n';
    return kExitUsage;
  }
  const MediaReader reader(file.Bytes());
  if (!reader.IsValid()) {
    invocation.err << "not playable: " << path << '\n';
    return kExitUsage;
  }
  invocation.out << "channels=" << reader.Channels() << " rate=" << reader.SourceRate()
                 << " frames=" << reader.FrameCount() << " blocks=" << reader.BlockCount()
                 << " format=" << reader.Format() << " converting=" << (reader.IsConverting() ? 1 : 0)
                 << '\n';
  return kExitOk;
}

}  // namespace calyra::cli
