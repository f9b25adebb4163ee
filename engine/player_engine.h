#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "drivers/api/driver_ops.h"
#include "engine/engine_types.h"
#include "engine/track_stream.h"
#include "platform/clock.h"
#include "platform/events.h"

namespace calyra {

// The device Init opens the driver on: a device index (a position in the
// driver's device list) with its block size in frames, or -1 for both to take
// the stored settings, as the player does.
struct DeviceChoice {
  int blockFrames = -1;
  int deviceIndex = -1;
};

// The playback engine: eight track slots, each able to hold one song
// (TrackStream), the service thread that keeps every playing song fed, and
// three events through which the window's threads learn that the position
// moved, that the next song must start, or that a song has ended.
//
// Songs are addressed by slot 0..7. Every song operation answers with a small
// integer: a slot, a block number, 0, or a negative kError... code
// (engine_types.h). The engine takes its driver and its clock from outside;
// both must outlive it. The service thread is a tracked thread
// (platform/events.h): offline rendering on a VirtualClock waits for it after
// every block and so gives the same output every run.
//
// Threads: every public member may be called from any thread (the window's
// thread, its next-song and end-of-song threads, tone and melody threads)
// except Init, Shutdown and the destructor, which belong to the owner's thread
// and must not overlap other calls made by the owner itself.
//
// Locks: each slot's mutex guards the slot's stream and every call into it. No
// thread ever holds two slot mutexes: the operations that stop a song's
// prepared successor (StopAndRewind, StopSlot, CancelNext) take the successor
// out of the schedule under the song's own mutex, release it, and only then
// stop the successor under that slot's mutex. Two songs may name each other
// as successor, so the nesting "song, then its successor" could meet its
// mirror image on another thread (or re-enter a held mutex on the same one).
// Below a slot mutex the stream takes the driver's (mixer's) lock and then
// sound-buffer locks; nothing below ever takes a slot mutex. The service thread
// releases the slot mutex before it sets an event.
class PlayerEngine {
 public:
  PlayerEngine(DriverOps& driver, Clock& clock);
  // Without a prior Shutdown: stops and deletes every song and closes the
  // driver, without the shut-down sweep and the wait.
  ~PlayerEngine();
  PlayerEngine(const PlayerEngine&) = delete;
  PlayerEngine& operator=(const PlayerEngine&) = delete;

  // Opens the driver (Configure with `device`, by default the stored settings,
  // then Open for eight sound buffers), plays the start-up sweep when
  // soundEffect is set and starts the service thread. Returns 0, or kErrorInitFailed when no directory is
  // given, the driver does not open, or the engine was initialised or shut down
  // before. A driver without a device (Configure false) is not a failure: the
  // engine runs, and every load fails at the sound buffer. `window` is handed to
  // the driver and may be null.
  std::int32_t Init(void* window, const std::string& directory, bool soundEffect, DeviceChoice device = {});
  // Ends the service thread and joins it, stops and deletes every song, plays
  // the shut-down sweep when soundEffect is set, waits 550 ms on the engine's
  // clock (a VirtualClock must be advanced meanwhile) and closes the driver.
  // Harmless when repeated. Afterwards every operation still answers, without
  // effect: loads give kErrorNoSlot, other song operations find no song.
  void Shutdown();

