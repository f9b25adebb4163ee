#include "media/mp3_frame_scanner.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "media/block.h"

namespace calyra {
namespace {

// Header masks, on the word whose low byte is the first header byte.
constexpr std::uint32_t kLayer3SyncMask = 0xE6FF;  // sync and layer
constexpr std::uint32_t kLayer3Sync = 0xE2FF;      // ... Layer III
constexpr std::uint32_t kVersionSyncMask = 0xF6FF;  // sync, version high bit and layer
constexpr std::uint32_t kMpeg12Layer3 = 0xF2FF;     // ... MPEG-1 or MPEG-2, Layer III
constexpr std::uint32_t kMpeg25Layer3 = 0xE2FF;     // ... MPEG-2.5, Layer III

// Bytes a header needs after it before FindFirst considers it.
constexpr std::uint32_t kFindMargin = 23;
// Bytes NextFrame needs at a position to read a header there.
constexpr std::uint32_t kNextMargin = 7;

constexpr std::uint32_t kId3HeaderBytes = 10;

// [ID: 0 MPEG-2, 1 MPEG-1][sample-rate index]; index 3 is invalid.
constexpr std::uint32_t kSampleRates[2][4] = {{22050, 24000, 16000, 0}, {44100, 48000, 32000, 0}};
// Layer III bitrates in kbit/s, [ID][bitrate index]; 0 (free format) and 15 are invalid.
constexpr std::uint32_t kBitrates[2][16] = {
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
};

std::uint32_t Id(std::uint32_t w) { return (w >> 11) & 1; }
std::uint32_t BitrateIndex(std::uint32_t w) { return (w >> 20) & 0xF; }
std::uint32_t RateIndex(std::uint32_t w) { return (w >> 18) & 3; }
std::uint32_t Padding(std::uint32_t w) { return (w >> 17) & 1; }
std::uint32_t Emphasis(std::uint32_t w) { return (w >> 24) & 3; }
std::uint32_t HeaderRate(std::uint32_t w) { return kSampleRates[Id(w)][RateIndex(w)]; }
std::uint32_t HeaderChannels(std::uint32_t w) { return ((w >> 30) & 3) == 3 ? 1 : 2; }

bool FieldsValid(std::uint32_t w) {
  const std::uint32_t bitrate = BitrateIndex(w);
  return bitrate != 0 && bitrate != 15 && RateIndex(w) != 3 && Emphasis(w) != 2;
}

// The unpadded frame length in bytes, computed in single precision as the
// format's own tables were.
std::uint32_t UnpaddedLength(std::uint32_t w) {
  const auto bitrate = static_cast<float>(kBitrates[Id(w)][BitrateIndex(w)]);
  const auto rate = static_cast<float>(HeaderRate(w));
  return static_cast<std::uint32_t>(bitrate * 144.0f * 1000.0f / rate);
}

bool IsMpeg25Layer3(std::uint32_t w) {
  return (w & kVersionSyncMask) == kMpeg25Layer3 && FieldsValid(w);
}

// MPEG-2.5 frames are as long as MPEG-2 frames of twice the rate, unhalved.
std::uint32_t Mpeg25Length(std::uint32_t w) { return UnpaddedLength(w) + Padding(w); }

}  // namespace

Mp3FrameScanner::Mp3FrameScanner(std::span<const std::uint8_t> data)
    : data_(data.data()),
      dataSize_(static_cast<std::uint32_t>(
          std::min<std::size_t>(data.size(), std::numeric_limits<std::uint32_t>::max()))) {}

std::uint32_t Mp3FrameScanner::LoadHeader(const std::uint8_t* bytes) {
  return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
         std::uint32_t{bytes[3]} << 24;
}

std::uint32_t Mp3FrameScanner::FrameLength(std::uint32_t header) {
  if (!FieldsValid(header)) return 0;
  const std::uint32_t unpadded = UnpaddedLength(header);
  return (Id(header) == 1 ? unpadded : unpadded / 2) + Padding(header);
}

bool Mp3FrameScanner::Validate(std::uint32_t w) const {
  // The mask also rules out the reserved version bits 01.
  if ((w & kVersionSyncMask) != kMpeg12Layer3 || !FieldsValid(w)) return false;
  if (reference_ != 0 && (HeaderRate(w) != HeaderRate(reference_) || HeaderChannels(w) != HeaderChannels(reference_))) {
    return false;
  }
  return true;
}

std::uint32_t Mp3FrameScanner::ScanAll(FramePages& offsetPages, FramePages& sizePages) {
  offsetPages_ = &offsetPages;
  sizePages_ = &sizePages;
  std::uint32_t start = 0;
  if (dataSize_ >= kId3HeaderBytes && std::memcmp(data_, "ID3", 3) == 0) {
    // The tag size: four 7-bit groups, most significant first.
    std::uint32_t tagBytes = 0;
    for (int i = 6; i < 10; ++i) tagBytes = tagBytes << 7 | (data_[i] & 0x7Fu);
    start = kId3HeaderBytes + tagBytes;
  }
  std::optional<std::uint32_t> position = FindFirst(start);
  if (!position) return 0;
  while (position) position = NextFrame(*position);
  if (frameCount_ == 0 || channels_ == 0 || tooLong_ || outOfMemory_) return 0;
  // The samples of every frame but the last; NextFrame kept this within 32 bits.
  totalFrames_ = (frameCount_ - 1) * FrameSamples();
  return pagesUsed_;
}

std::optional<std::uint32_t> Mp3FrameScanner::FindFirst(std::uint32_t position) {
  for (; RemainsAfter(position, kFindMargin); ++position) {
    const std::uint32_t w = LoadHeader(data_ + position);
    if ((w & kLayer3SyncMask) != kLayer3Sync) continue;
    if (Validate(w)) {
      reference_ = w;
      sampleRate_ = HeaderRate(w);
      channels_ = HeaderChannels(w);
      referenceLength_ = FrameLength(w);
      const std::uint64_t next = std::uint64_t{position} + referenceLength_;
      if (next >= dataSize_ || !RemainsAfter(static_cast<std::uint32_t>(next), kFindMargin)) continue;
      const std::uint32_t following = LoadHeader(data_ + next);
      if (following == reference_ || Validate(following)) return position;
      reference_ = 0;
      sampleRate_ = 0;
      channels_ = 0;
      referenceLength_ = 0;
    } else if (IsMpeg25Layer3(w)) {
      // Confirmed by a second MPEG-2.5 header where the first one ends, the
      // stream is MPEG-2.5, which the player refuses. An unconfirmed one is
      // noise and leaves no reference behind, so that it cannot keep the real
      // stream after it from being found.
      const std::uint64_t next = std::uint64_t{position} + Mpeg25Length(w);
      if (next < dataSize_ && RemainsAfter(static_cast<std::uint32_t>(next), kFindMargin) &&
          IsMpeg25Layer3(LoadHeader(data_ + next))) {
        return std::nullopt;
      }
    }
  }
  return std::nullopt;
}

std::optional<std::uint32_t> Mp3FrameScanner::NextFrame(std::uint32_t position) {
  std::uint32_t length = 0;
  for (;;) {
    if (!RemainsAfter(position, kNextMargin)) return std::nullopt;
    const std::uint32_t w = LoadHeader(data_ + position);
    if (w == reference_) {
      length = referenceLength_;
    } else if (otherKnown_ && w == other_) {
      length = otherLength_;
    } else if (Validate(w)) {
      length = FrameLength(w);
      if (!otherKnown_) {
        other_ = w;
        otherLength_ = length;
        otherKnown_ = true;
      }
    } else {
      position = Resync(position);
      continue;
    }
    break;
  }

  // With this frame recorded, the song yields the samples of every frame before it.
  if (std::uint64_t{frameCount_} * FrameSamples() > std::numeric_limits<std::uint32_t>::max()) {
    tooLong_ = true;
    return std::nullopt;
  }
  if (frameCount_ % kFramePageEntries == 0 && !AddPage()) {
    outOfMemory_ = true;
    return std::nullopt;
  }
  const std::uint32_t page = frameCount_ / kFramePageEntries;
  const std::uint32_t entry = frameCount_ % kFramePageEntries;
  (*offsetPages_)[page][entry] = position;
  (*sizePages_)[page][entry] = std::min(length, dataSize_ - position);
  ++frameCount_;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{position} + length, dataSize_));
}

