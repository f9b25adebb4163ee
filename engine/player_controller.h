#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine_types.h"
#include "engine/play_list.h"
#include "engine/player_engine.h"
#include "platform/clock.h"
#include "platform/events.h"

namespace calyra {

// The Play button's two looks: Play while nothing plays or the song is paused,
// Pause while a song plays.
enum class PlayLook { Play, Pause };

// The settings the controller plays by. Changing them (Options dialog) takes
// effect at the next hand-over, skip or end of song.
struct PlayerSettings {
  int overlapMs = 4000;       // crossfade into the next song
  int skipDelayMs = 1000;     // fade-out when the user skips
  bool stopEndTrack = false;  // single play mode: stop after each song
};

// What the window shows, reported by the controller; every member may be
// left empty. Callbacks are made one at a time (never two at once), from the
// thread that made the change: the window's thread inside an action, or one
// of the controller's worker threads. A callback must return soon, must not
// wait for the window's thread (a Qt window queues what it is told) and must
// not call the controller's actions; it may call its queries.
struct PlayerView {
  std::function<void(PlayLook)> lookChanged;  // the Play button changes its look
  std::function<void()> redraw;               // repaint the Play button now
  std::function<void()> focusPlayButton;
  // The controller selected an item (-1: none). Selections the user makes reach
  // the controller through SelectionChanged and are not reported back.
  std::function<void(int index)> selectionChanged;
  std::function<void()> listChanged;               // items added, removed or reordered
  std::function<void(int maxBlock)> positionRange;  // the position control runs 0..maxBlock
  std::function<void(int block)> positionChanged;   // the position control's value
  // Playback came to an end by itself (end of the list, single play mode) or
  // by Next: nothing is current and the Play button shows Play.
  std::function<void()> stopped;
  // The first Play (or resumed song) of this controller: the window raises the
  // process's priority (RaiseProcessPriority).
  std::function<void()> firstPlay;
};

// The player's logic between the window and the engine: which song is current,
// the transport buttons, the play-list actions that start or stop songs, and
// the hand-over from one song to the next. It answers the engine's three
// events on worker threads of its own (position, next song, end of song),
// tracked threads (platform/events.h), so offline rendering on a VirtualClock
// stays deterministic.
//
// Lifetime: one controller per engine. Start it once the engine is
// initialised; Shutdown (or the destructor) ends and joins its threads and
// must come before the engine's Shutdown. The engine, the play list and the
// clock must outlive it. Without an engine the window works on the PlayList
// directly.
//
// Threads: the actions (PlayPause ... HoldPosition) are called from one
// thread, the window's; ResumeAfterRestart also from the thread that made the
// engine, while the window's thread goes on. They and the worker threads'
// procedures run one at a time under the controller's own lock; engine calls
// made under it never wait for the output device. Queries and SetSettings may
// be called from any thread.
class PlayerController {
 public:
  PlayerController(PlayerEngine& engine, PlayList& list, Clock& clock, const PlayerSettings& settings,
                   PlayerView view);
  // Shutdown, when it has not been called.
  ~PlayerController();
  PlayerController(const PlayerController&) = delete;
  PlayerController& operator=(const PlayerController&) = delete;

  // Starts the three worker threads; false when one cannot be created (those
  // that were are ended again). Once.
  bool Start();
  // Stops every song, ends and joins the worker threads, and shows the idle
  // window (Play look, position range 0..100 at 0). Returns whether a song was
  // playing, so the window can play the selection again on the next engine
  // (ResumeAfterRestart). Later calls do nothing and return false.
  bool Shutdown();

  void SetSettings(const PlayerSettings& settings);
  PlayerSettings Settings() const;

  // The Play button: plays the selected item (the first when none is selected)
  // when nothing is current, resumes a paused song, starts a stopped one, or
  // pauses the playing song, by the button's look.
  void PlayPause();
  // The Stop button: the current song stops and is rewound; Play starts it again.
  void Stop();
  // A single click on Prev: restarts a playing song, rewinds a paused one;
  // otherwise the selection moves one item up.
  void Prev();
  // A double click on Prev, which the button delivers after a single click:
  // the current song stops and, if it was playing, the item above it plays.
  void PrevDouble();
  // The Next button: the current song fades out over the skip delay and its
  // successor starts halfway through. A song already on its way out (in its
  // last blocks, skipped before, or handing over) cannot be skipped: its
  // prepared successor starts at once. A song that cannot be skipped for
  // another reason (paused, not started) is stopped, and the selection moves
  // one item down.
  void Next();
  // The user selected item `index` (-1: none). Another item than the current
  // song's stops everything and, if a song was playing, plays the item.
  void SelectionChanged(int index);
  // The Delete key on item `index`: removed when nothing is current; when it is
  // the current song, that song stops and the item below it plays; another
  // item is kept while a song is current.
  void DeleteKey(int index);
  // The Shuffle button: stops everything and puts the items into a new order
  // drawn with std::rand (the caller seeds it with std::srand); a song that was
  // playing gives way to the first item, which then plays.
  void Shuffle();
  // Files chosen with the Browse button (see PlayList::AddChosenFiles). Added
  // while the last item plays, the first of them becomes its successor.
  void AddFiles(const std::string& directory, const std::vector<std::string>& names);
  // A path from the command line or a second instance (see
  // PlayList::PathFromText; paths without a "/" are not taken). append adds it
  // to the list; otherwise it replaces the list and plays from its first item.
  // A text that names nothing playable changes nothing; an empty text in
  // replace mode empties the list.
  void OpenFromText(bool append, const std::string& text);
  // The user moved the position control to `block` of the current song.
  void SeekTo(int block);
  // The user holds the position control: positions are not reported until the
  // next SeekTo.
  void HoldPosition();
  // On a new engine after the old one was shut down with a song playing:
  // waits 550 ms on the clock (without the controller's lock), then plays the
  // selected item, unless a song has become current meanwhile (the user
  // pressed Play): that one plays on alone.
  void ResumeAfterRestart();

