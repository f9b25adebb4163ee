#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace calyra {

// The render device: an output device of our own, offered after ALSA's devices
// (so it is the first one on a machine without a sound card). It plays at the
// pace of a Clock and writes what it plays to a 16-bit stereo 44100 Hz WAV
// file, or discards it.
//
// With a VirtualClock it plays offline: for each block it waits until every
// tracked thread (platform/events.h) is idle, takes the block and advances the
// clock by the block's duration, so a render is as fast as the machine allows
// and the same on every run. It never underruns. Only one render device may
// play on a VirtualClock at a time.
// With any other clock it plays in real time: it takes a block once the one
// before it has been played, and counts an underrun when a block comes late.
//
// The file's header gets its final sizes when the device is closed; before
// that it is brought up to date every few seconds of audio, so the file stays
// a valid WAV file if the process ends without closing the device. Past 4 GiB
// of data the file is RF64 (see WavFileWriter). Discarded audio has no limit.
inline constexpr std::string_view kRenderDeviceName = "Calyra render device";

// Offline only: called on the device's thread before each block, once every
// tracked thread is idle. It is the one moment at which nothing else runs, so
// what it does (or has a tracked thread do while it waits for that thread)
// lands on an exact block; the device waits for the tracked threads again
// before it takes the block. It must not open, reset or close the device.
using RenderBlockHook = std::function<void()>;

// What a render device plays to, chosen with the device like its block size.
// The clock and whatever the hook uses must outlive the device.
struct RenderTarget {
  Clock* clock = nullptr;  // null: the steady clock, in real time
  std::string wavPath{};   // empty: the audio is discarded
  RenderBlockHook beforeBlock{};
};

}  // namespace calyra
