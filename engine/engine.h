#pragma once

// The playback engine: songs in eight track slots, streamed block by block
// into the driver's sound buffers, and the service thread that keeps them fed.
//
//   engine_types.h    SlotState, the slot count, the song operations' error
//                     codes and the hand-over result of a service.
//   player_engine.h   PlayerEngine: the slots, their mutexes and events, the
//                     service thread, the song operations, the pass-through
//                     driver operations. Thread-safe; its header states the
//                     lock order.
//   track_stream.h    TrackStream: one song in one slot (load, start, seek,
//                     service, halt). Under the slot's mutex only.
//   buffer_feeder.h   BufferFeeder: the sound buffer as a ring of four blocks,
//                     refilled per block played, with the song's schedule and
//                     block-timed fades. Under the slot's mutex only.
//   decode_source.h   DecodeSource: the mapped file and its reader, counting
//                     the blocks handed out. Under the slot's mutex only.
//   play_list.h       PlayList: the play list's items, their directory table
//                     and the selection; ".m3u" reading, the shuffle order.
//                     Thread-safe.
//   player_controller.h
//                     PlayerController: the current song, the transport and
//                     play-list actions of the window, and the hand-over from
//                     song to song on worker threads of its own; reports what
//                     the window shows through PlayerView callbacks. Actions
//                     from one thread; its header states the rest.

#include "engine/buffer_feeder.h"
#include "engine/decode_source.h"
#include "engine/engine_types.h"
#include "engine/play_list.h"
#include "engine/player_controller.h"
#include "engine/player_engine.h"
#include "engine/track_stream.h"
