#include "drivers/backends/wav_file_writer.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "drivers/backends/audio_device.h"

namespace calyra {
namespace {

constexpr std::uint64_t kRiffHeaderBytes = 44;
// "RF64", size, "WAVE", then the ds64 chunk: header, three 64-bit sizes and an
// empty table; then the format chunk and the data chunk's header as in RIFF.
constexpr std::uint64_t kDs64ChunkBytes = 8 + 28;
constexpr std::uint64_t kRf64HeaderBytes = kRiffHeaderBytes + kDs64ChunkBytes;
constexpr std::size_t kMoveBufferBytes = 1 << 16;
// What a 32-bit size field says when the ds64 chunk holds the size.
constexpr std::uint32_t kSizeInDs64 = 0xFFFFFFFF;

void PutLe16(std::uint8_t* at, std::uint32_t value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}

void PutLe32(std::uint8_t* at, std::uint32_t value) {
  PutLe16(at, value);
  PutLe16(at + 2, value >> 16);
}

void PutLe64(std::uint8_t* at, std::uint64_t value) {
  PutLe32(at, static_cast<std::uint32_t>(value));
  PutLe32(at + 4, static_cast<std::uint32_t>(value >> 32));
}

// The format chunk and the data chunk's header, from "fmt " on.
void PutFormatAndData(std::uint8_t* h, std::uint32_t dataSize) {
  std::memcpy(h, "fmt ", 4);
  PutLe32(h + 4, 16);
  PutLe16(h + 8, 1);  // PCM
  PutLe16(h + 10, kOutputChannels);
  PutLe32(h + 12, kOutputFrameRate);
  PutLe32(h + 16, kOutputFrameRate * kOutputFrameBytes);
  PutLe16(h + 20, kOutputFrameBytes);
  PutLe16(h + 22, kOutputBitsPerSample);
  std::memcpy(h + 24, "data", 4);
  PutLe32(h + 28, dataSize);
}

bool WriteAllAt(int fd, const std::uint8_t* data, std::size_t size, std::uint64_t offset) {
  while (size > 0) {
    const ssize_t written = pwrite(fd, data, size, static_cast<off_t>(offset));
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
    offset += static_cast<std::uint64_t>(written);
  }
  return true;
}

bool ReadAllAt(int fd, std::uint8_t* data, std::size_t size, std::uint64_t offset) {
  while (size > 0) {
    const ssize_t got = pread(fd, data, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got == 0) errno = EIO;
      return false;
    }
    data += got;
    size -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return true;
}

}  // namespace

WavFileWriter::WavFileWriter(int fd, std::uint64_t rf64AfterBytes)
    : fd_(fd),
      rf64AfterBytes_(rf64AfterBytes),
      headerBytes_(kRiffHeaderBytes),
      moveBuffer_(new std::uint8_t[kMoveBufferBytes]) {}

WavFileWriter::~WavFileWriter() {
  if (fd_ >= 0) close(fd_);
}

bool WavFileWriter::Begin() { return WriteHeader(); }

bool WavFileWriter::Append(std::span<const std::uint8_t> bytes) {
  if (headerBytes_ == kRiffHeaderBytes && dataBytes_ + bytes.size() > rf64AfterBytes_ && !BecomeRf64()) return false;
  if (!WriteAllAt(fd_, bytes.data(), bytes.size(), headerBytes_ + dataBytes_)) {
    const int err = errno;
    // Cut off a partly written block, so the file ends on a whole frame.
    [[maybe_unused]] const int ignored = ftruncate(fd_, static_cast<off_t>(headerBytes_ + dataBytes_));
    errno = err;
    return false;
  }
  dataBytes_ += bytes.size();
  if (dataBytes_ < checkpointAt_) return true;
  checkpointAt_ = dataBytes_ + kCheckpointBytes;
  return WriteHeader();
}

bool WavFileWriter::Finish() { return WriteHeader(); }

bool WavFileWriter::WriteHeader() {
  std::array<std::uint8_t, kRf64HeaderBytes> header{};
  std::uint8_t* h = header.data();
  if (headerBytes_ == kRiffHeaderBytes) {
    std::memcpy(h, "RIFF", 4);
    PutLe32(h + 4, static_cast<std::uint32_t>(36 + dataBytes_));
    std::memcpy(h + 8, "WAVE", 4);
    PutFormatAndData(h + 12, static_cast<std::uint32_t>(dataBytes_));
  } else {
    std::memcpy(h, "RF64", 4);
    PutLe32(h + 4, kSizeInDs64);
    std::memcpy(h + 8, "WAVEds64", 8);
    PutLe32(h + 16, 28);
    PutLe64(h + 20, kRf64HeaderBytes - 8 + dataBytes_);
    PutLe64(h + 28, dataBytes_);
    PutLe64(h + 36, dataBytes_ / kOutputFrameBytes);
    PutLe32(h + 44, 0);  // no table of other chunk sizes
    PutFormatAndData(h + 48, kSizeInDs64);
  }
  return WriteAllAt(fd_, h, headerBytes_, 0);
}

bool WavFileWriter::BecomeRf64() {
  // From the end backwards, so that no byte is overwritten before it moved.
  std::uint64_t end = kRiffHeaderBytes + dataBytes_;
  while (end > kRiffHeaderBytes) {
    const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(kMoveBufferBytes, end - kRiffHeaderBytes));
    const std::uint64_t from = end - size;
    if (!ReadAllAt(fd_, moveBuffer_.get(), size, from) ||
        !WriteAllAt(fd_, moveBuffer_.get(), size, from + kDs64ChunkBytes)) {
      return false;
    }
    end = from;
  }
  headerBytes_ = kRf64HeaderBytes;
  return WriteHeader();
}

}  // namespace calyra
