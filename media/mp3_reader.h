#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "media/mp3_decoder.h"
#include "media/mp3_frame_scanner.h"

namespace calyra {

// Turns an MPEG-1 or MPEG-2 Layer III stream (a bare MPEG file, or the data
// chunk of a RIFF file with format tag 85) into 16-bit PCM. Scans the frames
// once, keeps where they start and how long they are, and hands them to the
// decoder by index, straight out of the given bytes: seeking is indexing.
//
// A stream of N frames yields N - 1 frames of samples (the decoder delivers a
// frame's samples with the next frame). A decoder error ends the song at that
// frame; Reset or SeekToFrame starts it again.
//
// The bytes must outlive the reader. Not thread-safe: one thread at a time.
class Mp3Reader {
 public:
  explicit Mp3Reader(std::span<const std::uint8_t> data);
  ~Mp3Reader();
  Mp3Reader(const Mp3Reader&) = delete;
  Mp3Reader& operator=(const Mp3Reader&) = delete;

  // Finds the frames and sets up the decoder. False when the bytes are not a
  // Layer III stream the player accepts (MPEG-2.5 is refused), the song is
  // too long for 32-bit frame counts or memory ran out; the reader then
  // delivers nothing and Refusal() says why. Call once.
  bool Scan();
  // Why Scan failed, in the user's terms; empty after a success.
  const std::string& Refusal() const { return refusal_; }

  std::uint32_t Channels() const { return channels_; }
  std::uint32_t SampleRate() const { return sampleRate_; }
  // Sample frames the song yields.
  std::uint32_t SourceFrames() const { return sourceFrames_; }
  std::uint32_t FrameCount() const { return frameCount_; }

  // Decodes frames into destination until it holds kBlockFrames sample frames
  // (four MPEG-1 frames), zero-padding what it does not fill; destination must
  // hold a whole block. Returns the sample frames written, 0 at the end.
  std::uint32_t ReadBlock(std::int16_t* destination);
  // Decodes the next frame that yields samples into destination, which must
  // hold one frame's samples. Returns their bytes; 0 at the end or on an error.
  std::uint32_t NextFrame(std::int16_t* destination);
  // Back to the first frame with a fresh decoder.
  void Reset();
  // Continues at the frame holding sample frame `frame`, re-decoding up to
  // seven frames before it so that the bit reservoir is full again; costs at
  // most eight frame decodes. Returns the sample frames remaining from there.
  std::uint32_t SeekToFrame(std::uint64_t frame);

  // Where in the data the next frame to decode starts; the data's size at the end.
  std::uint64_t NextFrameOffset() const {
    if (nextFrame_ >= frameCount_) return data_.size();
    return offsetPages_[nextFrame_ / kFramePageEntries][nextFrame_ % kFramePageEntries];
  }

  // Frames handed to the decoder since the reader was created.
  std::uint64_t FramesDecoded() const { return framesDecoded_; }

 private:
  // Hands frame nextFrame_ to the decoder and moves on.
  Mp3Decoder::Result DecodeNext(std::int16_t* destination);

  std::span<const std::uint8_t> data_;
  std::uint32_t frameCount_ = 0;
  std::uint32_t nextFrame_ = 0;
  std::uint32_t channels_ = 0;
  std::uint32_t sampleRate_ = 0;
  std::uint32_t sourceFrames_ = 0;
  std::uint32_t frameSamples_ = 0;  // sample frames per decoded frame
  // The scanner's tables, kept as it made them: frame i is entry
  // i % kFramePageEntries of page i / kFramePageEntries.
  FramePages offsetPages_;
  FramePages sizePages_;
  std::unique_ptr<Mp3Decoder> decoder_;
  std::uint64_t framesDecoded_ = 0;
  std::string refusal_;
};

}  // namespace calyra
