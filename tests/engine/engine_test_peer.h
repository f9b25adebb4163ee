#pragma once

// Reaches into a PlayerEngine for what the tests need before the crossfade
// operations exist: a song's schedule, set under the slot's mutex.

#include <mutex>

#include "engine/player_engine.h"

namespace calyra {

class PlayerEngineTestPeer {
 public:
  // Schedules `next` to start when `atBlock` of the song in `slot` begins.
  // False when the slot holds no song.
  static bool ScheduleNext(PlayerEngine& engine, int slot, int next, int atBlock) {
    const std::lock_guard lock(engine.slots_[slot].mutex);
    if (!engine.slots_[slot].stream) return false;
    engine.slots_[slot].stream->ReplaceSchedule({.nextSlot = next, .atBlock = atBlock});
    return true;
  }
};

}  // namespace calyra
