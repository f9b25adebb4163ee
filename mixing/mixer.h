#pragma once

// Mixer: the software mixer of the DirectX and MMSys Wav paths. It drives an IMIX
// device as an ASIO host drives a driver (MixerCore, mixer_core.h, holds what it
// shares with ASIOBuffers: the device set-up, the sound buffers, the tone
// generators, the threads and their contracts) and does its work in the
// device's buffer switch: per block, the melody voices (music mode), else the
// main test tone (tone mode), else the sum of the playing sound buffers (mixing
// mode), all 16-bit; the device itself applies the master attenuation and
// meters the levels.
//
// Mixer is BasicMixer<IMIX>. The template exists so that tests can put a recording
// stand-in with the same ASIO-shaped operations (and SetOutputShift) under the
// same code; mixer_impl.h holds the definitions for such instantiations.
//
// The buffer switch runs on the feeder thread (through IMIX::PrepareBuffer).

#include <cstdint>

#include "mixing/imix.h"
#include "mixing/mixer_core.h"

namespace calyra {

template <typename Device>
class BasicMixer final : public MixerCore<Device> {
 public:
  // `device` is not owned and must outlive the Mixer; `window` is handed to its
  // init. The tone stopwatch of GenerateSineWavA/B runs on `clock` (which must
  // outlive the Mixer), or on a steady real clock. Check InitSuccess afterwards:
  // false when another Mixer lives, the device is null or refuses init (ErrorText
  // then holds its message), has no output channel, or its output is not 16-bit.
  BasicMixer(Device* device, void* window, const Clock& clock = DefaultMixerClock());
  // Stops the device, disposes its buffers and deletes every sound buffer.
  ~BasicMixer() override;

  // Creates the device's buffers (one output pair) and the three tone
  // generators. The buffer switch looks at no more than `maxSoundBuffers` table
  // slots. False for a limit outside 0 .. kMaxSoundBuffers, a second call, a
  // device that refuses createBuffers, or a created channel that is inactive,
  // of another sample type or without half-buffers.
  bool CreatePrimaryBuffers(int maxSoundBuffers);

  // The device's output latency as this mixer records it: always 0, since the
  // driver table answers latency itself.
  std::uint32_t GetLatency() const;
  // The master attenuation in 6 dB steps, 0 .. kMaxOutputShift (clamped).
  void SetAttenuationLevel(int level);

 private:
  using Core = MixerCore<Device>;

  void BufferSwitch(int half) override;
  void RenderMainTone(std::int16_t* left, std::int16_t* right);

  std::uint32_t halfBufferBytes_ = 0;
};

extern template class MixerCore<IMIX>;
extern template class BasicMixer<IMIX>;
using Mixer = BasicMixer<IMIX>;

}  // namespace calyra
