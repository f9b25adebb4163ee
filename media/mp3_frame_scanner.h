#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace calyra {

// Sample frames one MPEG Layer III frame decodes to.
inline constexpr std::uint32_t kMpeg1FrameSamples = 1152;
inline constexpr std::uint32_t kMpeg2FrameSamples = 576;
// The longest frame a valid header describes: 320 kbit/s at 32000 Hz, padded.
inline constexpr std::uint32_t kMaxMp3FrameBytes = 1441;

// The frame tables grow by pages as the scan goes, so that a long song never
// copies what it has recorded; only the list of pages grows.
inline constexpr std::uint32_t kFramePageEntries = 1024;

using FramePages = std::vector<std::unique_ptr<std::uint32_t[]>>;

// Walks an MPEG-1 or MPEG-2 Layer III stream once and records where every
// frame starts and how long it is, without decoding. Skips a leading ID3v2
// tag, stops at a trailing tag, and steps over damaged or shifted frames. Every
// read stays inside the bytes given, whatever the headers and tags claim.
//
// A header is the four bytes at a position read as a little-endian word, so
// the first byte (0xFF) is the low byte.
class Mp3FrameScanner {
 public:
  explicit Mp3FrameScanner(std::span<const std::uint8_t> data);

  // Records the frames into pages of kFramePageEntries entries (frame start,
  // as an offset into the data, and frame length), appended to the caller's
  // lists (which start empty) as needed. Returns the pages used; 0 when the
  // data is not a Layer III stream the player accepts (MPEG-2.5 is refused),
  // when its sample frames would not fit 32 bits (TooLong) or when memory ran
  // out. Call once.
  std::uint32_t ScanAll(FramePages& offsetPages, FramePages& sizePages);
  // True when the scan stopped because the song yields more sample frames
  // than a 32-bit count holds (about 27 hours at 44100 Hz).
  bool TooLong() const { return tooLong_; }

  std::uint32_t SampleRate() const { return sampleRate_; }
  std::uint32_t Channels() const { return channels_; }
  std::uint32_t FrameCount() const { return frameCount_; }
  // Sample frames one frame decodes to: MPEG-2 (below 32000 Hz) holds half as many.
  std::uint32_t FrameSamples() const { return sampleRate_ < 32000 ? kMpeg2FrameSamples : kMpeg1FrameSamples; }
  // Sample frames the song yields: one frame fewer than recorded, as the
  // decoder delivers a frame's samples with the next frame.
  std::uint32_t TotalFrames() const { return totalFrames_; }

  static std::uint32_t LoadHeader(const std::uint8_t* bytes);
  // The length of the frame a header starts, for a header that passes the
  // checks (MPEG-1 or MPEG-2 Layer III, valid bitrate and rate indexes).
  static std::uint32_t FrameLength(std::uint32_t header);

 private:
  bool Validate(std::uint32_t header) const;
  std::optional<std::uint32_t> FindFirst(std::uint32_t position);
  // Records the frame at position and returns the position after it, or
  // nothing at the end of the data, at a tag, when the song would be too long
  // or when memory ran out.
  std::optional<std::uint32_t> NextFrame(std::uint32_t position);
  std::uint32_t Resync(std::uint32_t position);
  // Appends a page to each table; false when memory ran out.
  bool AddPage();
  // Changes the recorded length of the last frame recorded.
  void AdjustLastLength(std::int32_t delta);
  bool RemainsAfter(std::uint32_t position, std::uint32_t bytes) const {
    return position < dataSize_ && dataSize_ - position > bytes;
  }

  const std::uint8_t* data_;
  std::uint32_t dataSize_;
  std::uint32_t sampleRate_ = 0;
  std::uint32_t channels_ = 0;
  std::uint32_t totalFrames_ = 0;
  std::uint32_t frameCount_ = 0;
  FramePages* offsetPages_ = nullptr;
  FramePages* sizePages_ = nullptr;
  std::uint32_t pagesUsed_ = 0;
  std::uint32_t reference_ = 0;  // 0: none yet (no valid header is 0)
  std::uint32_t referenceLength_ = 0;
  std::uint32_t other_ = 0;
  std::uint32_t otherLength_ = 0;
  bool otherKnown_ = false;
  bool tooLong_ = false;
  bool outOfMemory_ = false;
};

}  // namespace calyra
