#pragma once

#include <cstdint>
#include <string>

namespace calyra {

// The looping secondary sound buffer the DirectX driver writes its blocks into:
// a ring of bytes that the device plays over and over, for as long as it plays,
// whether or not the writer keeps up. Two cursors, byte offsets in the ring,
// tell the writer where the device is:
// - the play cursor is the byte the listener hears now;
// - the write cursor is the first byte that may still be written safely.
// The bytes from the play cursor up to the write cursor are already on their
// way to the device: what is written there is heard only a ring later.

// Results: 0 success, negative failure.
using DsResult = std::int32_t;
inline constexpr DsResult kDsOk = 0;
inline constexpr DsResult kDsErrInvalidParam = -1;  // an offset, size, flag or region the buffer does not have
inline constexpr DsResult kDsErrInvalidCall = -2;   // not in this state (a second Lock; a position set while playing)
inline constexpr DsResult kDsErrBufferLost = -3;    // the device failed (unplugged): the buffer plays no more

// Lock flags.
inline constexpr std::uint32_t kDsLockFromWriteCursor = 1;  // the region starts at the write cursor; offset is ignored
inline constexpr std::uint32_t kDsLockEntireBuffer = 2;     // the region is the whole ring; bytes is ignored

// Status flags.
inline constexpr std::uint32_t kDsStatusPlaying = 1;
inline constexpr std::uint32_t kDsStatusLooping = 4;

// A region of the ring lent to the writer: part1 up to the end of the ring,
// then, when the region wraps, part2 from its start.
struct LockedRegion {
  std::uint8_t* part1 = nullptr;
  std::uint32_t bytes1 = 0;
  std::uint8_t* part2 = nullptr;  // null when the region does not wrap
  std::uint32_t bytes2 = 0;
};

// Every call is safe from any thread. Once the device fails, every call but
// Stop and Unlock returns kDsErrBufferLost.
class SecondaryBuffer {
 public:
  virtual ~SecondaryBuffer() = default;

  // The size of the ring in bytes: whole frames of 16-bit stereo.
  virtual std::uint32_t SizeBytes() const = 0;
  virtual DsResult GetCurrentPosition(std::uint32_t& playCursor, std::uint32_t& writeCursor) = 0;
  // kDsStatusPlaying | kDsStatusLooping while playing, else 0.
  virtual DsResult GetStatus(std::uint32_t& status) = 0;
  // Lends `bytes` of the ring from `offset` (flags: the kDsLock... values), in
  // two parts when the region wraps. The parts hold what the ring holds; what
  // the writer leaves in them reaches the ring at Unlock. One region at a time.
  virtual DsResult Lock(std::uint32_t offset, std::uint32_t bytes, std::uint32_t flags, LockedRegion& region) = 0;
  // Gives back the region Lock lent, with bytes1 and bytes2 cut down to what
  // was written, if less; kDsErrInvalidParam for any other region.
  virtual DsResult Unlock(const LockedRegion& region) = 0;
  // Moves both cursors to `offset`, a whole frame, while stopped.
  virtual DsResult SetCurrentPosition(std::uint32_t offset) = 0;
  // Plays the ring from the play cursor, looping.
  virtual DsResult Play() = 0;
  // Stops at once; what the device held is dropped, and the write cursor
  // comes back to the play cursor, where a later Play resumes.
  virtual DsResult Stop() = 0;

  // Diagnostics: how often the device ran dry, and why it failed (empty while
  // it has not).
  virtual std::uint64_t Underruns() const = 0;
  virtual std::string ErrorText() const = 0;
};

}  // namespace calyra
