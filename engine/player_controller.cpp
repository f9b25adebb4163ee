/*
 * Connects the window's actions and the engine's three events to one current song and at most one
 * prepared successor, tracked in current_, preparedSlot_ and slotSong_ (the list index loaded into
 * each slot). Actions and worker procedures take lock_ and run one at a time; view callbacks are
 * serialised separately by viewMutex_. Starting a song follows one path: LoadItem finds a playable
 * item and slot, PlaySlot starts it, and StartedPlaying recovers from a failed start, selects the
 * item and calls LoadSuccessor to schedule the crossfade. OnNextSong later promotes the prepared
 * slot, and OnEndOfSong clears the current song when it ends with nothing after it.
 */
#include "engine/player_controller.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <utility>

namespace calyra {
namespace {

// Names of four characters or fewer cannot be songs ("a.wav" is the shortest).
constexpr std::size_t kMinSongNameChars = 5;
// The old engine's driver needs this long to let go of the device.
constexpr std::uint32_t kResumeDelayMs = 550;
// The position control's range while no song is loaded.
constexpr int kIdlePositionRange = 100;

// Guards indexing of slotSong_, whose slots run from 0 to kSlotCount - 1.
bool ValidSlot(int slot) { return slot >= 0 && slot < kSlotCount; }

}  // namespace

// Settings are copied into atomics so that SetSettings may change them while the worker threads
// read them.
PlayerController::PlayerController(PlayerEngine& engine, PlayList& list, Clock& clock,
                                   const PlayerSettings& settings, PlayerView view)
    : engine_(engine),
      list_(list),
      clock_(clock),
      view_(std::move(view)),
      overlapMs_(settings.overlapMs),
      skipDelayMs_(settings.skipDelayMs),
      stopEndTrack_(settings.stopEndTrack) {}

// A Shutdown already made returns early at its shutDown_ check, so the destructor's call is then
// harmless.
PlayerController::~PlayerController() { Shutdown(); }

bool PlayerController::Start() {
  // A second Start, or a Start after Shutdown, is refused. Each thread waits on its own engine
  // event and its own quit event.
  if (started_ || shutDown_) return false;
  started_ = true;
  try {
    positionThread_ = StartTrackedThread(
        [this] { WorkerLoop(engine_.PositionEvent(), quitPosition_, &PlayerController::OnPosition); });
    nextThread_ = StartTrackedThread(
        [this] { WorkerLoop(engine_.NextEvent(), quitNext_, &PlayerController::OnNextSong); });
    endThread_ = StartTrackedThread(
        [this] { WorkerLoop(engine_.EndEvent(), quitEnd_, &PlayerController::OnEndOfSong); });
  } catch (const std::system_error&) {
    // Threads already created are joined by Shutdown; joinable skips those that were not. Because
    // shutDown_ is then set, Start cannot be tried again.
    Shutdown();
    return false;
  }
  return true;
}

bool PlayerController::Shutdown() {
  if (shutDown_) return false;
  shutDown_ = true;
  // Set before lock_ is taken, so a worker procedure already waiting for the lock returns at its
  // exiting_ check instead of acting on stopped songs.
  exiting_ = true;
  bool wasPlaying = false;
  {
    const std::lock_guard lock(lock_);
    wasPlaying = StopAll();
    // Also after a song that was only fading out: nothing plays from now on.
    ShowPlay();
  }
  // Set only after lock_ is released: a worker blocked on lock_ inside its handler can finish and
  // then see its quit event. Joining while holding lock_ could wait forever on such a worker.
  quitPosition_.Set();
  quitNext_.Set();
  quitEnd_.Set();
  for (std::thread* worker : {&positionThread_, &nextThread_, &endThread_}) {
    if (worker->joinable()) worker->join();
  }
  // No worker runs any more, so the slot map and the position control are reset without the lock.
  for (auto& song : slotSong_) song = 0;
  trackPosition_ = false;
  SetPositionRange(kIdlePositionRange);
  SetPosition(0);
  return wasPlaying;
}

void PlayerController::SetSettings(const PlayerSettings& settings) {
  overlapMs_ = settings.overlapMs;
  skipDelayMs_ = settings.skipDelayMs;
  stopEndTrack_ = settings.stopEndTrack;
}

PlayerSettings PlayerController::Settings() const {
  return {.overlapMs = overlapMs_, .skipDelayMs = skipDelayMs_, .stopEndTrack = stopEndTrack_};
}

// slotSong_ entries are atomic, so this query may run on any thread without lock_.
int PlayerController::SlotSong(int slot) const { return ValidSlot(slot) ? slotSong_[slot].load() : 0; }

int PlayerController::StateOf(int slot) const { return engine_.GetState(slot); }

// --- the steps of the protocol -------------------------------------------

int PlayerController::LoadItem(int index) {
  // The search continues through failed items. For example, if items 3 and 4 cannot be played and
  // item 5 loads, the result is its slot and slotSong_[slot] becomes 5. A name that is too short
  // ends the search instead of being skipped.
  for (;; ++index) {
    const std::optional<PlayListItem> item = list_.Item(index);
    if (!item || item->name.size() < kMinSongNameChars) return -1;
    const std::optional<std::string> directory = list_.Directory(item->directory);
    if (!directory) return -1;
    const std::int32_t slot = engine_.Load(-1, *directory + "/" + item->name);
    if (slot >= 0) {
      slotSong_[slot] = index;
      return slot;
    }
    // Not the file's fault: the items after it would find no slot either.
    if (slot == kErrorNoSlot) return -1;
    // A file that cannot be played gives way to the next item.
    if (index + 1 >= list_.Count()) return -1;
  }
}

void PlayerController::ReleasePrepared() {
  // The prepared slot is forgotten in every case, but it is stopped only while it is still Ready.
  // A successor that has already started is left playing.
  const int slot = std::exchange(preparedSlot_, -1);
  if (slot >= 0 && StateOf(slot) == static_cast<int>(SlotState::Ready)) engine_.StopSlot(slot, true);
}

bool PlayerController::LoadSuccessor(int index) {
  // A song started again after it was paused and moved keeps its successor.
  const bool reuse = preparedSlot_ >= 0 && slotSong_[preparedSlot_] == index &&
                     StateOf(preparedSlot_) == static_cast<int>(SlotState::Ready);
  if (!reuse) ReleasePrepared();
  // Single play mode prepares nothing. Returning false makes StartedPlaying set the range to the
  // current song's end block.
  if (stopEndTrack_) return false;
  for (bool first = true;; first = false) {
    // LoadItem may load a later item than `index`, so the item actually loaded is read back from
    // slotSong_.
    const int slot = first && reuse ? preparedSlot_ : LoadItem(index);
    if (slot < 0) return false;
    index = slotSong_[slot];
    const int current = Current();
    const std::int32_t lastBlock = engine_.PrepareCrossfade(current, slot, overlapMs_);
    // Any result other than these two errors marks the slot as prepared, even when no hand-over
    // block was scheduled.
    if (lastBlock != kErrorNotLoaded && lastBlock != kErrorWrongState) preparedSlot_ = slot;
    if (lastBlock >= 1) {
      SetPositionRange(lastBlock);
      trackPosition_ = true;
      return true;
    }
    // The current song is not yet in its last blocks; the slot stays prepared for a later attempt.
    if (StateOf(current) != static_cast<int>(SlotState::Ending)) return true;
    // Too late to schedule: the current song is in its last blocks, so the
    // next one starts now and the one after it is prepared.
    if (exiting_) return true;
    // The successor starts right away, so it is no longer a successor. If the loop goes on, the
    // next pass loads the item after it as the successor of the new current song. For example,
    // item 5 starts while item 4 ends, and item 6 is then prepared for 5.
    if (preparedSlot_ == slot) preparedSlot_ = -1;
    SetCurrent(slot);
    if (engine_.PlaySlot(slot) != 0) {
      // The ending song stays current, so that its end shows the stopped state.
      SetCurrent(current);
      return true;
    }
    SelectItem(index);
    ++index;
  }
}

void PlayerController::StartedPlaying(int slot, int playResult) {
  if (!ValidSlot(slot)) return;
  if (playResult != 0) {
    // Each failure stops the slot and tries the item after the one it held. For example, if item 2
    // fails and item 3 plays, item 3 is selected and item 4 is prepared.
    do {
      engine_.StopSlot(slot, true);
      slot = LoadItem(slotSong_[slot] + 1);
      if (slot < 0) {
        // Nothing after it plays either: nothing is current, rather than a
        // slot without a song, which would leave the Play button dead.
        SetCurrent(-1);
        ShowPlay();
        Report(view_.redraw);
        Report(view_.stopped);
        return;
      }
      SetCurrent(slot);
    } while (engine_.PlaySlot(slot) != 0);
    ShowPause();
    Report(view_.redraw);
  }
  SelectItem(slotSong_[slot]);
  if (!LoadSuccessor(slotSong_[slot] + 1)) {
    // The position control then runs to the song's end block, with a negative result clamped to 0.
    SetPositionRange(std::max(0, engine_.GetEndBlock(Current())));
    SetPosition(0);
    trackPosition_ = true;
  }
}

void PlayerController::PlayItem(int index, bool focusWhenPlaying) {
  // When no item loads, nothing changes. A failed PlaySlot is handled by StartedPlaying.
  const int slot = LoadItem(index);
  if (slot < 0) return;
  SetCurrent(slot);
  const std::int32_t result = engine_.PlaySlot(slot);
  if (result == 0) {
    ShowPause();
    if (focusWhenPlaying) Report(view_.focusPlayButton);
  }
  StartedPlaying(slot, result);
}

bool PlayerController::StopAll() {
  bool wasPlaying = false;
  for (int slot = 0; slot < kSlotCount; ++slot) {
    const int state = StateOf(slot);
    if (state == static_cast<int>(SlotState::Free)) continue;
    // A paused song does not count as playing, so callers do not start a song again after stopping
    // a paused one.
    wasPlaying = wasPlaying || state == static_cast<int>(SlotState::Playing);
    engine_.StopSlot(slot, true);
  }
  SetCurrent(-1);
  preparedSlot_ = -1;
  return wasPlaying;
}

// --- what the window shows ------------------------------------------------

template <typename Callback, typename... Args>
void PlayerController::Report(const Callback& callback, Args... args) {
  // Arguments are copied. viewMutex_ keeps callbacks from different threads from running at once.
  if (!callback) return;
  const std::lock_guard lock(viewMutex_);
  callback(args...);
}

void PlayerController::ShowLook(PlayLook look) {
  // Reports only a real change, so repeated ShowPlay calls stay silent.
  if (look_.exchange(look) != look) Report(view_.lookChanged, look);
}

void PlayerController::SelectItem(int index) {
  list_.Select(index);
  // Reports what the list actually selected, so an index without an item is reported as the list's
  // resulting selection.
  Report(view_.selectionChanged, list_.Selection());
}

void PlayerController::SetPositionRange(int maxBlock) {
  // Range and position changes share viewMutex_, so reports from a worker and from an action keep
  // their order.
  const std::lock_guard lock(viewMutex_);
  positionRange_ = maxBlock;
  if (view_.positionRange) view_.positionRange(maxBlock);
}

void PlayerController::SetPosition(int block) {
  const std::lock_guard lock(viewMutex_);
  if (position_.exchange(block) == block) return;
  if (view_.positionChanged) view_.positionChanged(block);
}

void PlayerController::FirstPlay() {
  // Only the first call reports. Every caller holds lock_, which guards firstPlayDone_.
  if (std::exchange(firstPlayDone_, true)) return;
  Report(view_.firstPlay);
}

// --- the window's actions -------------------------------------------------

void PlayerController::PlayPause() {
  const std::lock_guard lock(lock_);
  FirstPlay();
  // The button's look decides, not the engine state. A current song that is neither Paused nor
  // Ready (for example, Ending) only gets a redraw.
  if (Look() == PlayLook::Play) {
    if (Current() < 0) {
      const int selection = list_.Selection();
      const int slot = LoadItem(selection < 0 ? 0 : selection);
      if (slot < 0) {
        Report(view_.redraw);
        return;
      }
      SetCurrent(slot);
    } else if (StateOf(Current()) == static_cast<int>(SlotState::Paused)) {
      // Pause look is shown only when Resume returns 1.
      if (engine_.Resume(Current()) == 1) ShowPause();
      Report(view_.redraw);
      return;
    } else if (StateOf(Current()) != static_cast<int>(SlotState::Ready)) {
      Report(view_.redraw);
      return;
    }
    const std::int32_t result = engine_.PlaySlot(Current());
    if (result == 0) ShowPause();
    StartedPlaying(Current(), result);
  } else if (StateOf(Current()) == static_cast<int>(SlotState::Playing)) {
    engine_.Pause(Current());
    ShowPlay();
  }
  Report(view_.redraw);
}

void PlayerController::Stop() {
  const std::lock_guard lock(lock_);
  const int current = Current();
  // A failed rewind leaves the song, the button and the position as they were.
  if (current < 0 || engine_.StopAndRewind(current) != 0) return;
  // Rewinding stopped the successor as well.
  preparedSlot_ = -1;
  ShowPlay();
  Report(view_.focusPlayButton);
  Report(view_.redraw);
  SetPosition(0);
}

void PlayerController::Prev() {
  const std::lock_guard lock(lock_);
  const int current = Current();
  if (current >= 0) {
    SetPosition(0);
    // A playing song restarts and a paused one rewinds, and in both cases the selection stays. A
    // Ready song is freed. Any other state only resets the button, and then the selection moves
    // up.
    const int state = StateOf(current);
    if (state == static_cast<int>(SlotState::Playing)) {
      engine_.Restart(current);
      return;
    }
    if (state == static_cast<int>(SlotState::Paused)) {
      if (engine_.StopAndRewind(current) == 0) preparedSlot_ = -1;
      return;
    }
    if (state == static_cast<int>(SlotState::Ready)) {
      engine_.StopSlot(current, true);
      SetCurrent(-1);
      preparedSlot_ = -1;
    }
    ShowPlay();
  }
  const int selection = list_.Selection();
  if (selection > 0) SelectItem(selection - 1);
}

void PlayerController::PrevDouble() {
  const std::lock_guard lock(lock_);
  const int current = Current();
  if (current < 0) return;
  // The state is read before StopSlot changes it. For example, with item 3 playing, item 2 is
  // selected and plays; at item 0, item 0 plays again.
  const int state = StateOf(current);
  engine_.StopSlot(current, true);
  SetCurrent(-1);
  preparedSlot_ = -1;
  ShowPlay();
  SetPosition(0);
  const int selection = list_.Selection();
  if (selection > 0) SelectItem(selection - 1);
  if (state == static_cast<int>(SlotState::Playing)) PlayItem(list_.Selection());
}

bool PlayerController::StartPreparedNow() {
  const int state = StateOf(Current());
  // Only a current song that is Ending or already handing over, with a successor still Ready, is
  // replaced here.
  if (state != static_cast<int>(SlotState::Ending) && state != static_cast<int>(SlotState::NextStarted)) return false;
  if (preparedSlot_ < 0 || StateOf(preparedSlot_) != static_cast<int>(SlotState::Ready)) return false;
  const int slot = std::exchange(preparedSlot_, -1);
  SetCurrent(slot);
  const std::int32_t result = engine_.PlaySlot(slot);
  if (result == 0) ShowPause();
  StartedPlaying(slot, result);
  Report(view_.redraw);
  return true;
}

void PlayerController::Next() {
  const std::lock_guard lock(lock_);
  const int current = Current();
  // A result of 0 means the engine fades the song out; its hand-over arrives later through
  // OnNextSong.
  if (engine_.SkipWithFade(current, skipDelayMs_) == 0) return;
  if (StartPreparedNow()) return;
  engine_.StopSlot(current, true);
  SetCurrent(-1);
  preparedSlot_ = -1;
  ShowPlay();
  Report(view_.redraw);
  Report(view_.stopped);
  // With no selection (-1), item 0 is selected.
  const int below = list_.Selection() + 1;
  if (below < list_.Count()) SelectItem(below);
}

void PlayerController::SelectionChanged(int index) {
  const std::lock_guard lock(lock_);
  list_.Select(index);
  // Read back, so an index without an item ends here as -1.
  index = list_.Selection();
  if (index < 0) return;
  const int current = Current();
  // Selecting the current song's own item stops nothing.
  if (current >= 0 && slotSong_[current] == index) return;
  const bool wasPlaying = StopAll();
  ShowPlay();
  SetPosition(0);
  if (wasPlaying) PlayItem(index, true);
  Report(view_.redraw);
}

void PlayerController::DeleteKey(int index) {
  const std::lock_guard lock(lock_);
  const int current = Current();
  if (current < 0) {
    if (list_.Remove(index)) Report(view_.listChanged);
    return;
  }
  // While a song is current, only the current song's item can be deleted.
  if (slotSong_[current] != index) return;
  engine_.StopSlot(current, true);
  SetCurrent(-1);
  preparedSlot_ = -1;
  list_.Remove(index);
  Report(view_.listChanged);
  // After the removal, the item below has taken `index`. For example, deleting item 2 of 5 plays
  // the former item 3. When the last item is deleted, the selection is cleared and nothing plays.
  SelectItem(index);
  ShowPlay();
  SetPosition(0);
  if (index >= list_.Count()) {
    Report(view_.redraw);
    return;
  }
  PlayItem(index);
  Report(view_.redraw);
  Report(view_.focusPlayButton);
}

void PlayerController::Shuffle() {
  const std::lock_guard lock(lock_);
  const int count = list_.Count();
  // With fewer than two items there is nothing to reorder.
  if (count < 2) return;
  const bool wasPlaying = StopAll();
  ShowPlay();
  list_.Reorder(ShuffleOrder(count, [] { return std::rand(); }));
  Report(view_.listChanged);
  // The old selection index means another item after the reorder, so it is cleared first.
  SelectItem(-1);
  SetPosition(0);
  if (wasPlaying) {
    SelectItem(0);
    PlayItem(0);
  }
  Report(view_.redraw);
  Report(view_.focusPlayButton);
}

void PlayerController::AddFiles(const std::string& directory, const std::vector<std::string>& names) {
  const std::lock_guard lock(lock_);
  // Taken before adding. For example, with 4 items and item 3 selected and playing,
  // LoadSuccessor(4) prepares the first added file.
  const int selection = list_.Selection();
  const int count = list_.Count();
  if (list_.AddChosenFiles(directory, names) == 0) return;
  Report(view_.listChanged);
  if (selection + 1 == count && StateOf(Current()) == static_cast<int>(SlotState::Playing)) {
    LoadSuccessor(selection + 1);
  }
}

void PlayerController::OpenFromText(bool append, const std::string& text) {
  const std::lock_guard lock(lock_);
  const std::optional<std::string> path = PlayList::PathFromText(text);
  // A non-empty text that names nothing playable returns before anything is stopped or cleared. An
  // empty text still lets replace mode empty the list.
  if (!text.empty() && !path) return;
  if (!append) {
    // Songs are stopped before Clear, because slotSong_ holds indices into the old items.
    StopAll();
    ShowPlay();
    list_.Clear();
    Report(view_.listChanged);
  }
  if (!path) return;
  const int selection = list_.Selection();
  const int count = list_.Count();
  const int added = list_.AddPath(*path);
  if (added > 0) Report(view_.listChanged);
  if (append) {
    if (added > 0 && selection + 1 == count && StateOf(Current()) == static_cast<int>(SlotState::Playing)) {
      LoadSuccessor(selection + 1);
    }
    return;
  }
  // Item 0 is played even when AddPath added nothing; LoadItem then finds no item and nothing
  // happens.
  SelectItem(0);
  PlayItem(0, true);
  Report(view_.redraw);
}

void PlayerController::SeekTo(int block) {
  const std::lock_guard lock(lock_);
  // The position the user chose is shown at once. When the engine reaches another block, that
  // block replaces it.
  SetPosition(block);
  const int current = Current();
  if (current >= 0 && block != engine_.GetPosition(current)) {
    const std::int32_t reached = engine_.Seek(current, block);
    if (reached >= 0 && reached != block) SetPosition(reached);
  }
  // Turns tracking back on after HoldPosition.
  trackPosition_ = true;
}

void PlayerController::HoldPosition() { trackPosition_ = false; }

void PlayerController::ResumeAfterRestart() {
  // Sleeps without lock_, so the window's actions go on during the delay. exiting_ is checked
  // afterwards because Shutdown may have come meanwhile.
  clock_.SleepMs(kResumeDelayMs);
  const std::lock_guard lock(lock_);
  if (exiting_) return;
  const int selection = list_.Selection();
  if (selection >= 0 && Current() < 0) {
    const int slot = LoadItem(selection);
    if (slot >= 0) {
      SetCurrent(slot);
      const std::int32_t result = engine_.PlaySlot(slot);
      if (result == 0) ShowPause();
      FirstPlay();
      StartedPlaying(slot, result);
    }
  }
  Report(view_.redraw);
}

// --- the worker threads ---------------------------------------------------

void PlayerController::WorkerLoop(AutoResetEvent& event, AutoResetEvent& quit, void (PlayerController::*handle)()) {
  AutoResetEvent* const events[] = {&event, &quit};
  while (!exiting_) {
    // WaitForAny returns 0 for the engine's event; any other result (the quit event) ends the
    // loop.
    if (WaitForAny(events) != 0 || exiting_) return;
    (this->*handle)();
  }
}

void PlayerController::OnPosition() {
  // Takes no lock_, only viewMutex_ inside SetPosition, so positions keep being reported while an
  // action holds lock_.
  if (trackPosition_) SetPosition(engine_.GetPositionBlock());
}

void PlayerController::OnNextSong() {
  const std::lock_guard lock(lock_);
  if (exiting_) return;
  // A current song that is Free has already ended before this hand-over was handled; its successor
  // still starts.
  const int slot = engine_.GetHandOverSlot();
  const int current = Current();
  const int state = StateOf(current);
  // A hand-over that an action overtook (the songs were stopped or changed
  // meanwhile) is not acted on: only the successor of the current song,
  // which has just handed over or ended, may start.
  if (slot != preparedSlot_ || current < 0 ||
      (state != static_cast<int>(SlotState::NextStarted) && state != static_cast<int>(SlotState::Free))) {
    return;
  }
  preparedSlot_ = -1;
  SetCurrent(slot);
  const std::int32_t result = engine_.PlaySlot(slot);
  if (result == 0) ShowPause();
  StartedPlaying(slot, result);
}

void PlayerController::OnEndOfSong() {
  const std::lock_guard lock(lock_);
  if (exiting_) return;
  const int current = Current();
  // An old song that handed over, or a slot loaded again since, is not the
  // current song ending.
  if (current < 0 || engine_.GetEndedSlot() != current ||
      StateOf(current) != static_cast<int>(SlotState::Free)) {
    return;
  }
  SetCurrent(-1);
  preparedSlot_ = -1;
  ShowPlay();
  Report(view_.redraw);
  Report(view_.stopped);
}

}  // namespace calyra