bool Mp3FrameScanner::AddPage() {
  auto offsets = std::unique_ptr<std::uint32_t[]>(new (std::nothrow) std::uint32_t[kFramePageEntries]());
  auto sizes = std::unique_ptr<std::uint32_t[]>(new (std::nothrow) std::uint32_t[kFramePageEntries]());
  if (!offsets || !sizes) return false;
  try {
    offsetPages_->push_back(std::move(offsets));
    sizePages_->push_back(std::move(sizes));
  } catch (const std::bad_alloc&) {
    return false;
  }
  ++pagesUsed_;
  return true;
}

std::uint32_t Mp3FrameScanner::Resync(std::uint32_t position) {
  // A trailing ID3v1 tag, an ID3v2 footer or an appended ID3v2 tag ends the audio.
  const std::uint8_t* at = data_ + position;
  if (std::memcmp(at, "TAG", 3) == 0 || std::memcmp(at, "3DI", 3) == 0 || std::memcmp(at, "ID3", 3) == 0) {
    return dataSize_;
  }
  // A frame a byte or two short or long: the next header is just before or after.
  if (frameCount_ > 0) {
    for (const std::uint32_t back : {1u, 2u}) {
      if (position >= back && Validate(LoadHeader(at - back))) {
        AdjustLastLength(-static_cast<std::int32_t>(back));
        return position - back;
      }
    }
  }
  for (const std::uint32_t ahead : {1u, 2u}) {
    if (Validate(LoadHeader(at + ahead))) {
      AdjustLastLength(static_cast<std::int32_t>(ahead));
      return position + ahead;
    }
  }
  // Otherwise the bytes up to the next valid header are left in the last frame.
  for (std::uint32_t p = position + 3; p < dataSize_ - 8; ++p) {
    const std::uint32_t w = LoadHeader(data_ + p);
    if ((w & kVersionSyncMask) == kMpeg12Layer3 && Validate(w)) return p;
  }
  return dataSize_;
}

void Mp3FrameScanner::AdjustLastLength(std::int32_t delta) {
  if (frameCount_ == 0) return;
  const std::uint32_t last = frameCount_ - 1;
  std::uint32_t& length = (*sizePages_)[last / kFramePageEntries][last % kFramePageEntries];
  length = static_cast<std::uint32_t>(static_cast<std::int64_t>(length) + delta);
}

}  // namespace calyra
