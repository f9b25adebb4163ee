#pragma once

// The player: what a front end (the window, calyra-tool play and render)
// drives, with no command-line or widget types in it.
//
//   player_session.h  PlayerSession: the engine over a driver chosen with
//                     DriverFor and a SessionDevice (a device index, the stored
//                     settings, or the render device with its RenderTarget),
//                     the play-list controller, the sweeps and the tones;
//                     LoadStoredSettings and ResolveSettings give its
//                     SessionSettings. Owned and driven by one thread.
//   remote_command.h  ParseRemoteCommand: what a second instance's command
//                     line asks of the running player.

#include "player/player_session.h"
#include "player/remote_command.h"
