#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace calyra {

// Writes 16-bit stereo 44100 Hz audio to a WAV file of any length: a canonical
// 44-byte RIFF header while the data fits 32-bit sizes, an RF64 file (a "ds64"
// chunk first, holding the 64-bit sizes) once it passes them.
//
// The header's sizes are brought up to date at every checkpoint (every
// kCheckpointBytes of data) and by Finish, not after every write: a file whose
// writer was stopped half-way is still a valid WAV file, holding the data up
// to its last checkpoint at least. Turning into RF64 moves the data up by the
// ds64 chunk's bytes once, in place.
//
// Not thread-safe: one writer thread. Allocates only in its constructor.
class WavFileWriter {
 public:
  // Data bytes between two header updates: about six seconds of audio.
  static constexpr std::uint64_t kCheckpointBytes = 1 << 20;
  // The most data a RIFF header can count: its size field covers 36 header bytes too.
  static constexpr std::uint64_t kMaxRiffDataBytes = 0xFFFFFFFFull - 36;

  // Takes over fd (open for reading and writing, empty: the move to RF64
  // reads the data back); closes it when destroyed.
  // rf64AfterBytes: the data size past which the file becomes RF64.
  explicit WavFileWriter(int fd, std::uint64_t rf64AfterBytes = kMaxRiffDataBytes);
  ~WavFileWriter();
  WavFileWriter(const WavFileWriter&) = delete;
  WavFileWriter& operator=(const WavFileWriter&) = delete;

  // Writes the header of an empty file. False with errno set on failure.
  bool Begin();
  // Appends whole frames. False with errno set on failure; the file then ends
  // after the data of the writes that succeeded.
  bool Append(std::span<const std::uint8_t> bytes);
  // Brings the header up to date. False with errno set on failure.
  bool Finish();

  std::uint64_t DataBytes() const { return dataBytes_; }

 private:
  bool WriteHeader();
  bool BecomeRf64();

  int fd_;
  const std::uint64_t rf64AfterBytes_;
  std::uint64_t dataBytes_ = 0;
  std::uint64_t checkpointAt_ = kCheckpointBytes;
  std::uint64_t headerBytes_;
  std::unique_ptr<std::uint8_t[]> moveBuffer_;
};

}  // namespace calyra
