#include "media/wav_reader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "media/block.h"

namespace calyra {
namespace {

// Offsets of the canonical header: the format chunk right after "RIFF....WAVE".
constexpr std::size_t kFormatTagOffset = 20;
constexpr std::size_t kChannelsOffset = 22;
constexpr std::size_t kSampleRateOffset = 24;
constexpr std::size_t kBitsOffset = 34;
constexpr std::size_t kExtraSizeOffset = 36;
constexpr std::size_t kDataSearchStart = 36;
constexpr std::size_t kDataSearchSpan = 2048;  // positions start .. start + 2048
constexpr std::size_t kChunkHeaderBytes = 8;   // identifier and 32-bit size
constexpr std::size_t kFirstChunkOffset = 12;  // after "RIFF", its size and "WAVE"

std::uint16_t LoadU16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

std::uint32_t LoadU32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

// The data chunk's header, found by following the chunk sizes from the first
// chunk on. Text chunks may hold the bytes "data" anywhere ("metadata"), so
// only a walk finds the real one. Nothing when a size leads past the end of the
// file before a data chunk is met.
std::optional<std::size_t> WalkToDataChunk(std::span<const std::uint8_t> file) {
  std::uint64_t at = kFirstChunkOffset;
  while (at + kChunkHeaderBytes <= file.size()) {
    const std::uint8_t* header = file.data() + at;
    if (std::memcmp(header, "data", 4) == 0) return static_cast<std::size_t>(at);
    // Chunks are padded to an even length.
    const std::uint64_t body = LoadU32(header + 4);
    at += kChunkHeaderBytes + body + (body & 1);
  }
  return std::nullopt;
}

// The first bytes "data" in the searched range: files whose chunk sizes are
// broken still play as they always have.
std::optional<std::size_t> SearchDataChunk(std::span<const std::uint8_t> file, std::size_t extra) {
  const std::size_t first = kDataSearchStart + extra;
  const std::size_t last = first + kDataSearchSpan;
  for (std::size_t at = first; at <= last && at + kChunkHeaderBytes <= file.size(); ++at) {
    if (std::memcmp(file.data() + at, "data", 4) == 0) return at;
  }
  return std::nullopt;
}

}  // namespace

bool WavReader::Parse(std::span<const std::uint8_t> file) {
  *this = WavReader();
  const auto refuse = [this](std::string why) {
    refusal_ = std::move(why);
    return false;
  };
  const std::uint8_t* bytes = file.data();
  if (file.size() < kBitsOffset + 2) return refuse("too short for a WAV header");

  const std::uint16_t tag = LoadU16(bytes + kFormatTagOffset);
  if (tag != kFormatPcm && tag != kFormatMpeg) {
    return refuse("format tag " + std::to_string(tag) + ": 16-bit PCM or MPEG audio only");
  }
  const std::uint16_t channels = LoadU16(bytes + kChannelsOffset);
  const std::uint16_t bits = LoadU16(bytes + kBitsOffset);
  if (tag == kFormatPcm && bits != 16) {
    return refuse("16-bit PCM only (this file is " + std::to_string(bits) + "-bit)");
  }
  // The frame arithmetic below divides by the channel count.
  if (channels < 1 || channels > kMaxChannels) {
    return refuse(std::to_string(channels) + " channels: mono or stereo only");
  }

  std::size_t extra = 0;
  if (tag == kFormatMpeg) {
    if (file.size() < kExtraSizeOffset + 2) return refuse("too short for a WAV header");
    extra = LoadU16(bytes + kExtraSizeOffset);
  }

  std::optional<std::size_t> chunk = WalkToDataChunk(file);
  if (!chunk) chunk = SearchDataChunk(file, extra);
  if (!chunk) return refuse("no data chunk found");
  const std::uint32_t chunkBytes = LoadU32(bytes + *chunk + 4);
  if (chunkBytes == 0) return refuse("the data chunk is empty");

  const std::size_t start = *chunk + kChunkHeaderBytes;
  const std::size_t usable = std::min<std::size_t>(chunkBytes, file.size() - start);
  channels_ = channels;
  sampleRate_ = LoadU32(bytes + kSampleRateOffset);
  frameCount_ = static_cast<std::uint32_t>(usable / (channels * kBytesPerSample));
  format_ = tag;
  dataStart_ = bytes + start;
  cursor_ = dataStart_;
  dataEnd_ = dataStart_ + usable;
  return true;
}

std::uint32_t WavReader::ReadBlock(std::int16_t* destination) {
  static_assert(std::endian::native == std::endian::little, "PCM is copied as stored");
  const std::size_t blockBytes = BlockBytes(channels_);
  const std::size_t frameBytes = channels_ * kBytesPerSample;
  const auto remaining = static_cast<std::size_t>(dataEnd_ - cursor_);
  if (remaining >= blockBytes) {
    std::memcpy(destination, cursor_, blockBytes);
    cursor_ += blockBytes;
    return static_cast<std::uint32_t>(blockBytes / frameBytes);
  }
  if (remaining == 0) return 0;
  auto* out = reinterpret_cast<std::uint8_t*>(destination);
  std::memcpy(out, cursor_, remaining);
  std::memset(out + remaining, 0, blockBytes - remaining);
  cursor_ = dataEnd_;
  return static_cast<std::uint32_t>(remaining / frameBytes);
}

std::uint32_t WavReader::SeekToFrame(std::uint64_t frame) {
  const std::uint64_t frameBytes = channels_ * kBytesPerSample;
  const auto dataBytes = static_cast<std::uint64_t>(dataEnd_ - dataStart_);
  const std::uint64_t offset = std::min(frame, dataBytes / frameBytes) * frameBytes;
  cursor_ = dataStart_ + offset;
  return static_cast<std::uint32_t>((dataBytes - offset) / frameBytes);
}

}  // namespace calyra
