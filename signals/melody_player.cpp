/*
 * Each melody runs on a fresh tracked thread. That thread plays the piece, then releases the
 * record under the lock, clears playing_ and sets ended_. Start joins the previous thread before
 * making the next one, and StopAndWait stops the melody, waits on ended_ and then joins.
 */
#include "signals/melody_player.h"

#include <system_error>

namespace calyra {

MelodyPlayer::~MelodyPlayer() { StopAndWait(); }

bool MelodyPlayer::Start(MelodyPiece piece) {
  if (Playing()) return false;
  // The last melody has ended; its thread has nothing left to do but return.
  if (thread_.joinable()) thread_.join();
  ended_.Reset();
  {
    const std::lock_guard lock(recordMutex_);
    record_ = std::make_unique<Melody>(output_, clock_, notes_);
  }
  // Set before the thread exists so that Playing is true as soon as Start returns. It is undone if
  // no thread can be made.
  playing_.store(true, std::memory_order_release);
  try {
    thread_ = StartTrackedThread([this, piece] { Run(piece); });
  } catch (const std::system_error&) {
    {
      const std::lock_guard lock(recordMutex_);
      record_.reset();
    }
    playing_.store(false, std::memory_order_release);
    return false;
  }
  return true;
}

void MelodyPlayer::Run(MelodyPiece piece) {
  Melody* melody = nullptr;
  {
    const std::lock_guard lock(recordMutex_);
    melody = record_.get();
  }
  // Played outside the lock, so a Stop from another thread never waits a phrase for it.
  melody->Play(piece);
  {
    const std::lock_guard lock(recordMutex_);
    // Releasing the record leaves music mode before playing_ is cleared, so Playing stays true
    // until then.
    record_.reset();
  }
  playing_.store(false, std::memory_order_release);
  ended_.Set();
}

void MelodyPlayer::Stop() {
  const std::lock_guard lock(recordMutex_);
  if (record_) record_->Stop();
}

void MelodyPlayer::StopAndWait() {
  if (!thread_.joinable()) return;
  Stop();
  ended_.Wait();
  thread_.join();
}

}  // namespace calyra
