#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "drivers/api/driver_ops.h"
#include "engine/decode_source.h"
#include "engine/engine_types.h"
#include "mixing/audio_buffer.h"
#include "platform/events.h"
#include "settings/app_settings.h"

namespace calyra {

inline constexpr std::int32_t kRingBlocks = 4;
inline constexpr std::int32_t kNoSlot = -1;
// Crossfades and skip fades go to this attenuation.
inline constexpr std::int32_t kCrossfadeDb = 15;
// Shorter songs hand over without fading.
inline constexpr std::int32_t kMinFadeSongMs = 4001;
// The shortest overlap in ms; the longest, of the overlap and the skip fade,
// is the settings' kMaxOverlapMs.
inline constexpr std::int32_t kMinOverlapMs = 200;

// What happens when a given block of the song starts: the next song is handed
// over and the song may start fading. The empty schedule does nothing.
struct Schedule {
  std::int32_t nextSlot = kNoSlot;    // the song that must start at atBlock
  std::uint32_t nextSequence = 0;     // that song's load sequence
  std::int32_t atBlock = 0;           // block at whose start the schedule fires
  std::int32_t fadeBlocks = 0;        // length of the fade that starts with it
  std::int32_t fadeAttenuation = -1;  // dB to fade to; -1: no fade
};

// Block-timed fades carried out by the service step. -1: nothing; -2: at the
// next block (fadeEnd -2: set when the fade-out starts).
struct FadePlan {
  std::int32_t fadeStart = -1;   // block at which a fade-out starts
  std::int32_t fadeTarget = 0;   // its dB
  std::int32_t fadeLength = 0;   // its length in blocks
  std::int32_t fadeInAt = -1;    // block at which a fade back to 0 dB starts
  std::int32_t fadeInLength = 0;
  std::int32_t fadeEnd = -1;     // block at which the buffer is stopped (pause)
};

// The playing half of a song: its sound buffer, used as a ring of four blocks
// kept four blocks ahead of what the mixer takes, refilled one block each time
// the buffer has played one, and the schedule and fades that run with it.
//
// Lateness is judged by what the buffer has played since the last service,
// not by the time that passed: while the mixer takes no song blocks (a tone,
// music mode, a device that holds) the ring stays fresh however long it waits.
// The feeder also notes, for each block it starts, where the output will be
// when that block is heard, so that the position reported is the one heard.
//
// Not thread-safe: every call is made under the slot's mutex. The buffer's play
// cursor moves on the mixer's thread; the feeder only reads it.
class BufferFeeder {
 public:
  // The feeder owns the source and writes `state` (its slot's entry); the buffer
  // signals `notifyEvent` (the slot's event), which must outlive the feeder.
  BufferFeeder(std::unique_ptr<DecodeSource> source, DriverOps& driver, std::atomic<SlotState>& state,
               AutoResetEvent& notifyEvent);
  // Releases the feeder if the song has not ended by itself.
  ~BufferFeeder();
  BufferFeeder(const BufferFeeder&) = delete;
  BufferFeeder& operator=(const BufferFeeder&) = delete;

  // Creates the sound buffer through the driver; false when it cannot.
  bool CreateBuffer();
  // Fills the whole ring from the source, silence where the source has ended;
  // false when the buffer's storage cannot be had.
  bool Prime();

  // Starts the buffer (from Ready, or to resume from Paused). False when it is
  // already playing (a pause fade still running) or refuses to play.
  bool Start();
  // Continues at `block` (see DecodeSource::RequestSeek) with a freshly primed
  // ring, Ready, or Playing when keepPlaying. Returns the block, or -1 when the
  // ring could not be refilled.
  std::int32_t Seek(std::int32_t block, bool keepPlaying);
  // The slot's event has fired: refill what has been played, catch up when the
  // engine thread was held up, run the schedule and fades, and end the song
  // after its last block (releasing the feeder; the slot is then Free).
  // Returns 0 or a hand-over result (engine_types.h).
  std::uint32_t Service();
  // Stops the buffer; everything else stays as it is.
  void Halt();
  // Fades to 30 dB from the next block over two blocks, then stops the buffer;
  // the first block heard after the next Start fades back in. False (nothing
  // changed) while an earlier pause fade has not begun yet.
  bool StartPauseFade();