  // The engine slot of the current song (playing, paused or ready), -1 for none.
  int Current() const { return current_.load(std::memory_order_acquire); }
  PlayLook Look() const { return look_.load(std::memory_order_acquire); }
  int PositionRange() const { return positionRange_.load(std::memory_order_acquire); }
  int Position() const { return position_.load(std::memory_order_acquire); }
  // The list index of the song last loaded into `slot` (0 for a slot outside 0..7).
  int SlotSong(int slot) const;

 private:
  // The steps below run with lock_ held.
  // Loads item `index` or, when it cannot be played, the first item after it
  // that can; the slot, or -1.
  int LoadItem(int index);
  // Loads item `index` (or the first playable one after it) as the current
  // song's successor, or keeps the one prepared for that item; any other
  // prepared song is stopped. False when none was prepared.
  bool LoadSuccessor(int index);
  // Stops the prepared successor, if it has not started, and forgets it.
  void ReleasePrepared();
  // Next on a song that is already leaving: its prepared successor plays now.
  // False when the song is not leaving or nothing is prepared.
  bool StartPreparedNow();
  // After a song was started in `slot` (result of PlaySlot): recovers from a
  // failed start with the following items, selects the song and prepares its
  // successor.
  void StartedPlaying(int slot, int playResult);
  // Loads item `index` (or the first playable one after it), makes it current
  // and plays it; the Play button takes the focus when it plays, if asked.
  void PlayItem(int index, bool focusWhenPlaying = false);
  // Stops every song; true when one of them was playing.
  bool StopAll();
  void SetCurrent(int slot) { current_.store(slot, std::memory_order_release); }
  int StateOf(int slot) const;

  void ShowPlay() { ShowLook(PlayLook::Play); }
  void ShowPause() { ShowLook(PlayLook::Pause); }
  void ShowLook(PlayLook look);
  void SelectItem(int index);
  void SetPositionRange(int maxBlock);
  void SetPosition(int block);
  void FirstPlay();
  // Calls a view callback, if there is one, one at a time.
  template <typename Callback, typename... Args>
  void Report(const Callback& callback, Args... args);

  void WorkerLoop(AutoResetEvent& event, AutoResetEvent& quit, void (PlayerController::*handle)());
  void OnPosition();
  void OnNextSong();
  void OnEndOfSong();

  PlayerEngine& engine_;
  PlayList& list_;
  Clock& clock_;
  const PlayerView view_;
  std::atomic<int> overlapMs_;
  std::atomic<int> skipDelayMs_;
  // Read by the end-of-song and next-song threads.
  std::atomic<bool> stopEndTrack_;

  // Runs the actions and the workers' procedures one at a time; taken before
  // viewMutex_ and before any lock of the engine.
  std::mutex lock_;
  std::mutex viewMutex_;
  std::atomic<int> current_{-1};
  std::array<std::atomic<int>, kSlotCount> slotSong_{};
  // The slot prepared as the current song's successor, -1 for none: a
  // hand-over to any other slot is a stale one. Under lock_.
  int preparedSlot_ = -1;
  std::atomic<bool> trackPosition_{false};
  std::atomic<bool> exiting_{false};
  std::atomic<PlayLook> look_{PlayLook::Play};
  // Under viewMutex_ for changes, so reports keep their order.
  std::atomic<int> positionRange_{100};
  std::atomic<int> position_{0};
  bool firstPlayDone_ = false;  // under lock_
  bool started_ = false;
  bool shutDown_ = false;
  AutoResetEvent quitPosition_;
  AutoResetEvent quitNext_;
  AutoResetEvent quitEnd_;
  std::thread positionThread_;
  std::thread nextThread_;
  std::thread endThread_;
};

}  // namespace calyra
