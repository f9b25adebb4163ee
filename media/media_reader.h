#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "media/block.h"

namespace calyra {

class Mp3Reader;
class SampleRateConverter;
class WavReader;

// The one reader through which the engine reads a song: turns the mapped bytes
// of a media file into blocks of kBlockFrames frames of 16-bit PCM at the
// target rate, converting the rate when the file's differs.
//
// Plays RIFF files holding 16-bit PCM, mono or stereo, at kMinSourceRate to
// kMaxSourceRate Hz when the converted frame count fits 32 bits; RIFF files with format tag 85 and bare
// MPEG-1 and MPEG-2 Layer III streams (with an optional ID3v2 head and ID3v1
// tail), mono or stereo. MPEG-2.5 is refused. Anything else leaves IsValid()
// false, Refusal() says why, and the reader delivers nothing. Every read stays inside the given
// bytes, however damaged the file; a damaged MPEG stream plays the frames that
// can be found and ends at the first frame the decoder refuses.
//
// The bytes must outlive the reader. When they are a MappedFile's view and the
// file is truncated under us, the block that met the missing pages is delivered
// (the missing part reads as silence) and the song ends there.
//
// Not thread-safe: one thread at a time (the engine's service thread).
class MediaReader {
 public:
  // Scans the whole file at once for an MPEG stream; the MPEG decoder is
  // initialised the first time one is opened.
  explicit MediaReader(std::span<const std::uint8_t> file, std::uint32_t targetRate = kTargetRate);
  ~MediaReader();
  MediaReader(const MediaReader&) = delete;
  MediaReader& operator=(const MediaReader&) = delete;

  // The rates a song may have: slower ones are headers gone wrong (1 Hz would
  // make a minute of DC out of a few samples), faster ones no sound card plays.
  static constexpr std::uint32_t kMinSourceRate = 1000;
  static constexpr std::uint32_t kMaxSourceRate = 384000;

  bool IsValid() const { return valid_; }
  // Why the file is not valid, in the user's terms ("16-bit PCM only (this
  // file is 24-bit)", "sample rate 1 Hz is not supported", "no MPEG audio
  // frames found"); empty when it is.
  const std::string& Refusal() const { return refusal_; }
  std::uint32_t Channels() const { return channels_; }
  // Blocks the song yields, the last one possibly short.
  std::uint32_t BlockCount() const { return blockCount_; }
  // Frames the song yields at the target rate.
  std::uint32_t FrameCount() const { return frameCount_; }
  std::uint32_t SourceRate() const { return sourceRate_; }
  std::uint32_t SourceFrames() const { return sourceFrames_; }
  std::uint32_t Format() const { return format_; }
  bool IsConverting() const { return converting_; }

  // Writes the next block to destination, which must hold Channels() x
  // kBlockFrames samples (else nothing is written and 0 returned); a short
  // last block is padded with zeros. Returns the frames delivered, 0 at the end.
  std::uint32_t ReadBlock(std::span<std::int16_t> destination);
  // How far into the given bytes reading has got: the offset of the next byte
  // a read will take (the end once the song has been read).
  std::uint64_t PositionBytes() const;
  // Back to the first frame.
  void Rewind();
  // Continues at block n, but never later than four blocks before the end and
  // never before block 0; n <= 0 rewinds.
  void SeekToBlock(std::int32_t n);

 private:
  // How ReadBlock gets its frames.
  enum class Mode : std::uint32_t { kPcm = 0, kMpeg = 1, kConverted = 2 };

  void Open(std::span<const std::uint8_t> file, std::uint32_t targetRate);

  std::uint32_t channels_ = 0;
  std::uint32_t sourceRate_ = 0;
  std::uint32_t sourceFrames_ = 0;
  std::uint32_t format_ = kFormatUnknown;
  Mode mode_ = Mode::kPcm;
  const std::uint8_t* fileStart_ = nullptr;
  std::uint64_t mpegStart_ = 0;  // where the MPEG stream starts in the bytes
  std::unique_ptr<WavReader> wavReader_;
  std::unique_ptr<Mp3Reader> mp3Reader_;
  std::unique_ptr<SampleRateConverter> converter_;
  double upRatio_ = 1.0;
  double downRatio_ = 1.0;
  std::uint32_t blockCount_ = 0;
  std::uint32_t frameCount_ = 0;
  bool converting_ = false;
  bool valid_ = false;
  std::string refusal_;
  // Raised when the mapping under the bytes lost pages; checked after each block.
  const std::atomic<bool>* faultFlag_ = nullptr;
  bool damaged_ = false;
};

}  // namespace calyra
