#pragma once

// The platform layer: the few operating-system services the rest of Calyra
// builds on, each small and thread-safe unless its header says otherwise.
//
//   events.h          AutoResetEvent and WaitForAny: the wake-ups between the
//                     engine, the drivers and the window's threads.
//   clock.h           Clock: SteadyClock for playback, VirtualClock for tests and
//                     offline rendering.
//   threads.h         best-effort real-time priority for feeder threads.
//   one_shot_timer.h  OneShotTimer: a callback once, after a delay, on its own thread.
//   key_store.h       RegistryKey: the typed key/value hives (options, driver
//                     registrations) in registry-export text files.
//   mapped_file.h     MappedFile: a whole media file mapped read-only.
//   mapped_region_guard.h  MappedRegionGuard: a file truncated while mapped reads
//                     as zeros instead of killing the process.
//   instance_channel.h  InstanceChannel: the one running player of a user (a
//                     lock file) and the local socket through which a second
//                     instance hands it its command line; InstanceDirectory.

#include "platform/clock.h"
#include "platform/events.h"
#include "platform/instance_channel.h"
#include "platform/key_store.h"
#include "platform/mapped_file.h"
#include "platform/mapped_region_guard.h"
#include "platform/one_shot_timer.h"
#include "platform/threads.h"
