#include "engine/decode_source.h"

#include <algorithm>
#include <cmath>

#include "media/block.h"

namespace calyra {

DecodeSource::DecodeSource(std::unique_ptr<MappedFile> file) : name_(file->Name()), file_(std::move(file)) {
  reader_ = std::make_unique<MediaReader>(file_->Bytes());
  if (!reader_->IsValid()) {
    Finish();
    return;
  }
  // A scan of the whole file (an MPEG stream's) has touched every page.
  file_->ReleaseAll();
  channels_ = reader_->Channels();
  blockBytes_ = calyra::BlockBytes(channels_);
  // Mapped files stay below 4 GiB, so the block count is far below 2^31.
  blockCount_ = static_cast<std::int32_t>(reader_->BlockCount());
  endBlock_ = blockCount_;
  // Single precision, as the duration has always been derived.
  durationMs_ = static_cast<std::int32_t>(
      std::floor(static_cast<float>(reader_->FrameCount()) * 1000.0f / static_cast<float>(kTargetRate)));
}

void DecodeSource::Finish() {
  // The reader reads out of the mapping, so it goes first.
  reader_.reset();
  file_.reset();
  finished_ = true;
}

std::uint32_t DecodeSource::ReadBlock(std::span<std::uint8_t> destination, bool& ended) {
  ended = false;
  // A seek first: it may lead back from the end.
  if (seekPending_ && !finished_) {
    if (seekTarget_ == 0) {
      reader_->Rewind();
    } else {
      reader_->SeekToBlock(seekTarget_);
    }
    blockCounter_ = seekTarget_;
    seekPending_ = false;
  }
  if (finished_ || blockCounter_ >= endBlock_) {
    ++blockCounter_;
    ended = true;
    return 0;
  }
  // The ring is 16-bit PCM at an even address (the buffer's own storage).
  const std::span<std::int16_t> samples(reinterpret_cast<std::int16_t*>(destination.data()), blockBytes_ / 2);
  const std::uint32_t frames = reader_->ReadBlock(samples);
  file_->ReadingAt(reader_->PositionBytes());
  ++blockCounter_;
  if (frames == 0 || blockCounter_ >= endBlock_) {
    Finish();
    ended = true;
  }
  return frames == 0 ? 0 : blockBytes_;
}

bool DecodeSource::Reopen() {
  auto file = std::make_unique<MappedFile>(name_);
  if (!file->IsOpen()) return false;
  auto reader = std::make_unique<MediaReader>(file->Bytes());
  if (!reader->IsValid() || reader->Channels() != channels_ ||
      static_cast<std::int32_t>(reader->BlockCount()) != blockCount_) {
    return false;
  }
  file->ReleaseAll();
  file_ = std::move(file);
  reader_ = std::move(reader);
  finished_ = false;
  return true;
}

std::int32_t DecodeSource::RequestSeek(std::int32_t block) {
  if (finished_ && !Reopen()) return -1;
  block = std::clamp(block, 0, std::max(blockCount_ - 4, 0));
  seekTarget_ = block;
  seekPending_ = true;
  return block;
}

void DecodeSource::CutAt(std::int32_t block) {
  endBlock_ = std::min(endBlock_, block);
  if (!finished_ && blockCounter_ >= endBlock_) Finish();
}

}  // namespace calyra