  // Loads `path` into `slot`, or with slot -1 into the lowest free slot or,
  // when none is free, into the slot of the earliest-loaded song that is on
  // its way out (Ending or NextStarted, with no successor left to start),
  // which is deleted. A song being loaded, ready, playing or paused is never
  // taken, nor waited for. Returns the slot (the song is Ready) or
  // kErrorNotLoaded (slot outside -1..7), kErrorSlotNotFree, kErrorNoPath,
  // kErrorFileNotOpened, kErrorUnreadable, kErrorNoSlot (no slot can be had,
  // or shutting down). A failed load leaves the slot Free.
  std::int32_t Load(std::int32_t slot, const std::string& path);
  // Ready -> Playing: 0. kErrorNotLoaded; kErrorWrongState when not Ready;
  // kErrorRefused when the sound buffer refuses to play (the song is deleted).
  std::int32_t PlaySlot(std::int32_t slot);
  // Playing -> Paused: the song fades out over two blocks and stops. 0, also in
  // other states (nothing done); kErrorNotLoaded; kErrorRefused when a pause
  // fade has been asked for and has not begun yet.
  std::int32_t Pause(std::int32_t slot);
  // Paused -> Playing, fading back in: returns 1. kErrorNotLoaded;
  // kErrorNotPaused; kErrorRefused while the pause fade still plays.
  std::int32_t Resume(std::int32_t slot);
  // Playing or Paused -> Ready at block 0, its prepared successor stopped: 0.
  // Other states: 0, nothing done. kErrorNotLoaded; kErrorRewindFailed (the
  // song is deleted).
  std::int32_t StopAndRewind(std::int32_t slot);
  // Playing or Paused: plays again from block 0: 0. Other states: 0, nothing
  // done. kErrorNotLoaded; kErrorRestartFailed.
  std::int32_t Restart(std::int32_t slot);
  // Continues at `block` (see DecodeSource::RequestSeek): a playing song plays
  // on from there, any other song below Ending becomes Ready there. Returns the
  // block gone to; for a song Ending or later (or a failed seek) its position
  // (GetPosition). kErrorNegativeSeek; kErrorNotLoaded.
  std::int32_t Seek(std::int32_t slot, std::int32_t block);
  // Deletes the song (0), unless it is already Ending (0, nothing done). Its
  // prepared successor is then stopped too (withNext) or started at once.
  // kErrorWrongState when the slot holds no song.
  std::int32_t StopSlot(std::int32_t slot, bool withNext);
  // Stops the song's prepared successor and empties its schedule: 0.
  // kErrorNotLoaded; kErrorEnding.
  std::int32_t CancelNext(std::int32_t slot);
  // Makes the Ready song in `next` the successor of the song in `slot`,
  // replacing its schedule: `next` is to start overlapMs before the song's end
  // (see BufferFeeder::PrepareCrossfade), when the next-song event reports it.
  // Returns the block before the one at which the hand-over fires (the
  // position control's range); kErrorNotLoaded when either slot is outside
  // 0..7 or holds no song, both are the same, or the song is Ending;
  // kErrorWrongState when `next` is not Ready or the song has already handed
  // over (NextStarted).
  std::int32_t PrepareCrossfade(std::int32_t slot, std::int32_t next, std::int32_t overlapMs);
  // Playing -> Ending: the song fades out over skipMs and ends; its successor
  // is handed over halfway through the fade. 0 (also while shutting down);
  // kErrorNotLoaded; kErrorWrongState when the song is not Playing.
  std::int32_t SkipWithFade(std::int32_t slot, std::int32_t skipMs);

  // The SlotState as a number; kErrorNotLoaded for a slot outside 0..7. Never
  // waits. A slot being loaded reads Loading although its stream is not in
  // the slot yet (it is put there once loaded): the slot is taken, and a song
  // is on its way, which the player's end-of-render check relies on. Every
  // other state without a stream is Free.
  std::int32_t GetState(std::int32_t slot) const;
  // 0 when the slot holds a loaded song, else kErrorNotLoaded.
  std::int32_t CheckSlot(std::int32_t slot) const;
  // The song's block count (where decoding stops), or kErrorNotLoaded.
  std::int32_t GetEndBlock(std::int32_t slot) const;
  // The block the mixer takes (blockCounter - 3), or kErrorNotLoaded. It is
  // heard after the output's latency (GetPositionBlock).
  std::int32_t GetPosition(std::int32_t slot) const;

  // Set after a service of a Playing or Ending song once the listener has
  // reached another of its blocks; GetPositionBlock is that block, the one
  // being heard (the driver's output position tells which).
  AutoResetEvent& PositionEvent() { return positionEvent_; }
  // Set when a song hands over; GetHandOverSlot is the slot to start now. A
  // successor deleted meanwhile is not handed over to (the song then ends as
  // one without a successor).
  AutoResetEvent& NextEvent() { return nextEvent_; }
  // Set when a song has ended without handing over; GetEndedSlot is its slot.
  AutoResetEvent& EndEvent() { return endEvent_; }
  std::int32_t GetPositionBlock() const { return positionBlock_.load(std::memory_order_acquire); }
  std::int32_t GetHandOverSlot() const { return handOverSlot_.load(std::memory_order_acquire); }
  std::int32_t GetEndedSlot() const { return endedSlot_.load(std::memory_order_acquire); }

