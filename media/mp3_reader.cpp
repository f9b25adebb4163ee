/*
 * Plays a Layer III stream by index. Scan runs a frame scanner once, keeps its page tables of
 * frame offsets and lengths, and creates the decoder. ReadBlock, NextFrame and SeekToFrame all
 * advance through DecodeNext, which feeds frame nextFrame_ to the decoder. Each public method
 * checks decoder_ first, so nothing plays until Scan succeeds.
 */
#include "media/mp3_reader.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "media/block.h"
#include "media/mp3_frame_scanner.h"

namespace calyra {
namespace {

// Frames re-decoded before a seek target: the bit reservoir reaches back at
// most 511 bytes, about seven frames at the lowest bitrates.
constexpr std::uint32_t kSeekLeadFrames = 7;

}  // namespace

Mp3Reader::Mp3Reader(std::span<const std::uint8_t> data) : data_(data) {}

Mp3Reader::~Mp3Reader() = default;

bool Mp3Reader::Scan() {
  // Held locally until the decoder exists, so a failed decoder setup leaves frameCount_ at 0 and
  // every loop and NextFrameOffset treat the song as empty.
  std::uint32_t frameCount = 0;
  {
    Mp3FrameScanner scanner(data_);
    if (scanner.ScanAll(offsetPages_, sizePages_) == 0) {
      offsetPages_.clear();
      sizePages_.clear();
      if (scanner.TooLong()) {
        // At 44100 Hz, 4294967295 / 44100 / 3600 truncates to 27 hours.
        const std::uint64_t hours =
            std::uint64_t{std::numeric_limits<std::uint32_t>::max()} / scanner.SampleRate() / 3600;
        refusal_ = "too long: more than " + std::to_string(hours) + " hours at " +
                   std::to_string(scanner.SampleRate()) + " Hz";
      } else {
        refusal_ = "no MPEG audio frames found";
      }
      return false;
    }
    frameCount = scanner.FrameCount();
    channels_ = scanner.Channels();
    sampleRate_ = scanner.SampleRate();
    sourceFrames_ = scanner.TotalFrames();
    frameSamples_ = scanner.FrameSamples();
  }
  decoder_ = Mp3Decoder::Create(sampleRate_, channels_, frameSamples_);
  if (!decoder_) {
    offsetPages_.clear();
    sizePages_.clear();
    channels_ = sampleRate_ = sourceFrames_ = frameSamples_ = 0;
    refusal_ = "the MPEG decoder could not be set up";
    return false;
  }
  frameCount_ = frameCount;
  return true;
}

Mp3Decoder::Result Mp3Reader::DecodeNext(std::int16_t* destination) {
  const std::uint32_t index = nextFrame_++;
  ++framesDecoded_;
  // Frame 2500, for example, is page 2, entry 452.
  const std::uint32_t page = index / kFramePageEntries;
  const std::uint32_t entry = index % kFramePageEntries;
  const std::uint8_t* frame = data_.data() + offsetPages_[page][entry];
  // Exactly the frame its header describes: the bytes a damaged stream left
  // between frames are skipped, a frame cut short is padded.
  const std::uint32_t length = Mp3FrameScanner::FrameLength(Mp3FrameScanner::LoadHeader(frame));
  const Mp3Decoder::Result result =
      decoder_->DecodeFrame({frame, std::min(sizePages_[page][entry], length)}, length, destination);
  // Jumping to the end stops ReadBlock, NextFrame and the seek loop, and NextFrameOffset then
  // reports the data size.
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
    // A frame that yields no samples, such as the first, moves the index on without taking space
    // in the block.
    if (result == Mp3Decoder::Result::kDecoded) bytes += frameBytes;
  }
  // Zero-fills the rest of the block; the return turns bytes into sample frames by dividing by
  // channels times sample bytes.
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
  // Already at the start, the decoder is left as it is.
  if (nextFrame_ == 0 || !decoder_) return;
  decoder_->Reset();
  nextFrame_ = 0;
}

std::uint32_t Mp3Reader::SeekToFrame(std::uint64_t frame) {
  if (!decoder_) return 0;
  // At 1152 samples per frame, sample frame 100000 lies in frame 86; decoding starts at frame 79,
  // and the loop decodes frames 79 through 86, eight in all, leaving nextFrame_ at 87.
  const std::uint64_t target = frame / frameSamples_;
  Reset();
  if (target > kSeekLeadFrames) {
    // Clamped to frameCount_, so a target past the end decodes nothing.
    nextFrame_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(target - kSeekLeadFrames, frameCount_));
  }
  // The target frame's own samples come with the first frame decoded after it.
  while (nextFrame_ <= target && nextFrame_ < frameCount_) {
    if (DecodeNext(nullptr) == Mp3Decoder::Result::kError) return 0;
  }
  const std::uint64_t done = std::uint64_t{nextFrame_} * frameSamples_;
  // Counted from the start of frame nextFrame_, which is 87 × 1152 = 100224 in the example, and
  // subtracted from the song's total; 0 at or past the end.
  return done >= sourceFrames_ ? 0 : static_cast<std::uint32_t>(sourceFrames_ - done);
}

}  // namespace calyra
