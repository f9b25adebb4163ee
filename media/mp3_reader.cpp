#include "media/mp3_reader.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "media/block.h"
#include "media/mp3_frame_scanner.h"

namespace calyra {
namespace {

// Frames re-decoded before a seek target: the bit reservoir reaches back at
// most 511 bytes, about seven frames at the lowest bitrates.
constexpr std::uint32_t kSeekLeadFrames = 7;

std::unique_ptr<std::uint32_t[]> ZeroedArray(std::uint32_t entries) {
  return std::unique_ptr<std::uint32_t[]>(new (std::nothrow) std::uint32_t[entries]());
}

}  // namespace

Mp3Reader::Mp3Reader(std::span<const std::uint8_t> data) : data_(data) {}

Mp3Reader::~Mp3Reader() = default;

bool Mp3Reader::Scan() {
  FramePages offsetPages;
  FramePages sizePages;
  std::uint32_t pages = 0;
  std::uint32_t frameCount = 0;
  {
    Mp3FrameScanner scanner(data_);
    pages = scanner.ScanAll(offsetPages, sizePages);
    if (pages == 0) return false;
    frameCount = scanner.FrameCount();
    channels_ = scanner.Channels();
    sampleRate_ = scanner.SampleRate();
    sourceFrames_ = scanner.TotalFrames();
  }
  frameSamples_ = sampleRate_ < 32000 ? kMpeg2FrameSamples : kMpeg1FrameSamples;

  // Room for the frames, rounded up to whole groups of four.
  const std::uint32_t frameCapacity = (frameCount & ~3u) + 4;
  offsets_ = ZeroedArray(frameCapacity);
  sizes_ = ZeroedArray(frameCapacity);
  if (offsets_ && sizes_) {
    for (std::uint32_t page = 0; page < pages; ++page) {
      const std::uint32_t first = page * kFramePageEntries;
      const std::uint32_t entries = std::min(kFramePageEntries, frameCount - first);
      std::copy_n(offsetPages[page].get(), entries, offsets_.get() + first);
      std::copy_n(sizePages[page].get(), entries, sizes_.get() + first);
      offsetPages[page].reset();
      sizePages[page].reset();
    }
    decoder_ = Mp3Decoder::Create(sampleRate_, channels_, frameSamples_);
  }
  if (!decoder_) {
    offsets_.reset();
    sizes_.reset();
    channels_ = sampleRate_ = sourceFrames_ = frameSamples_ = 0;
    return false;
  }
  frameCount_ = frameCount;
  return true;
}

Mp3Decoder::Result Mp3Reader::DecodeNext(std::int16_t* destination) {
  const std::uint32_t index = nextFrame_++;
  ++framesDecoded_;
  const std::uint8_t* frame = data_.data() + offsets_[index];
  // Exactly the frame its header describes: the bytes a damaged stream left
  // between frames are skipped, a frame cut short is padded.
  const std::uint32_t length = Mp3FrameScanner::FrameLength(Mp3FrameScanner::LoadHeader(frame));
  const Mp3Decoder::Result result =
      decoder_->DecodeFrame({frame, std::min(sizes_[index], length)}, length, destination);
  if (result == Mp3Decoder::Result::kError) nextFrame_ = frameCount_;
  return result;
}

std::uint32_t Mp3Reader::ReadBlock(std::int16_t* destination) {
  if (!decoder_) return 0;
  const std::uint32_t blockBytes = BlockBytes(channels_);
  const std::uint32_t frameBytes = decoder_->FrameBytes();
  std::uint32_t bytes = 0;
  while (nextFrame_ < frameCount_ && bytes + frameBytes <= blockBytes) {
    const Mp3Decoder::Result result = DecodeNext(destination + bytes / kBytesPerSample);
    if (result == Mp3Decoder::Result::kError) break;
    if (result == Mp3Decoder::Result::kDecoded) bytes += frameBytes;
  }
  std::memset(reinterpret_cast<std::uint8_t*>(destination) + bytes, 0, blockBytes - bytes);
  return bytes / (channels_ * kBytesPerSample);
}

std::uint32_t Mp3Reader::NextFrame(std::int16_t* destination) {
  while (decoder_ && nextFrame_ < frameCount_) {
    const Mp3Decoder::Result result = DecodeNext(destination);
    if (result == Mp3Decoder::Result::kError) return 0;
    if (result == Mp3Decoder::Result::kDecoded) return decoder_->FrameBytes();
  }
  return 0;
}

void Mp3Reader::Reset() {
  if (nextFrame_ == 0 || !decoder_) return;
  decoder_->Reset();
  nextFrame_ = 0;
}

std::uint32_t Mp3Reader::SeekToFrame(std::uint64_t frame) {
  if (!decoder_) return 0;
  const std::uint64_t target = frame / frameSamples_;
  Reset();
  if (target > kSeekLeadFrames) {
    nextFrame_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(target - kSeekLeadFrames, frameCount_));
  }
  // The target frame's own samples come with the first frame decoded after it.
  while (nextFrame_ <= target && nextFrame_ < frameCount_) {
    if (DecodeNext(nullptr) == Mp3Decoder::Result::kError) return 0;
  }
  const std::uint64_t done = std::uint64_t{nextFrame_} * frameSamples_;
  return done >= sourceFrames_ ? 0 : static_cast<std::uint32_t>(sourceFrames_ - done);
}

}  // namespace calyra
