#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace calyra {

// Reads a RIFF file holding 16-bit PCM (or MPEG data behind format tag 85)
// straight out of its mapped bytes. The header is read at the fixed offsets of
// the canonical layout, the format chunk first. The data chunk is the one met
// by following the chunk sizes; when they lead past the end of the file it is
// the first "data" within 2048 bytes after the format chunk. Every read stays
// inside the bytes given to Parse, whatever the header claims.
class WavReader {
 public:
  // True when the header describes something playable: format tag 1 with 16
  // bits per sample, or tag 85; one or two channels; a non-empty "data" chunk
  // found. On failure Format() is kFormatUnknown and Refusal() says why.
  bool Parse(std::span<const std::uint8_t> file);
  // Why Parse failed, in the user's terms; empty after a success.
  const std::string& Refusal() const { return refusal_; }

  std::uint32_t Channels() const { return channels_; }
  std::uint32_t SampleRate() const { return sampleRate_; }
  // Whole frames in the data chunk, or in the part of it the file holds.
  std::uint32_t FrameCount() const { return frameCount_; }
  std::uint32_t Format() const { return format_; }

  // Copies the next block (BlockBytes(channels) bytes) to destination, padding
  // a short last block with zeros. Returns its frames; 0 at the end, when
  // nothing is written.
  std::uint32_t ReadBlock(std::int16_t* destination);
  void Rewind() { cursor_ = dataStart_; }
  // Moves to frame (clamped to the end of the data) and returns the frames
  // remaining from there.
  std::uint32_t SeekToFrame(std::uint64_t frame);
  // The next byte ReadBlock would copy.
  const std::uint8_t* Cursor() const { return cursor_; }
  // The bytes from the cursor to the end of the data chunk (the MPEG stream of
  // a file with format tag 85).
  std::span<const std::uint8_t> DataRange() const {
    return {cursor_, static_cast<std::size_t>(dataEnd_ - cursor_)};
  }

 private:
  std::uint32_t channels_ = 0;
  std::uint32_t sampleRate_ = 0;
  std::uint32_t frameCount_ = 0;
  std::uint32_t format_ = 0;
  const std::uint8_t* dataStart_ = nullptr;
  const std::uint8_t* cursor_ = nullptr;
  const std::uint8_t* dataEnd_ = nullptr;
  std::string refusal_;
};

}  // namespace calyra
