/*
 * Decodes one song into a raw file of little-endian 16-bit samples. The input is opened and
 * checked by MediaReader before any output exists, so an unplayable input leaves nothing behind.
 * Samples go to OutputFile's temporary path and are committed only after every write and the close
 * succeed. An optional seek comes first, then each block is written whole, and the block count is
 * printed last.
 */
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <span>
#include <optional>
#include <ostream>
#include <vector>

#include "media/media_reader.h"
#include "platform/mapped_file.h"
#include "tools/commands.h"
#include "tools/output_file.h"

namespace calyra::cli {
namespace {

constexpr const char* kUsage = "usage: calyra-tool decode FILE OUT.raw [--seek BLOCK] [--force]\n";
constexpr const char* kHelp =
    "options:\n"
    "  --seek BLOCK   start at this block (clamped to the song, 0 to four blocks before its end)\n"
    "  --force        replace OUT.raw if it exists (it is never one of the inputs)\n";
// The reader never seeks closer to the end than this many blocks.
constexpr std::int64_t kSeekEndMarginBlocks = 4;

// The whole text must be a base-10 number within int32: "12x", "" and "+5" fail, while "-3" parses
// and is warned about later.
std::optional<std::int32_t> ParseBlock(const std::string& text) {
  std::int32_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

struct DecodeArgs {
  std::vector<std::string> operands;
  std::optional<std::int32_t> seekBlock;
  bool force = false;
  bool help = false;
};

std::optional<DecodeArgs> ParseDecodeArgs(std::span<const std::string> args, std::string& error) {
  DecodeArgs parsed;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // --help is only recorded and parsing goes on, so a bad option after it still fails; --help
    // with the wrong operand count still prints help.
    if (arg == "--help") {
      parsed.help = true;
    } else if (arg == "--force") {
      parsed.force = true;
    } else if (arg == "--seek") {
      if (i + 1 == args.size()) {
        error = "--seek needs a block number";
        return std::nullopt;
      }
      parsed.seekBlock = ParseBlock(args[++i]);
      if (!parsed.seekBlock) {
        error = "not a block number: " + args[i];
        return std::nullopt;
      }
    } else if (arg.starts_with("--")) {
      error = "unknown option: " + arg + " (try --help)";
      return std::nullopt;
    } else {
      parsed.operands.push_back(arg);
    }
  }
  return parsed;
}

// Partial writes move the span forward; EINTR retries, while any other failure, or zero bytes
// written, stops with false.
bool WriteAll(int fd, std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

int RunDecode(const Invocation& invocation) {
  std::string error;
  const std::optional<DecodeArgs> args = ParseDecodeArgs(invocation.args, error);
  if (!args) {
    invocation.err << error << '\n';
    return kExitUsage;
  }
  if (args->help) {
    invocation.out << kUsage << kHelp;
    return kExitOk;
  }
  if (args->operands.size() != 2) {
    invocation.err << kUsage;
    return kExitUsage;
  }
  const std::string& path = args->operands[0];
  const std::string& outPath = args->operands[1];

  MappedFile file(path);
  if (!file.IsOpen()) {
    invocation.err << "cannot open: " << path << ": " << file.Failure() << '\n';
    return kExitUsage;
  }
  MediaReader reader(file.Bytes());
  if (!reader.IsValid()) {
    invocation.err << "not playable: " << path << ": " << reader.Refusal() << '\n';
    return kExitUsage;
  }
  // The input path goes along, matching the help's promise that OUT.raw is never one of the
  // inputs.
  std::optional<OutputFile> output = OutputFile::Create(outPath, std::span(&path, 1), args->force, error);
  if (!output) {
    invocation.err << error << '\n';
    return kExitUsage;
  }
  // No O_CREAT is given, so the temporary file must already exist from Create.
  const int out = ::open(output->TemporaryPath().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (out < 0) {
    invocation.err << "cannot write " << outPath << ": " << std::strerror(errno) << '\n';
    return kExitUsage;
  }
  if (const std::optional<std::int32_t> block = args->seekBlock) {
    // For example, BlockCount 10 gives last 6, so --seek 9 warns "decoding from block 6". An
    // out-of-range block only warns: the unclamped value still goes to SeekToBlock.
    const std::int64_t last = std::max<std::int64_t>(0, std::int64_t{reader.BlockCount()} - kSeekEndMarginBlocks);
    if (*block < 0 || *block > last) {
      invocation.err << "--seek " << *block << " is outside blocks 0.." << last << " of " << path
                     << ": decoding from block " << (*block < 0 ? 0 : last) << '\n';
    }
    reader.SeekToBlock(*block);
  }

  // Samples are written in native order, so a big-endian build is refused.
  static_assert(std::endian::native == std::endian::little, "the output is little-endian");
  std::vector<std::int16_t> block(std::size_t{reader.Channels()} * kBlockFrames);
  std::uint64_t blocks = 0;
  int writeErrno = 0;
  while (reader.ReadBlock(block) > 0) {
    if (!WriteAll(out, std::as_bytes(std::span(block)))) {
      writeErrno = errno;
      break;
    }
    ++blocks;
  }
  // An error from close is kept only when no write failed first, so the first failure is the one
  // reported.
  if (::close(out) != 0 && writeErrno == 0) writeErrno = errno;
  if (writeErrno != 0) {
    invocation.err << "cannot write " << outPath << ": " << std::strerror(writeErrno) << '\n';
    return kExitUsage;
  }
  // A commit failure also exits with kExitUsage, and the block count is printed only after a
  // successful commit.
  if (!output->Commit(error)) {
    invocation.err << error << '\n';
    return kExitUsage;
  }
  invocation.out << "blocks=" << blocks << '\n';
  return kExitOk;
}

}  // namespace calyra::cli
