#pragma once

// The DirectX driver and the looping buffer it plays through.
//
//   directx_driver.h       DirectXDriver: the Mixer over an IMIX, streamed
//                          into a looping buffer on an output device.
//   direct_sound_stream.h  DirectSoundStream: the ring of eight blocks and the
//                          feeder thread that follows the play cursor,
//                          refilling, skipping and resynchronising.
//   direct_sound_devices.h the device table (at most eight), the Options
//                          dialog's list, and opening a device's looping buffer.
//   secondary_buffer.h     SecondaryBuffer: the looping buffer's calls (cursors,
//                          Lock/Unlock in two parts, Play, Stop, status).
//   looping_buffer.h       LoopingBuffer: a SecondaryBuffer pumped into an
//                          AudioOutput by a thread of its own, its play cursor
//                          taken from what the device still holds.
//
// Threads: the feeder and the pump are tracked threads, so offline rendering
// on the render device waits for both; see each header for the rest.

#include "drivers/directx/direct_sound_devices.h"
#include "drivers/directx/direct_sound_stream.h"
#include "drivers/directx/directx_driver.h"
#include "drivers/directx/looping_buffer.h"
#include "drivers/directx/secondary_buffer.h"
