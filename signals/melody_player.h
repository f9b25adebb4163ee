#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/clock.h"
#include "platform/events.h"
#include "signals/melody.h"
#include "signals/note_table.h"

namespace calyra {

// Plays one melody at a time, each on a worker thread of its own. The thread
// is a tracked thread that sleeps on the given clock, so an offline render on
// a VirtualClock waits for each of its steps and comes out the same every run.
// When the piece ends (or is stopped) the thread releases the melody record,
// which leaves music mode.
//
// Threads: Start, StopAndWait and the destructor belong to the owner's
// thread; Stop and Playing may be called from any thread. The output, the
// clock and the notes must outlive the player.
class MelodyPlayer {
 public:
  MelodyPlayer(MelodyOutput& output, Clock& clock, const NoteTable& notes)
      : output_(output), clock_(clock), notes_(notes) {}
  // StopAndWait.
  ~MelodyPlayer();
  MelodyPlayer(const MelodyPlayer&) = delete;
  MelodyPlayer& operator=(const MelodyPlayer&) = delete;

  // Starts `piece`. False, and nothing happens, while a melody plays or when
  // no thread can be made.
  bool Start(MelodyPiece piece);
  // The playing melody ends at its next check, up to a phrase later.
  void Stop();
  // Stop, then wait until the melody has ended and left music mode. The wait
  // counts as idle for offline rendering, so the clock goes on meanwhile (a
  // VirtualClock must be advanced for the melody to reach its check).
  void StopAndWait();
  // From Start until the melody has ended and left music mode.
  bool Playing() const { return playing_.load(std::memory_order_acquire); }

 private:
  void Run(MelodyPiece piece);

  MelodyOutput& output_;
  Clock& clock_;
  const NoteTable& notes_;
  // Stop reaches the record through this lock while the melody's thread may
  // be releasing it.
  std::mutex recordMutex_;
  std::unique_ptr<Melody> record_;  // guarded by recordMutex_
  std::atomic<bool> playing_{false};
  AutoResetEvent ended_;  // set by the melody's thread as its last act
  std::thread thread_;
};

}  // namespace calyra
