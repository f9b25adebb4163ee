#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "media/media_reader.h"
#include "platform/mapped_file.h"

namespace calyra {

// The decoding half of a song: the mapped file, its reader and the count of
// blocks handed out. The file is released as soon as decoding has finished,
// while the song's last blocks are still sounding from its sound buffer; a
// seek after that maps it again.
//
// Not thread-safe: used under the slot's mutex only.
class DecodeSource {
 public:
  // Takes over an open file. IsValid() is false when the reader rejects it; the
  // reader and the file are then released at once.
  explicit DecodeSource(std::unique_ptr<MappedFile> file);
  DecodeSource(const DecodeSource&) = delete;
  DecodeSource& operator=(const DecodeSource&) = delete;

  bool IsValid() const { return channels_ != 0; }

  // Hands out the next block into destination, which holds BlockBytes() bytes
  // of 16-bit PCM. Returns the bytes written: BlockBytes(), or 0
  // when the block is to be silence (the caller zeroes it). Every call counts
  // one block, silent ones included. `ended` turns true once the source has
  // finished: at endBlock, or at the first read that delivers nothing (a
  // damaged file), which keeps endBlock so the song plays on in silence to its
  // nominal end.
  std::uint32_t ReadBlock(std::span<std::uint8_t> destination, bool& ended);

  // Asks for the next read to continue at `block`; returns the block it will
  // continue at. Targets in the last four blocks (or past the end) go to
  // blockCount - 4 and negative ones to 0, never below 0: that is where the
  // reader continues, so position and sound agree. A finished source maps its
  // file again first; -1 when that fails (the file is gone or no longer the
  // same song), and the source stays finished.
  std::int32_t RequestSeek(std::int32_t block);
  // Lowers endBlock to `block` (never raises it): decoding stops there. When no
  // block is left to read, the file is released at once.
  void CutAt(std::int32_t block);

  std::uint32_t Channels() const { return channels_; }
  std::uint32_t BlockBytes() const { return blockBytes_; }
  std::int32_t BlockCount() const { return blockCount_; }
  std::int32_t EndBlock() const { return endBlock_; }
  std::int32_t BlockCounter() const { return blockCounter_; }
  std::int32_t DurationMs() const { return durationMs_; }
  bool Finished() const { return finished_; }

 private:
  void Finish();
  bool Reopen();

  std::string name_;
  std::unique_ptr<MappedFile> file_;
  std::unique_ptr<MediaReader> reader_;
  std::int32_t durationMs_ = 0;
  std::uint32_t channels_ = 0;
  std::uint32_t blockBytes_ = 0;
  std::int32_t blockCounter_ = 0;
  std::int32_t seekTarget_ = 0;
  std::int32_t blockCount_ = 0;
  std::int32_t endBlock_ = 0;
  bool finished_ = false;
  bool seekPending_ = false;
};

}  // namespace calyra