  // Replaces the schedule as a whole: `nextSlot` (the song of load sequence
  // nextSequence) starts `overlapMs` (clamped to 200..20000, 0 for none or
  // less) before the end, but at most a quarter of the shorter song before it,
  // rounded down to whole blocks; with two blocks or more and a song of at
  // least kMinFadeSongMs, the song fades to 15 dB from there. Returns the block
  // before the one at which the hand-over fires.
  std::int32_t PrepareCrossfade(std::int32_t nextSlot, std::uint32_t nextSequence, std::int32_t nextDurationMs,
                                std::int32_t overlapMs);
  // The user skips the song: it is cut skipMs (clamped to 0..20000, at least
  // 200 when positive, at least three blocks) after the block being heard and
  // fades to 15 dB over that time when skipMs is positive; a scheduled next song
  // moves to the middle of the fade, without a fade of its own.
  void SkipWithFade(std::int32_t skipMs);
  void ClearSchedule() { schedule_ = Schedule{}; }
  std::int32_t ScheduledNext() const { return schedule_.nextSlot; }
  // The load sequence of the song the last hand-over result named.
  std::uint32_t HandOverSequence() const { return handOverSequence_; }
  // The latest block the listener has reached since the last call (the block
  // whose start the output has played), or -1 when no new one.
  std::int32_t TakeHeardBlock();

  bool Released() const { return source_ == nullptr; }
  // The source; only while not Released().
  const DecodeSource& Source() const { return *source_; }

 private:
  struct ReleaseThroughDriver {
    DriverOps* driver;
    void operator()(ASIOAudioBuffer* buffer) const { driver->ReleaseSoundBuffer(buffer); }
  };

  // Where a block started by the mixer now is heard from.
  struct HeardMark {
    std::int32_t block;
    std::uint64_t fromFrame;  // the driver's heard frames at which it is heard
  };
  static constexpr int kHeardMarks = 16;

  // Reads (or zeroes) the block at writePos and moves writePos on; true when
  // the source has ended.
  bool FillBlock();
  // One block refilled, schedule and fades run for the block now starting;
  // false once the song has been heard to its end.
  bool RefillOne();
  // The ring is stale: restart the buffer from its start and refill it whole.
  bool Resync();
  void ScheduleStep(std::int32_t playing);
  void FadeStep(std::int32_t playing);
  void EndOfSong();
  void Release();
  // The schedule's next song becomes the service result.
  void HandOver();
  // The block that the mixer starts now is noted; with `restart` the notes of
  // blocks the mixer left for another position go.
  void MarkStartingBlock(bool restart);

  std::uint64_t PlayedBytes();
  // Milliseconds of sound the buffer has played since the last service.
  std::uint32_t PlayedMsSinceService();

  std::uint32_t Cursor();
  std::uint32_t Written() const;
  // Bytes the cursor is past the block at writePos (modulo the ring).
  std::uint32_t CursorAheadOfWritten();
  void SetState(SlotState state) { state_.store(state, std::memory_order_release); }
  void SetResult(std::uint32_t result) { result_ = result; }

  std::unique_ptr<DecodeSource> source_;
  DriverOps& driver_;
  std::unique_ptr<ASIOAudioBuffer, ReleaseThroughDriver> buffer_;
  std::atomic<SlotState>& state_;
  AutoResetEvent& notifyEvent_;
  std::uint8_t* ringStart_ = nullptr;
  std::uint8_t* ringEnd_ = nullptr;
  std::uint8_t* writePos_ = nullptr;
  Schedule schedule_;
  FadePlan fade_;
  std::uint32_t lateMs_ = 0;
  std::uint32_t resyncMs_ = 0;
  std::uint32_t ringBytes_ = 0;
  std::uint32_t blockBytes_ = 0;
  // The buffer's played bytes at the previous service (or start).
  std::uint64_t playedAtService_ = 0;
  std::uint32_t result_ = 0;
  std::uint32_t handOverSequence_ = 0;
  std::array<HeardMark, kHeardMarks> marks_{};
  int firstMark_ = 0;
  int markCount_ = 0;
  // The buffer was stopped at the end of a pause fade: the notification armed
  // for the block it stopped in is still pending and must be kept.
  bool stoppedByPause_ = false;
};

}  // namespace calyra
