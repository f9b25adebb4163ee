#pragma once

// ASIOBuffers: the mixer of the ASIO path, over a real driver (an IASIO that
// the driver host opened). It shares MixerCore with Mixer (mixer_core.h: the
// device set-up, the sound buffers, the tone generators, the rate, the thread
// contracts) and differs in what it does at each buffer switch:
//
// - It feeds the driver's own sample type: 16-bit, packed 24-bit (17) or
//   32-bit (18) integers; any other type fails initialisation. For 24-bit
//   output the block is mixed into two 32-bit intermediate buffers and then
//   converted.
// - It applies the master attenuation itself (a right shift of 0 to 8 after
//   mixing; the main test tone is never attenuated) and measures the peaks,
//   on a 16-bit scale, of what it hands the driver.
// - It publishes the packed peaks (left << 16 | right) of the block before the
//   one just prepared in the level word it was given, and signals its level
//   event after every block.
//
// The buffer switch runs on the driver's thread: it takes the mixer lock and
// buffer locks and sets the level event (the event's own lock), allocates
// nothing. SetAttenuationLevel and the level word are atomics.

#include <atomic>
#include <cstdint>
#include <memory>

#include "mixing/asio_types.h"
#include "mixing/mixer_core.h"
#include "platform/events.h"

namespace calyra {

class ASIOBuffers final : public MixerCore<IASIO> {
 public:
  // `driver` (not owned) must outlive the ASIOBuffers, and so must
  // `levelWord` (set to 0 here). Check InitSuccess afterwards: false when
  // another ASIOBuffers lives, the driver is null or refuses init (ErrorText
  // holds its message), has no output channel, or channel 0's sample type is
  // not 16, 17 or 18. A driver that keeps another rate than 44100 Hz makes the
  // mixer run at its rate; GetSampleRate reports it.
  ASIOBuffers(void* window, IASIO* driver, std::atomic<std::uint32_t>* levelWord,
              const Clock& clock = DefaultMixerClock());
  // Stops the driver, disposes its buffers, deletes every sound buffer.
  ~ASIOBuffers() override;

  // Creates the driver's buffers for output channels 0 and 1, the
  // intermediate buffers of the 24-bit type and the tone generators. False as
  // MixerCore::CreateDeviceBuffers says, or when memory runs out.
  bool CreatePrimaryBuffers(int maxSoundBuffers);

  // The driver's preferred block size in frames; 0 before InitSuccess.
  std::uint32_t GetLatency() const;
  // The master attenuation in 6 dB steps, clamped to 0 .. 8.
  void SetAttenuationLevel(int level);
  // Signalled after every block; null when initialisation failed.
  AutoResetEvent* GetVUMeterEventHandle();
  // Buffer switches done so far (any thread).
  std::uint64_t BlocksSwitched() const { return blocksSwitched_.load(std::memory_order_acquire); }
  // The output sample type of the driver (of channel 0).
  ASIOSampleType OutputSampleType() const { return outputSampleType_; }

 private:
  void BufferSwitch(int half) override;
  // Music mode: voice A on the left, B on the right; the peaks.
  void RenderVoices(void* left, void* right, std::uint16_t& leftPeak, std::uint16_t& rightPeak, int shift);
  // Tone mode: the main tone, unattenuated; the peaks.
  void RenderMainTone(void* left, void* right, std::uint16_t& leftPeak, std::uint16_t& rightPeak);
  // Renders `tone` (sine, else sweep) into `out`; false, writing nothing, when idle.
  bool RenderToneInto(ToneGenerator& tone, void* out, void* copy);
  // Shifts the channel's `frames` samples of the driver's type by `shift` in
  // place (16, 18), or converts the intermediate `from` into it (17, `mixed`
  // values carry 8 more bits); returns the peak.
  std::uint16_t Finish(void* channel, const std::int32_t* from, int shift, bool mixed);

  std::atomic<std::uint32_t>* levelWord_;
  std::atomic<int> attenuation_{0};
  AutoResetEvent levelEvent_;
  std::uint32_t previousLevels_ = 0;  // block thread only
  std::atomic<std::uint64_t> blocksSwitched_{0};
  std::uint32_t frames_ = 0;
  std::uint32_t halfBufferBytes_ = 0;
  // The 24-bit type's mix: one output pair over the two intermediate buffers.
  DeviceState intermediateState_{};
  std::unique_ptr<std::int32_t[]> intermediateLeft_;
  std::unique_ptr<std::int32_t[]> intermediateRight_;
};

}  // namespace calyra
