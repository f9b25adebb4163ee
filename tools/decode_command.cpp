#include <bit>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <optional>
#include <ostream>
#include <vector>

#include "media/media_reader.h"
#include "platform/mapped_file.h"
#include "tools/commands.h"

namespace calyra::cli {
namespace {

constexpr const char* kUsage = "usage: calyra-tool decode FILE OUT.raw [--seek BLOCK]\n";

std::optional<std::int32_t> ParseBlock(const std::string& text) {
  std::int32_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

}  // namespace

int RunDecode(const Invocation& invocation) {
  const auto& args = invocation.args;
  std::optional<std::int32_t> seekBlock;
  if (args.size() == 4 && args[2] == "--seek") {
    seekBlock = ParseBlock(args[3]);
    if (!seekBlock) {
      invocation.err << "not a block number: " << args[3] << '\n';
      return kExitUsage;
    }
  } else if (args.size() != 2) {
    invocation.err << kUsage;
    return kExitUsage;
  }
  const std::string& path = args[0];
  const std::string& outPath = args[1];

  MappedFile file(path);
  if (!file.IsOpen()) {
    invocation.err << "cannot open: " << path << '\n';
    return kExitUsage;
  }
  MediaReader reader(file.Bytes());
  if (!reader.IsValid()) {
    invocation.err << "not playable: " << path << '\n';
    return kExitUsage;
  }
  std::ofstream out(outPath, std::ios::binary | std::ios::trunc);
  if (!out) {
    invocation.err << "cannot write: " << outPath << '\n';
    return kExitUsage;
  }
  if (seekBlock) reader.SeekToBlock(*seekBlock);

  static_assert(std::endian::native == std::endian::little, "the output is little-endian");
  std::vector<std::int16_t> block(std::size_t{reader.Channels()} * kBlockFrames);
  std::uint64_t blocks = 0;
  while (out && reader.ReadBlock(block) > 0) {
    out.write(reinterpret_cast<const char*>(block.data()),
              static_cast<std::streamsize>(block.size() * sizeof(std::int16_t)));
    ++blocks;
  }
  out.close();
  if (!out) {
    invocation.err << "cannot write: " << outPath << '\n';
    return kExitUsage;
  }
  invocation.out << "blocks=" << blocks << '\n';
  return kExitOk;
}

}  // namespace calyra::cli
