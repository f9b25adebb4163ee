/*
 * Streams decoded blocks from a DecodeSource into a ring-shaped sound buffer made through the
 * driver and keeps it playing. Prime keeps the region a whole-buffer Lock returns as the ring and
 * fills every block. Service then runs on each wake of the notify event: it refills the block just
 * played, catches up or resyncs when it woke late, and arms a one-shot notification for the rest
 * of the block being heard. Each refill takes the block now sounding as the source's block counter
 * minus kRingBlocks and uses it to run the crossfade schedule and the pause or skip fade. Marks
 * pair that block with the driver's mixed-frame position, so TakeHeardBlock can tell which block
 * the device has played.
 */
#include "engine/buffer_feeder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>

#include "media/block.h"

namespace calyra {
namespace {

// Bytes per second of 16-bit stereo at the target rate, as lateMs counts them.
constexpr double kStereoBytesPerSecond = 176400.0;
// The pause fade: to 30 dB over two blocks, then the buffer stops.
constexpr std::int32_t kPauseFadeDb = 30;
constexpr std::int32_t kPauseFadeBlocks = 2;

// Whole milliseconds, rounded down, for a fade of `blocks` blocks; the pause fade uses FadeMs(2).
std::uint32_t FadeMs(std::int32_t blocks) {
  return static_cast<std::uint32_t>(std::floor(blocks * kMsPerBlock));
}

}  // namespace

BufferFeeder::BufferFeeder(std::unique_ptr<DecodeSource> source, DriverOps& driver, std::atomic<SlotState>& state,
                           AutoResetEvent& notifyEvent)
    : source_(std::move(source)),
      driver_(driver),
      buffer_(nullptr, ReleaseThroughDriver{&driver}),
      state_(state),
      notifyEvent_(notifyEvent),
      resyncMs_(static_cast<std::uint32_t>(std::floor(kRingBlocks * kMsPerBlock))),
      ringBytes_(kRingBlocks * source_->BlockBytes()),
      blockBytes_(source_->BlockBytes()) {}

BufferFeeder::~BufferFeeder() {
  if (!Released()) Release();
}

bool BufferFeeder::CreateBuffer() {
  const BufferDescription description{ringBytes_, kTargetRate, source_->Channels()};
  buffer_.reset(driver_.CreateSoundBuffer(&description));
  if (!buffer_) return false;
  const double primaryBytes = buffer_->GetPrimaryBufSizeBytes();
  // Elapsed time past which Service treats its wake as late: the primary buffer's bytes converted
  // with kStereoBytesPerSecond and the channel count, plus one block. For example, 176400 primary
  // bytes with one channel give 1000 ms plus kMsPerBlock.
  lateMs_ = static_cast<std::uint32_t>(
      std::floor(primaryBytes / kStereoBytesPerSecond / source_->Channels() * 1000.0 + kMsPerBlock));
  return true;
}

bool BufferFeeder::Prime() {
  void* region = nullptr;
  std::uint32_t length = 0;
  // The ring is written through the returned pointer from here on, so the locked region must cover
  // all kRingBlocks blocks.
  if (!buffer_->Lock(0, 0, &region, &length, nullptr, nullptr, kLockEntireBuffer) || length < ringBytes_) {
    return false;
  }
  ringStart_ = static_cast<std::uint8_t*>(region);
  ringEnd_ = ringStart_ + ringBytes_;
  writePos_ = ringStart_;
  // Silent blocks count like decoded ones, so that blockCounter - 4 is the
  // block that starts sounding whatever the song's length.
  for (std::int32_t block = 0; block < kRingBlocks; ++block) FillBlock();
  return true;
}

bool BufferFeeder::FillBlock() {
  bool ended = false;
  const std::uint32_t bytes = source_->ReadBlock(std::span(writePos_, blockBytes_), ended);
  // A read that yields nothing leaves silence rather than the audio this block held on the
  // previous lap.
  if (bytes == 0) std::memset(writePos_, 0, blockBytes_);
  writePos_ += blockBytes_;
  if (writePos_ >= ringEnd_) writePos_ = ringStart_;
  return ended;
}

bool BufferFeeder::RefillOne() {
  const bool ended = FillBlock();
  // The ring holds kRingBlocks blocks ahead of the cursor, so the block starting to sound trails
  // the counter by kRingBlocks.
  const std::int32_t playing = source_->BlockCounter() - kRingBlocks;
  ScheduleStep(playing);
  if (ended && state_.load(std::memory_order_acquire) == SlotState::Playing) SetState(SlotState::Ending);
  // For EndBlock 100, playing 99 still refills; playing 100 returns false, and Service then calls
  // EndOfSong.
  if (playing > source_->EndBlock() - 1) return false;
  FadeStep(playing);
  return true;
}

// Rewinds to the ring's start and fills the first block before Play, then fills the rest while it
// plays. Returns false when the song ends meanwhile.
bool BufferFeeder::Resync() {
  buffer_->Stop();
  buffer_->SetAudioPosition(0);
  writePos_ = ringStart_;
  if (!RefillOne()) return false;
  buffer_->SetNotify(&notifyEvent_, blockBytes_, kNotifyOnce);
  buffer_->Play(true);
  bool more = true;
  for (std::int32_t block = 1; block < kRingBlocks && more; ++block) more = RefillOne();
  return more;
}

// Acts only once, on the block PrepareCrossfade or SkipWithFade chose. The fade it programs
// replaces any pending pause or skip fade.
void BufferFeeder::ScheduleStep(std::int32_t playing) {
  // A song being paused keeps its pause: it hands over at its end instead.
  if (playing != schedule_.atBlock || state_.load(std::memory_order_acquire) == SlotState::Paused) return;
  if (schedule_.fadeAttenuation != -1) {
    buffer_->ProgramFade(static_cast<std::uint32_t>(schedule_.fadeAttenuation), FadeMs(schedule_.fadeBlocks));
    fade_ = FadePlan{};
  }
  if (schedule_.nextSlot != kNoSlot) {
    HandOver();
    SetState(SlotState::NextStarted);
  }
}

void BufferFeeder::HandOver() {
  SetResult(HandOverResult(schedule_.nextSlot));
  handOverSequence_ = schedule_.nextSequence;
  schedule_.nextSlot = kNoSlot;
}

void BufferFeeder::FadeStep(std::int32_t playing) {
  // A value of -2 means at the next refill and -1 means none. For a pause starting while block 50
  // plays: fade to 30 dB over 2 blocks, fadeEnd 52; at 52 the buffer stops; after Start, block 53
  // fades back in.
  if (fade_.fadeStart == -2 || playing == fade_.fadeStart) {
    fade_.fadeStart = -1;
    if (fade_.fadeEnd == -2) {
      fade_.fadeInLength = fade_.fadeLength;
      fade_.fadeEnd = playing + fade_.fadeLength;
    }
    buffer_->ProgramFade(static_cast<std::uint32_t>(fade_.fadeTarget), FadeMs(fade_.fadeLength));
  } else if (fade_.fadeInAt == -2 || playing == fade_.fadeInAt) {
    fade_.fadeInAt = -1;
    buffer_->ProgramFade(0, FadeMs(fade_.fadeInLength));
  } else if (playing == fade_.fadeEnd) {
    fade_.fadeEnd = -1;
    buffer_->Stop();
    stoppedByPause_ = true;
    fade_.fadeInAt = playing + 1;
  }
}

bool BufferFeeder::StartPauseFade() {
  // A pause fade that has not begun yet is already pending.
  if (fade_.fadeEnd == -2) return false;
  fade_.fadeTarget = kPauseFadeDb;
  fade_.fadeLength = kPauseFadeBlocks;
  fade_.fadeStart = -2;
  fade_.fadeEnd = -2;
  fade_.fadeInAt = -1;
  return true;
}

std::int32_t BufferFeeder::PrepareCrossfade(std::int32_t nextSlot, std::uint32_t nextSequence,
                                            std::int32_t nextDurationMs, std::int32_t overlapMs) {
  // A non-positive overlap means no early start; any other overlap is clamped.
  const std::int32_t overlap = overlapMs <= 0 ? 0 : std::clamp(overlapMs, kMinOverlapMs, kMaxOverlapMs);
  const std::int32_t durationMs = source_->DurationMs();
  // The overlap is at most a quarter of the shorter song. For songs of 8000 and 20000 ms and an
  // overlap of 5000 ms after clamping, early is 2000 ms.
  const std::int32_t early = std::min(std::min(durationMs, nextDurationMs) / 4, overlap);
  const auto blocks = early <= 0 ? 0 : static_cast<std::int32_t>(std::floor(early / kMsPerBlock));
  Schedule schedule{.nextSlot = nextSlot, .nextSequence = nextSequence, .atBlock = source_->EndBlock() - 1};
  if (blocks > 0) {
    schedule.atBlock = source_->EndBlock() - blocks;
    if (blocks >= 2 && durationMs >= kMinFadeSongMs) {
      schedule.fadeBlocks = blocks;
      schedule.fadeAttenuation = kCrossfadeDb;
    }
  }
  schedule_ = schedule;
  // The caller learns the last block before the hand-over.
  return schedule.atBlock - 1;
}

void BufferFeeder::SkipWithFade(std::int32_t skipMs) {
  std::int32_t fadeMs = std::clamp(skipMs, 0, kMaxOverlapMs);
  if (skipMs > 0) fadeMs = std::max(fadeMs, kMinOverlapMs);
  // At least three blocks, so the cut and the hand-over below stay at or after the current counter
  // minus three.
  const std::int32_t blocks = std::max(3, static_cast<std::int32_t>(fadeMs / kMsPerBlock));
  // blockCounter runs four blocks ahead of the block being heard: the song is
  // heard for blocks + 1 more blocks, this one included.
  const std::int32_t counter = source_->BlockCounter();
  // For counter 40 and 3 blocks, the song is cut at block 40 and the next slot is handed over at
  // block 38, about halfway through the fade.
  source_->CutAt(counter + blocks - 3);
  if (schedule_.nextSlot != kNoSlot) {
    schedule_ = Schedule{
        .nextSlot = schedule_.nextSlot, .nextSequence = schedule_.nextSequence, .atBlock = counter + blocks / 2 - 3};
  }
  if (fadeMs > 0) {
    fade_.fadeStart = -2;
    fade_.fadeTarget = kCrossfadeDb;
    fade_.fadeLength = blocks;
  }
}

// Refuses a buffer already playing. A buffer stopped by a pause fade keeps its armed notification,
// so only a fresh start arms one.
bool BufferFeeder::Start() {
  if (buffer_->IsPlaying() || !buffer_->Play(true)) return false;
  // Service measures its elapsed time from here, so the time stopped is not counted as late.
  playedAtService_ = PlayedBytes();
  if (!stoppedByPause_) buffer_->SetNotify(&notifyEvent_, blockBytes_, kNotifyOnce);
  stoppedByPause_ = false;
  MarkStartingBlock(true);
  return true;
}

// Returns the block the source actually seeks to, or -1 when the seek or the refill fails.
// Stopping and cancelling first keeps the notify event quiet while the ring is refilled.
std::int32_t BufferFeeder::Seek(std::int32_t block, bool keepPlaying) {
  buffer_->Stop();
  buffer_->CancelNotify();
  buffer_->SetAudioPosition(0);
  const std::int32_t target = source_->RequestSeek(block);
  if (target < 0 || !Prime()) return -1;
  markCount_ = 0;
  SetState(SlotState::Ready);
  // Block-timed fades refer to the old position; a song that goes on from
  // the new one starts at full level.
  buffer_->SetAttenuation(0);
  fade_ = FadePlan{};
  stoppedByPause_ = false;
  if (!keepPlaying) return target;
  if (!buffer_->Play(true)) return -1;
  playedAtService_ = PlayedBytes();
  buffer_->SetNotify(&notifyEvent_, blockBytes_, kNotifyOnce);
  SetState(SlotState::Playing);
  MarkStartingBlock(true);
  return target;
}

void BufferFeeder::Halt() { buffer_->Stop(); }

std::uint32_t BufferFeeder::Cursor() {
  std::uint32_t cursor = 0;
  buffer_->GetAudioPosition(&cursor);
  return cursor;
}

std::uint64_t BufferFeeder::PlayedBytes() {
  std::uint64_t bytes = 0;
  buffer_->GetPlayedBytes(&bytes);
  return bytes;
}

std::uint32_t BufferFeeder::PlayedMsSinceService() {
  const std::uint64_t bytes = PlayedBytes() - playedAtService_;
  const double bytesPerMs = kTargetRate * 2.0 * source_->Channels() / 1000.0;
  // Bytes per millisecond assume 16-bit samples; the result is capped to fit in 32 bits.
  return static_cast<std::uint32_t>(std::min(static_cast<double>(bytes) / bytesPerMs, 4.0e9));
}

// The block now starting to sound is heard once the device's heard position reaches the frames
// mixed so far. A restart drops marks from before a seek, start or resync.
void BufferFeeder::MarkStartingBlock(bool restart) {
  if (restart) markCount_ = 0;
  std::uint64_t mixedFrames = 0;
  std::uint64_t heardFrames = 0;
  driver_.GetOutputPosition(mixedFrames, heardFrames);
  // A device that holds more song blocks than there are marks loses the oldest.
  if (markCount_ == kHeardMarks) {
    firstMark_ = (firstMark_ + 1) % kHeardMarks;
    --markCount_;
  }
  marks_[(firstMark_ + markCount_) % kHeardMarks] = {source_->BlockCounter() - kRingBlocks, mixedFrames};
  ++markCount_;
}

// Pops every mark the heard position has reached and returns the newest; -1 when none was reached.
std::int32_t BufferFeeder::TakeHeardBlock() {
  std::uint64_t mixedFrames = 0;
  std::uint64_t heardFrames = 0;
  driver_.GetOutputPosition(mixedFrames, heardFrames);
  std::int32_t heard = -1;
  while (markCount_ > 0 && marks_[firstMark_].fromFrame <= heardFrames) {
    heard = marks_[firstMark_].block;
    firstMark_ = (firstMark_ + 1) % kHeardMarks;
    --markCount_;
  }
  return heard;
}

std::uint32_t BufferFeeder::Written() const { return static_cast<std::uint32_t>(writePos_ - ringStart_); }

std::uint32_t BufferFeeder::CursorAheadOfWritten() {
  // How far the cursor is past the write position, modulo the ring. For a ring of 4000 bytes,
  // cursor 500 and 3000 written: (500 + 4000 - 3000) % 4000 = 1500.
  return (Cursor() + ringBytes_ - Written()) % ringBytes_;
}

// Returns the hand-over result a refill set, or 0 when nothing was handed over or the buffer is
// not playing.
std::uint32_t BufferFeeder::Service() {
  constexpr auto kRing = static_cast<std::uint32_t>(kRingBlocks);
  if (!buffer_->IsPlaying()) return 0;
  const std::uint32_t elapsed = PlayedMsSinceService();
  // A wake-up left over from a song deleted from this slot: nothing of this
  // song's block at writePos has been played yet.
  if (elapsed < lateMs_ && CursorAheadOfWritten() < blockBytes_) return 0;
  playedAtService_ = PlayedBytes();
  result_ = 0;

  bool more = true;
  std::uint32_t count = 1;
  bool caughtUp = false;
  if (elapsed >= lateMs_) {
    if (elapsed >= resyncMs_) {
      more = Resync();
      count = kRing;
      caughtUp = true;
    } else {
      // On time, the cursor sits one block past the write position. For 1000-byte blocks, 1000
      // written and the cursor at 3500: expected 2000, behind 1500, so two blocks are refilled.
      const std::uint32_t expected = (Written() + blockBytes_) % ringBytes_;
      const std::uint32_t cursor = Cursor();
      if (cursor != expected) {
        const std::uint32_t behind = (cursor + ringBytes_ - expected) % ringBytes_;
        const std::uint32_t blocks = behind / blockBytes_ + 1;
        if (blocks == kRing) {
          more = Resync();
          count = kRing;
          caughtUp = true;
        } else if (blocks > 1) {
          for (std::uint32_t block = 0; block < blocks && more; ++block) more = RefillOne();
          count = blocks;
          caughtUp = true;
        }
      }
    }
  }
  if (!caughtUp) more = RefillOne();

  if (more) {
    // After a resync, the marks start over from the refilled ring.
    if (count >= kRing) {
      // The blocks written after Play reach the block thread through the
      // buffer's lock, which reading the cursor takes.
      Cursor();
      MarkStartingBlock(true);
      return result_;
    }
    for (;;) {
      const std::uint32_t ahead = CursorAheadOfWritten();
      if (ahead < blockBytes_) {
        buffer_->SetNotify(&notifyEvent_, blockBytes_ - ahead, kNotifyOnce);
        MarkStartingBlock(false);
        return result_;
      }
      // The cursor has already left the block being heard: catch up.
      if (!RefillOne()) break;
    }
  }
  // The song's last block is sounding or a write failed: hand over any pending slot and free the
  // buffer.
  EndOfSong();
  return result_;
}

void BufferFeeder::EndOfSong() {
  buffer_->Stop();
  if (schedule_.nextSlot != kNoSlot) HandOver();
  Release();
}

// Cancelling first keeps the shared notify event from firing for a freed buffer; the slot then
// becomes Free.
void BufferFeeder::Release() {
  if (buffer_) {
    buffer_->CancelNotify();
    buffer_->Stop();
  }
  source_.reset();
  buffer_.reset();
  SetState(SlotState::Free);
}

}  // namespace calyra
