/*
 * Turns mapped song bytes into target-rate blocks through one format reader, picked by content:
 * RIFF bytes go to WavReader, which keeps 16-bit PCM itself and passes a format-85 data chunk on
 * to Mp3Reader, while any other bytes are scanned as bare MPEG. When the rates differ, a
 * SampleRateConverter wraps the remaining reader, and ReadBlock dispatches on mode_. Until Open
 * ends valid, every other method does nothing or returns 0.
 */
#include "media/media_reader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "media/mp3_reader.h"
#include "media/sample_rate_converter.h"
#include "media/wav_reader.h"
#include "platform/mapped_region_guard.h"

namespace calyra {

MediaReader::MediaReader(std::span<const std::uint8_t> file, std::uint32_t targetRate) { Open(file, targetRate); }

MediaReader::~MediaReader() = default;

void MediaReader::Open(std::span<const std::uint8_t> file, std::uint32_t targetRate) {
  const auto refuse = [this](std::string why) { refusal_ = std::move(why); };
  // Mapped files are below 4 GiB; every count below is 32 bits.
  if (targetRate == 0) return refuse("no target rate");
  if (file.size() > std::numeric_limits<std::uint32_t>::max()) return refuse("larger than 4 GiB");
  faultFlag_ = &MappedRegionGuard::FaultFlag(file.data());
  fileStart_ = file.data();

  std::span<const std::uint8_t> mpegBytes = file;
  if (file.size() >= 4 && std::memcmp(file.data(), "RIFF", 4) == 0) {
    wavReader_ = std::make_unique<WavReader>();
    // A RIFF file that fails to parse is refused with the WAV reader's reason; it is never retried
    // as bare MPEG.
    if (!wavReader_->Parse(file) || wavReader_->Format() == kFormatUnknown) return refuse(wavReader_->Refusal());
    channels_ = wavReader_->Channels();
    sourceRate_ = wavReader_->SampleRate();
    sourceFrames_ = wavReader_->FrameCount();
    format_ = wavReader_->Format();
    if (format_ == kFormatMpeg) {
      // Only the data chunk is scanned, and the WAV reader is dropped so that the MPEG path below
      // reads from Mp3Reader alone.
      mpegBytes = wavReader_->DataRange();
      wavReader_.reset();
    }
  }
  if (format_ != kFormatPcm) {
    mpegStart_ = static_cast<std::uint64_t>(mpegBytes.data() - file.data());
    mp3Reader_ = std::make_unique<Mp3Reader>(mpegBytes);
    if (!mp3Reader_->Scan()) return refuse(mp3Reader_->Refusal());
    channels_ = mp3Reader_->Channels();
    sourceRate_ = mp3Reader_->SampleRate();
    sourceFrames_ = mp3Reader_->SourceFrames();
    format_ = kFormatMpeg;
  }
  if (sourceFrames_ == 0) return refuse("no audio frames");
  // A header may claim any rate: 1 Hz would stretch every frame over 44100.
  if (sourceRate_ < kMinSourceRate || sourceRate_ > kMaxSourceRate) {
    return refuse("sample rate " + std::to_string(sourceRate_) + " Hz is not supported");
  }

  if (sourceRate_ != targetRate) {
    converting_ = true;
    // For example, 22050 Hz to 44100 gives upRatio_ 2.0 and downRatio_ 0.5, so 100000 source
    // frames yield 200000; 48000 Hz gives an upRatio_ of 0.91875.
    upRatio_ = static_cast<double>(targetRate) / sourceRate_;
    downRatio_ = static_cast<double>(sourceRate_) / targetRate;
    const double frames = std::floor(sourceFrames_ * upRatio_);
    // A few frames at a high rate can floor to none: 5 frames at 384000 Hz give floor(0.57) = 0.
    if (frames < 1.0) return refuse("no audio frames");
    if (frames > std::numeric_limits<std::uint32_t>::max()) return refuse("too long once converted");
    converter_ = format_ == kFormatPcm ? std::make_unique<SampleRateConverter>(*wavReader_, upRatio_, downRatio_)
                                       : std::make_unique<SampleRateConverter>(*mp3Reader_, upRatio_, downRatio_);
    frameCount_ = static_cast<std::uint32_t>(frames);
    mode_ = Mode::kConverted;
  } else {
    frameCount_ = sourceFrames_;
    mode_ = format_ == kFormatPcm ? Mode::kPcm : Mode::kMpeg;
  }
  // Blocks are rounded up: 10000 frames make two full blocks of 4608 and a short third.
  blockCount_ = frameCount_ / kBlockFrames + (frameCount_ % kBlockFrames != 0 ? 1 : 0);
  // The header itself may have been read from pages truncated away meanwhile.
  if (faultFlag_->load(std::memory_order_relaxed)) return refuse("the file was cut short while it was read");
  valid_ = true;
}

std::uint32_t MediaReader::ReadBlock(std::span<std::int16_t> destination) {
  // A stereo destination needs 9216 samples; once damaged_ is set, every later call returns 0,
  // which ends the song.
  if (!valid_ || damaged_ || destination.size() < std::size_t{channels_} * kBlockFrames) return 0;
  std::uint32_t frames = 0;
  switch (mode_) {
    case Mode::kPcm:
      frames = wavReader_->ReadBlock(destination.data());
      break;
    case Mode::kMpeg:
      frames = mp3Reader_->ReadBlock(destination.data());
      break;
    case Mode::kConverted:
      frames = converter_->ReadBlock(destination.data());
      break;
  }
  // The fault was raised on this thread, inside the copy just made.
  if (faultFlag_->load(std::memory_order_relaxed)) damaged_ = true;
  return frames;
}

std::uint64_t MediaReader::PositionBytes() const {
  if (!valid_) return 0;
  // The WAV cursor points into the file, while MPEG frame offsets count from the stream's start,
  // so mpegStart_ is added to them.
  if (format_ == kFormatPcm) return static_cast<std::uint64_t>(wavReader_->Cursor() - fileStart_);
  return mpegStart_ + mp3Reader_->NextFrameOffset();
}

void MediaReader::Rewind() {
  if (!valid_) return;
  if (format_ == kFormatPcm) {
    wavReader_->Rewind();
  } else {
    mp3Reader_->Reset();
  }
  if (converting_) converter_->Reset(sourceFrames_);
}

void MediaReader::SeekToBlock(std::int32_t n) {
  if (!valid_) return;
  if (n <= 0) {
    Rewind();
    return;
  }
  // For example, with 100 blocks, n = 200 continues at block 96; with fewer than 4 blocks, any
  // positive n lands on block 0.
  const std::int64_t block = std::max<std::int64_t>(0, std::min<std::int64_t>(n, std::int64_t{blockCount_} - 4));
  std::uint64_t frame = static_cast<std::uint64_t>(block) * kBlockFrames;
  // Block positions count target-rate frames, but the format reader seeks in source frames, so
  // block 10 at 22050 Hz becomes frame 23040.
  if (converting_) frame = static_cast<std::uint64_t>(std::floor(static_cast<double>(frame) * downRatio_));
  const std::uint32_t remaining =
      format_ == kFormatPcm ? wavReader_->SeekToFrame(frame) : mp3Reader_->SeekToFrame(frame);
  // The converter restarts with the source frames that the format reader reports as left after the
  // seek.
  if (converting_) converter_->Reset(remaining);
}

}  // namespace calyra