  const std::string& Directory() const { return directory_; }

  // Passed through to the driver. The tone operations take frequencies and
  // times in single precision, so every value is rounded to float on the way.
  std::uint32_t GetSampleRate() { return driver_.GetSampleRate(); }
  std::uint32_t GetLatency() { return driver_.GetLatency(); }
  void SetAttenuationLevel(int level) { driver_.SetAttenuationLevel(level); }
  void EnableMusic(bool enable) { driver_.EnableMusic(enable); }
  void EnableWav(bool enable) { driver_.EnableWav(enable); }
  AutoResetEvent* GetVUMeterEventHandle() { return driver_.GetVUMeterEventHandle(); }
  std::uint32_t GetVUMeterLevels() { return driver_.GetVUMeterLevels(); }
  void GenerateSineWav(int channelSelector, float frequencyHz, float durationS, std::uint32_t attenuationDb);
  void GenerateSweepWav(int channelSelector, float startHz, float endHz, float sweepS, std::uint32_t attenuationDb);
  std::uint32_t GenerateSineWavA(float frequencyHz, float durationS, std::uint32_t attenuationDb);
  std::uint32_t GenerateSineWavB(float frequencyHz, float durationS, std::uint32_t attenuationDb);

 private:
  struct Slot {
    mutable std::mutex mutex;
    std::unique_ptr<TrackStream> stream;
    AutoResetEvent event;  // signalled by the song's sound buffer
  };

  using SlotLock = std::unique_lock<std::mutex>;

  static bool ValidSlot(std::int32_t slot) { return slot >= 0 && slot < kSlotCount; }
  SlotState State(std::int32_t slot) const { return states_[slot].load(std::memory_order_acquire); }
  void SetState(std::int32_t slot, SlotState state) { states_[slot].store(state, std::memory_order_release); }
  // With the slot's mutex held.
  bool HoldsSong(std::int32_t slot) const;
  // On its way out and starting no successor; with the slot's mutex held.
  bool Evictable(std::int32_t slot) const;
  // The slot still holds the song of load `sequence`.
  bool HoldsLoad(std::int32_t slot, std::uint32_t sequence) const;
  void DeleteSong(std::int32_t slot);
  // Ready -> Starting -> Playing; a refusal deletes the song.
  bool StartReady(std::int32_t slot);
  // Locks a slot for a load: the lowest free one, else the earliest-loaded
  // evictable song's, evicted. -1 when there is none, or once stopping.
  std::int32_t ClaimSlot(SlotLock& lock);
  void StartSuccessor(std::int32_t slot);
  void ServiceLoop();
  void ServiceSlot(std::int32_t slot);
  void Stop(bool farewell);

  DriverOps& driver_;
  Clock& clock_;
  std::array<Slot, kSlotCount> slots_;
  SlotStates states_{};
  AutoResetEvent positionEvent_;
  AutoResetEvent nextEvent_;
  AutoResetEvent endEvent_;
  // Ends the service thread's wait.
  AutoResetEvent wake_;
  std::array<AutoResetEvent*, kSlotCount + 1> waitList_{};
  std::atomic<std::uint32_t> loadCount_{0};
  // The load sequence of each slot's latest load, set as it begins.
  std::array<std::atomic<std::uint32_t>, kSlotCount> loadSequences_{};
  std::atomic<std::int32_t> positionBlock_{0};
  std::atomic<std::int32_t> handOverSlot_{0};
  std::atomic<std::int32_t> endedSlot_{0};
  std::string directory_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> threadRunning_{false};
  bool driverOpen_ = false;
  bool soundEffect_ = false;
  std::thread serviceThread_;
};

}  // namespace calyra
