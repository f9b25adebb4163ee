#pragma once

// Mixing: the sound buffers, their rendering with attenuation and fades, the
// distribution of the playing buffers over a device's output pairs, the emulated
// device and the mixer over it.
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
//   sound_buffer_table.h  SoundBufferTable: a mixer's 12 packed buffer slots and
//                   its mixer lock; RenderPlayingBuffers picks the pair routine.
//   host_messages.h AnswerHostMessage: a mixer's answers to driver messages.
//   imix.h          IMIX: the emulated two-channel 16-bit 44100 Hz ASIO-style
//                   device; PrepareBuffer (feeder thread) runs the buffer switch,
//                   applies the master shift, meters peaks (published one ring
//                   cycle late, or as the driver says with PublishLevels) and
//                   signals the block event.
//   mixer_core.h    MixerCore: what both mixers share (device set-up, sound
//                   buffers, tone generators, rates, messages). One per device
//                   type at a time; mixer_core_impl.h holds its definitions.
//   mixer.h         Mixer (BasicMixer<IMIX>): the mixer over IMIX; 16-bit buffer
//                   switch in music, tone or mixing mode. mixer_impl.h holds its
//                   definitions for other device types (tests).
//   asio_buffers.h  ASIOBuffers: the mixer over a real driver (16-, packed 24- or
//                   32-bit), with the master shift, the peaks, the level word
//                   one block late and the level event.
//
// Lock order: a mixer's lock, then buffer locks in table order. Nothing else nests.

#include "mixing/asio_buffers.h"
#include "mixing/asio_types.h"
#include "mixing/audio_buffer.h"
#include "mixing/device_state.h"
#include "mixing/host_messages.h"
#include "mixing/imix.h"
#include "mixing/mixer.h"
#include "mixing/mixer_core.h"
#include "mixing/output_pairs.h"
#include "mixing/sound_buffer_table.h"
