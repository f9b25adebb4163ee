#pragma once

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
// The WAV header is brought up to date after every block, so the file is
// complete even if the process ends without closing the device.
inline constexpr std::string_view kRenderDeviceName = "Calyra render device";

// Sets the clock and the WAV file of render devices opened from now on, for
// the whole process: the drivers open devices by index only. The clock must
// outlive every device opened with it; an empty path discards the audio.
// Devices already open keep what they were opened with. Thread-safe.
void ConfigureRenderDevice(Clock& clock, std::string wavPath);
// Back to the defaults: the steady clock, discarding the audio.
void ResetRenderDevice();

}  // namespace calyra
