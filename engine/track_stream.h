#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "drivers/api/driver_ops.h"
#include "engine/buffer_feeder.h"
#include "engine/engine_types.h"
#include "platform/events.h"

namespace calyra {

// One song in one track slot: its decode source and buffer feeder (the feeder
// owns the source), and the load sequence by which the engine evicts the
// earliest-loaded song when every slot is taken.
//
// Not thread-safe: the engine calls every member with the slot's mutex held.
// Once Service has ended the song (the slot is Free) only HandOverSequence
// and the destructor may be called; once Load has failed, only the destructor.
class TrackStream {
 public:
  // `state` is the slot's entry, written by the stream; `notifyEvent` is the
  // slot's event, which must outlive the stream.
  TrackStream(DriverOps& driver, std::atomic<SlotState>& state, AutoResetEvent& notifyEvent,
              std::uint32_t loadSequence);
  TrackStream(const TrackStream&) = delete;
  TrackStream& operator=(const TrackStream&) = delete;

  // Maps the file, opens its reader, creates a sound buffer of four blocks and
  // decodes the first four blocks into it. Returns 0 when the song is ready to
  // play; kErrorFileNotOpened when the file cannot be mapped (missing, empty,
  // not a regular file); kErrorUnreadable when the reader rejects it, or the
  // sound buffer cannot be created or filled. A failed load keeps nothing.
  std::int32_t Load(const std::string& path);

  bool Start() { return feeder_->Start(); }
  std::int32_t Seek(std::int32_t block, bool keepPlaying) { return feeder_->Seek(block, keepPlaying); }
  std::uint32_t Service() { return feeder_->Service(); }
  void Halt() { feeder_->Halt(); }
  bool StartPauseFade() { return feeder_->StartPauseFade(); }
  std::int32_t PrepareCrossfade(std::int32_t nextSlot, std::uint32_t nextSequence, std::int32_t nextDurationMs,
                                std::int32_t overlapMs) {
    return feeder_->PrepareCrossfade(nextSlot, nextSequence, nextDurationMs, overlapMs);
  }
  void SkipWithFade(std::int32_t skipMs) { feeder_->SkipWithFade(skipMs); }
  void ClearSchedule() { feeder_->ClearSchedule(); }
  std::int32_t ScheduledNext() const { return feeder_->ScheduledNext(); }
  std::uint32_t HandOverSequence() const { return feeder_->HandOverSequence(); }
  // The latest block the listener has reached since the last call, or -1.
  std::int32_t TakeHeardBlock() { return feeder_->TakeHeardBlock(); }

  // The block the mixer takes once the next block has been refilled:
  // blockCounter - 3. The listener hears it after the output's latency.
  std::int32_t Position() const { return feeder_->Source().BlockCounter() - 3; }
  // Where decoding stops: the song's block count.
  std::int32_t EndBlock() const { return feeder_->Source().EndBlock(); }
  std::int32_t DurationMs() const { return feeder_->Source().DurationMs(); }
  std::uint32_t LoadSequence() const { return loadSequence_; }

 private:
  DriverOps& driver_;
  std::atomic<SlotState>& state_;
  AutoResetEvent& notifyEvent_;
  std::uint32_t loadSequence_;
  std::unique_ptr<BufferFeeder> feeder_;
};

}  // namespace calyra
