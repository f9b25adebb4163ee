/*
 * Runs the song slots, each guarded by its own mutex, with an atomic state that can be read
 * without it. Load claims a slot (the one given, or one found by ClaimSlot), marks it Loading,
 * stamps a load sequence, builds a TrackStream and installs it as Ready. The control operations
 * then move the song between states under that slot's mutex. The service thread waits on every
 * slot's event plus wake_, services the signalled stream, and only after releasing the mutex
 * publishes the position, hand-over or end through atomics and events. Stop runs once, guarded by
 * stopping_, and every operation after it has no effect.
 */
#include "engine/player_engine.h"

#include <span>

namespace calyra {
namespace {

// The driver is opened for this many sound buffers: one per slot.
constexpr int kMaxSoundBuffers = kSlotCount;
// After the shut-down sweep, before the driver is closed.
constexpr std::uint32_t kShutdownWaitMs = 550;
// The start-up and shut-down sweeps: both channels, 0.45 s at 24 dB.
constexpr int kSweepChannels = 0;
constexpr double kSweepSeconds = 0.45;
constexpr std::uint32_t kSweepAttenuationDb = 24;

}  // namespace

// Entry i of the wait list is slot i's event and the last entry is wake_, so ServiceLoop can treat
// the woken index as a slot number and anything at kSlotCount or above as a reason to leave.
PlayerEngine::PlayerEngine(DriverOps& driver, Clock& clock) : driver_(driver), clock_(clock) {
  for (int slot = 0; slot < kSlotCount; ++slot) waitList_[slot] = &slots_[slot].event;
  waitList_[kSlotCount] = &wake_;
}

// Without a prior Shutdown this stops without the sweep or the wait; after Shutdown, stopping_ is
// already set and Stop returns at once.
PlayerEngine::~PlayerEngine() { Stop(false); }

std::int32_t PlayerEngine::Init(void* window, const std::string& directory, bool soundEffect, DeviceChoice device) {
  // stopping_ is also set by a failed Init with an empty directory, so such an engine can never be
  // initialised again.
  if (stopping_ || serviceThread_.joinable()) return kErrorInitFailed;
  soundEffect_ = soundEffect;
  directory_ = directory;
  // Setting stopping_ here also makes every later Load answer kErrorNoSlot.
  if (directory_.empty()) {
    stopping_ = true;
    return kErrorInitFailed;
  }
  // When Configure reports no device, driverOpen_ stays false, so Stop neither plays the sweep nor
  // closes the driver. When Open fails, neither stopping_ nor the thread is set, so Init may be
  // called again.
  if (driver_.Configure(device.blockFrames, device.deviceIndex)) {
    if (!driver_.Open(window, kMaxSoundBuffers)) {
      driver_.Close();
      return kErrorInitFailed;
    }
    driverOpen_ = true;
  }
  if (soundEffect_) driver_.GenerateSweepWav(kSweepChannels, 100.0, 10000.0, kSweepSeconds, kSweepAttenuationDb);
  // This is set before the thread starts, so ServiceLoop's first loop check already passes.
  threadRunning_ = true;
  serviceThread_ = StartTrackedThread([this] { ServiceLoop(); });
  return 0;
}

void PlayerEngine::Shutdown() { Stop(true); }

void PlayerEngine::Stop(bool farewell) {
  // exchange lets only the first caller go on; any later caller returns at once, possibly before
  // the first caller has finished.
  if (stopping_.exchange(true)) return;
  threadRunning_ = false;
  wake_.Set();
  // The thread is joined before any song is touched, so no Service call can run against a stream
  // being deleted below.
  if (serviceThread_.joinable()) serviceThread_.join();
  // Load checks stopping under the slot's mutex, so a slot once emptied here
  // stays empty. All songs fall silent before the first is deleted.
  for (int slot = 0; slot < kSlotCount; ++slot) {
    const std::lock_guard lock(slots_[slot].mutex);
    if (slots_[slot].stream) slots_[slot].stream->Halt();
  }
  for (int slot = 0; slot < kSlotCount; ++slot) {
    const std::lock_guard lock(slots_[slot].mutex);
    DeleteSong(slot);
  }
  // False when Configure found no device or Init never opened the driver: there is nothing to
  // close.
  if (!driverOpen_) return;
  if (farewell) {
    if (soundEffect_) driver_.GenerateSweepWav(kSweepChannels, 10000.0, 10.0, kSweepSeconds, kSweepAttenuationDb);
    clock_.SleepMs(kShutdownWaitMs);
  }
  driver_.Close();
  driverOpen_ = false;
}

bool PlayerEngine::HoldsSong(std::int32_t slot) const {
  // The state check relies on the SlotState order putting every state that holds a song above
  // Loading.
  return slots_[slot].stream != nullptr && State(slot) > SlotState::Loading;
}

void PlayerEngine::DeleteSong(std::int32_t slot) {
  // The stream is reset before Free is published, so a ClaimSlot that sees Free without the mutex
  // and then locks finds the slot empty.
  slots_[slot].stream.reset();
  SetState(slot, SlotState::Free);
}

bool PlayerEngine::StartReady(std::int32_t slot) {
  SetState(slot, SlotState::Starting);
  // Starting is visible to lock-free readers while the sound buffer starts. On refusal the song is
  // deleted, leaving the slot Free.
  if (!slots_[slot].stream->Start()) {
    DeleteSong(slot);
    return false;
  }
  SetState(slot, SlotState::Playing);
  return true;
}

bool PlayerEngine::Evictable(std::int32_t slot) const {
  const SlotState state = State(slot);
  const TrackStream* stream = slots_[slot].stream.get();
  return stream != nullptr && (state == SlotState::Ending || state == SlotState::NextStarted) &&
         stream->ScheduledNext() == kNoSlot;
}

std::int32_t PlayerEngine::ClaimSlot(SlotLock& lock) {
  // A slot is taken under its own mutex, one at a time, and only looked at
  // under it when its state (read without the mutex) makes it a candidate: a
  // slot being loaded holds its mutex for the whole load and is never waited
  // for. What was seen may change before the chosen slot is locked again, so
  // the choice is checked once more and made afresh when it no longer holds.
  while (!stopping_) {
    for (int slot = 0; slot < kSlotCount; ++slot) {
      if (State(slot) != SlotState::Free) continue;
      SlotLock candidate(slots_[slot].mutex);
      if (!slots_[slot].stream && State(slot) == SlotState::Free) {
        lock = std::move(candidate);
        return slot;
      }
    }
    // Among the evictable songs, the lowest LoadSequence wins, and strict < keeps the lower slot
    // on a tie. For example, slot 2 at sequence 9 and slot 5 at sequence 4 give victim 5.
    int victim = -1;
    std::uint32_t earliest = 0;
    for (int slot = 0; slot < kSlotCount; ++slot) {
      const SlotState state = State(slot);
      if (state != SlotState::Ending && state != SlotState::NextStarted) continue;
      const std::lock_guard look(slots_[slot].mutex);
      if (!Evictable(slot)) continue;
      const std::uint32_t sequence = slots_[slot].stream->LoadSequence();
      if (victim < 0 || sequence < earliest) {
        victim = slot;
        earliest = sequence;
      }
    }
    // Nothing is free or evictable: Load answers kErrorNoSlot rather than waiting.
    if (victim < 0) return -1;
    SlotLock candidate(slots_[victim].mutex);
    // The victim emptied since the scan: it is taken only if it is still Free; otherwise the outer
    // loop scans again.
    if (!slots_[victim].stream) {
      if (State(victim) != SlotState::Free) continue;
    } else {
      // A different sequence means the slot was emptied and reloaded with another song between the
      // scan and this lock.
      if (!Evictable(victim) || slots_[victim].stream->LoadSequence() != earliest) continue;
      DeleteSong(victim);
    }
    lock = std::move(candidate);
    return victim;
  }
  return -1;
}

std::int32_t PlayerEngine::Load(std::int32_t slot, const std::string& path) {
  // -1 asks for any slot.
  if (slot < -1 || slot >= kSlotCount) return kErrorNotLoaded;
  SlotLock lock;
  if (slot >= 0) {
    lock = SlotLock(slots_[slot].mutex);
    // An explicit busy slot reports kErrorSlotNotFree even for an empty path. With -1 the path is
    // checked first, so an empty path evicts nothing.
    if (slots_[slot].stream || State(slot) != SlotState::Free) return kErrorSlotNotFree;
    if (path.empty()) return kErrorNoPath;
  } else {
    if (path.empty()) return kErrorNoPath;
    slot = ClaimSlot(lock);
    if (slot < 0) return kErrorNoSlot;
  }
  // This is checked with the slot's mutex held, so either the load stops here or Stop's deletion
  // pass, which locks each slot, removes the song afterwards.
  if (stopping_) return kErrorNoSlot;

  SetState(slot, SlotState::Loading);
  // Each load takes a distinct sequence. It is published before the stream exists, with release
  // pairing with the acquire in HoldsLoad.
  const std::uint32_t sequence = loadCount_.fetch_add(1, std::memory_order_relaxed);
  loadSequences_[slot].store(sequence, std::memory_order_release);
  auto stream = std::make_unique<TrackStream>(driver_, states_[slot], slots_[slot].event, sequence);
  // The mutex is held for the whole load, so other operations on this slot block; ClaimSlot skips
  // the slot because its state is Loading, not Free.
  const std::int32_t result = stream->Load(path);
  if (result != 0) {
    // The unbuilt stream is destroyed on return. The stale sequence left in loadSequences_ cannot
    // match in HoldsLoad because the state is Free.
    SetState(slot, SlotState::Free);
    return result;
  }
  slots_[slot].stream = std::move(stream);
  SetState(slot, SlotState::Ready);
  return slot;
}

std::int32_t PlayerEngine::PlaySlot(std::int32_t slot) {
  if (!ValidSlot(slot)) return kErrorNotLoaded;
  const std::lock_guard lock(slots_[slot].mutex);
  if (!HoldsSong(slot)) return kErrorNotLoaded;
  // While shutting down this answers 0, not an error.
  if (stopping_) return 0;
  if (State(slot) != SlotState::Ready) return kErrorWrongState;
  return StartReady(slot) ? 0 : kErrorRefused;
}

std::int32_t PlayerEngine::Pause(std::int32_t slot) {
  if (!ValidSlot(slot)) return kErrorNotLoaded;
  const std::lock_guard lock(slots_[slot].mutex);
  if (!HoldsSong(slot)) return kErrorNotLoaded;
  if (State(slot) == SlotState::Playing && !stopping_) {
    if (!slots_[slot].stream->StartPauseFade()) return kErrorRefused;
    // Paused is set only once the stream accepts the fade; in any other state Pause answers 0 and
    // does nothing.
    SetState(slot, SlotState::Paused);
  }
  return 0;
}

std::int32_t PlayerEngine::Resume(std::int32_t slot) {
  if (!ValidSlot(slot)) return kErrorNotLoaded;
  const std::lock_guard lock(slots_[slot].mutex);
  if (!HoldsSong(slot)) return kErrorNotLoaded;
  if (State(slot) != SlotState::Paused) return kErrorNotPaused;
  if (stopping_) return 0;
  if (!slots_[slot].stream->Start()) return kErrorRefused;
  SetState(slot, SlotState::Playing);
  // Success here is 1, unlike the 0 of the other operations.
  return 1;
}

std::int32_t PlayerEngine::StopAndRewind(std::int32_t slot) {
  if (!ValidSlot(slot)) return kErrorNotLoaded;
  std::int32_t result = 0;
  std::int32_t successor = kNoSlot;
  {
    const std::lock_guard lock(slots_[slot].mutex);
    if (!HoldsSong(slot)) return kErrorNotLoaded;
    const SlotState state = State(slot);
    if (stopping_ || (state != SlotState::Playing && state != SlotState::Paused)) return 0;
    TrackStream& stream = *slots_[slot].stream;
    // The successor is taken out of the schedule under this mutex and stopped only after the mutex
    // is released, so no thread holds two slot mutexes.
    successor = stream.ScheduledNext();
    stream.ClearSchedule();
    if (stream.Seek(0, false) < 0) {
      DeleteSong(slot);
      result = kErrorRewindFailed;
    }
  }
  // StopSlot with withNext also stops that successor's own successor, and so on down the chain.
  if (successor != kNoSlot) StopSlot(successor, true);
  return result;
}

std::int32_t PlayerEngine::Restart(std::int32_t slot) {
  if (!ValidSlot(slot)) return kErrorNotLoaded;
  const std::lock_guard lock(slots_[slot].mutex);
  if (!HoldsSong(slot)) return kErrorNotLoaded;
  const SlotState state = State(slot);
  if (stopping_ || (state != SlotState::Playing && state != SlotState::Paused)) return 0;
  return slots_[slot].stream->Seek(0, true) < 0 ? kErrorRestartFailed : 0;
}

std::int32_t PlayerEngine::Seek(std::int32_t slot, std::int32_t block) {
  if (block < 0) return kErrorNegativeSeek;
  if (!ValidSlot(slot)) return kErrorNotLoaded;
  const std::lock_guard lock(slots_[slot].mutex);
  if (!HoldsSong(slot)) return kErrorNotLoaded;
  TrackStream& stream = *slots_[slot].stream;
  const SlotState state = State(slot);
  // Only songs before Ending are moved. A failed seek (-1), or a song at or past Ending, reports
  // the current position instead.
  if (state < SlotState::Ending) {
    const std::int32_t reached = stream.Seek(block, state == SlotState::Playing);
    if (reached != -1) return reached;
  }
  return stream.Position();
}

std::int32_t PlayerEngine::StopSlot(std::int32_t slot, bool withNext) {
  if (!ValidSlot(slot)) return kErrorWrongState;
  std::int32_t successor = kNoSlot;
  {
    const std::lock_guard lock(slots_[slot].mutex);
    if (!HoldsSong(slot)) return kErrorWrongState;
    // A song already Ending, such as one fading out through SkipWithFade, is left to finish.
    if (stopping_ || State(slot) == SlotState::Ending) return 0;
    SetState(slot, SlotState::Ending);
    successor = slots_[slot].stream->ScheduledNext();
    DeleteSong(slot);
  }
  if (successor == kNoSlot) return 0;
  // Chain A→B→C: StopSlot(A, true) runs CancelNext(B), which stops C, and then deletes B. With
  // withNext false, B is started if it is still Ready.
  if (withNext) {
    CancelNext(successor);
    StopSlot(successor, true);
  } else {
    StartSuccessor(successor);
  }
  return 0;
}

void PlayerEngine::StartSuccessor(std::int32_t slot) {
  if (!ValidSlot(slot)) return;
  const std::lock_guard lock(slots_[slot].mutex);
  // A successor deleted, reloaded or no longer Ready since the schedule named it is skipped
  // without error.
  if (!stopping_ && HoldsSong(slot) && State(slot) == SlotState::Ready) StartReady(slot);
}

std::int32_t PlayerEngine::CancelNext(std::int32_t slot) {
  if (!ValidSlot(slot)) return kErrorNotLoaded;
  std::int32_t successor = kNoSlot;
  {
    const std::lock_guard lock(slots_[slot].mutex);
    if (!HoldsSong(slot)) return kErrorNotLoaded;
    // An Ending song keeps its schedule untouched.
    if (State(slot) == SlotState::Ending) return kErrorEnding;
    successor = slots_[slot].stream->ScheduledNext();
    slots_[slot].stream->ClearSchedule();
  }
  if (successor != kNoSlot) StopSlot(successor, true);
  return 0;
}

std::int32_t PlayerEngine::PrepareCrossfade(std::int32_t slot, std::int32_t next, std::int32_t overlapMs) {
  if (!ValidSlot(slot) || !ValidSlot(next) || slot == next) return kErrorNotLoaded;
  // One slot mutex at a time: the successor is looked at first. Should it
  // change before the hand-over, starting it fails and the window recovers.
  std::int32_t nextDurationMs = 0;
  std::uint32_t nextSequence = 0;
  bool nextReady = false;
  {
    const std::lock_guard lock(slots_[next].mutex);
    if (!HoldsSong(next)) return kErrorNotLoaded;
    nextDurationMs = slots_[next].stream->DurationMs();
    nextSequence = slots_[next].stream->LoadSequence();
    // Readiness is recorded under next's mutex; it is checked only after slot's mutex is taken,
    // once next's mutex has been released.
    nextReady = State(next) == SlotState::Ready;
  }
  const std::lock_guard lock(slots_[slot].mutex);
  if (!HoldsSong(slot) || State(slot) == SlotState::Ending) return kErrorNotLoaded;
  if (!nextReady || State(slot) == SlotState::NextStarted) return kErrorWrongState;
  return slots_[slot].stream->PrepareCrossfade(next, nextSequence, nextDurationMs, overlapMs);
}

std::int32_t PlayerEngine::SkipWithFade(std::int32_t slot, std::int32_t skipMs) {
  if (!ValidSlot(slot)) return kErrorNotLoaded;
  const std::lock_guard lock(slots_[slot].mutex);
  if (!HoldsSong(slot)) return kErrorNotLoaded;
  if (stopping_) return 0;
  if (State(slot) != SlotState::Playing) return kErrorWrongState;
  // Ending is set before the fade is requested, so a later StopSlot finds Ending and returns 0,
  // and Seek no longer moves the song.
  SetState(slot, SlotState::Ending);
  slots_[slot].stream->SkipWithFade(skipMs);
  return 0;
}

std::int32_t PlayerEngine::GetState(std::int32_t slot) const {
  if (!ValidSlot(slot)) return kErrorNotLoaded;
  return static_cast<std::int32_t>(State(slot));
}

std::int32_t PlayerEngine::CheckSlot(std::int32_t slot) const {
  if (!ValidSlot(slot)) return kErrorNotLoaded;
  const std::lock_guard lock(slots_[slot].mutex);
  return HoldsSong(slot) ? 0 : kErrorNotLoaded;
}

std::int32_t PlayerEngine::GetEndBlock(std::int32_t slot) const {
  if (!ValidSlot(slot)) return kErrorNotLoaded;
  const std::lock_guard lock(slots_[slot].mutex);
  return HoldsSong(slot) ? slots_[slot].stream->EndBlock() : kErrorNotLoaded;
}

std::int32_t PlayerEngine::GetPosition(std::int32_t slot) const {
  if (!ValidSlot(slot)) return kErrorNotLoaded;
  const std::lock_guard lock(slots_[slot].mutex);
  return HoldsSong(slot) ? slots_[slot].stream->Position() : kErrorNotLoaded;
}

void PlayerEngine::ServiceLoop() {
  while (!stopping_ && threadRunning_) {
    const int woken = WaitForAny(std::span<AutoResetEvent* const>(waitList_));
    // A wake_ signal (index kSlotCount) or a failed wait ends the thread, and a slot signal
    // arriving after Stop began is not serviced.
    if (woken < 0 || woken >= kSlotCount || stopping_) return;
    ServiceSlot(woken);
  }
}

bool PlayerEngine::HoldsLoad(std::int32_t slot, std::uint32_t sequence) const {
  // Read without any mutex: the atomics let ServiceSlot check the successor after it has released
  // the song's own mutex.
  return ValidSlot(slot) && State(slot) != SlotState::Free &&
         loadSequences_[slot].load(std::memory_order_acquire) == sequence;
}

void PlayerEngine::ServiceSlot(std::int32_t slot) {
  std::int32_t heard = -1;
  std::uint32_t result = 0;
  std::uint32_t successor = 0;
  SlotState after = SlotState::Free;
  {
    const std::lock_guard lock(slots_[slot].mutex);
    std::unique_ptr<TrackStream>& stream = slots_[slot].stream;
    if (stopping_ || !stream) return;
    // The stream updates states_[slot] itself, because it was built with it, so the state is read
    // only after Service returns.
    result = stream->Service();
    after = State(slot);
    successor = stream->HandOverSequence();
    // Deleted here rather than after the mutex is released: the slot may be
    // loaded again the moment it is.
    if (after == SlotState::Free) {
      stream.reset();
    } else {
      heard = stream->TakeHeardBlock();
    }
  }
  if ((after == SlotState::Playing || after == SlotState::Ending) && heard >= 0) {
    // heard is -1 when no new block was reached, and then nothing is published.
    positionBlock_.store(heard, std::memory_order_release);
    positionEvent_.Set();
  }
  // A successor deleted since the schedule named it (and its slot perhaps
  // loaded with another song) is not started: the song ends without handing over.
  if (IsHandOver(result) && HoldsLoad(HandOverSlot(result), successor)) {
    handOverSlot_.store(HandOverSlot(result), std::memory_order_release);
    nextEvent_.Set();
  } else if (after == SlotState::Free) {
    endedSlot_.store(slot, std::memory_order_release);
    endEvent_.Set();
  }
}

void PlayerEngine::GenerateSineWav(int channelSelector, float frequencyHz, float durationS,
                                   std::uint32_t attenuationDb) {
  // Forwards unchanged, with no check that Init opened the driver.
  driver_.GenerateSineWav(channelSelector, frequencyHz, durationS, attenuationDb);
}

void PlayerEngine::GenerateSweepWav(int channelSelector, float startHz, float endHz, float sweepS,
                                    std::uint32_t attenuationDb) {
  driver_.GenerateSweepWav(channelSelector, startHz, endHz, sweepS, attenuationDb);
}

std::uint32_t PlayerEngine::GenerateSineWavA(float frequencyHz, float durationS, std::uint32_t attenuationDb) {
  return driver_.GenerateSineWavA(frequencyHz, durationS, attenuationDb);
}

std::uint32_t PlayerEngine::GenerateSineWavB(float frequencyHz, float durationS, std::uint32_t attenuationDb) {
  return driver_.GenerateSineWavB(frequencyHz, durationS, attenuationDb);
}

}  // namespace calyra
