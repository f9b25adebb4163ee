#pragma once

// Mixing: the sound buffers, their rendering with attenuation and fades, and the
// distribution of the playing buffers over a device's output pairs.
//
//   asio_types.h    the ASIO-style device contract: result codes, sample types,
//                   buffer/channel/driver records, host callbacks, IASIO.
//   device_state.h  DeviceState (a mixer's record of its device) and OutputPair.
//   audio_buffer.h  ASIOAudioBuffer (what the engine sees) and AudioBuffer (owned
//                   and deleted by a mixer): storage, Lock, positions,
//                   notifications, Play/Stop, SetAttenuation, ProgramFade,
//                   ProcessBuffers. Any thread; rendering is allocation-free.
//   output_pairs.h  AssignOutputPairs, AssignOutputPairsShared and the
//                   saturating shared-pair sums; block thread, under the mixer lock.
//   stored_frames.h internal: the frame walker shared by rendering and summing.
//
// Lock order: a mixer's lock, then buffer locks in table order. Nothing else nests.

#include "mixing/asio_types.h"
#include "mixing/audio_buffer.h"
#include "mixing/device_state.h"
#include "mixing/output_pairs.h"
