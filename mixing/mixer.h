#pragma once

// Mixer: the software mixer of the DirectX and MMSys Wav paths. It drives an IMIX
// device as an ASIO host drives a driver, owns the sound buffers the engine plays
// and three tone generators, and does its work in the device's buffer switch: per
// block, the melody voices (music mode), else the main test tone (tone mode), else
// the sum of the playing sound buffers (mixing mode).
//
// Mixer is BasicMixer<IMIX>. The template exists so that tests can put a recording
// stand-in with the same ASIO-shaped operations (and SetOutputShift) under the
// same code; mixer_impl.h holds the definitions for such instantiations.
//
// Only one Mixer (one BasicMixer per device type) may exist at a time. The
// device's callbacks carry no context, so they reach the live Mixer through one
// process-wide pointer, claimed by the constructor and given up by the
// destructor; a Mixer constructed while another lives touches nothing and
// reports InitSuccess false.
//
// Threads:
// - Construction, CreatePrimaryBuffers and destruction: the thread that opens and
//   closes the driver, while the device's feeder thread is not running (it starts
//   after CreatePrimaryBuffers and has ended before destruction).
// - The buffer switch (through IMIX::PrepareBuffer): the feeder thread. It takes
//   the mixer lock and buffer locks, allocates nothing and makes no system call.
// - Every other operation: any thread. CreateSoundBuffer and ReleaseSoundBuffer
//   take the mixer lock; the tone operations do not (their generators handle a
//   request made while a signal plays without waiting for it); the flags are
//   atomics read once per block.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include "mixing/asio_types.h"
#include "mixing/audio_buffer.h"
#include "mixing/device_state.h"
#include "mixing/imix.h"
#include "mixing/sound_buffer_table.h"
#include "platform/clock.h"
#include "signals/tone_generator.h"

namespace calyra {

inline constexpr int kMixerErrorTextChars = 128;  // terminator included
// The rate the mixer asks its device for.
inline constexpr double kMixerSampleRate = 44100.0;
// Channel selectors of the main tone (low two bits of the request).
inline constexpr int kToneBoth = 0;
inline constexpr int kToneLeft = 1;
inline constexpr int kToneRight = 2;

// The steady real clock a Mixer times tone set-ups with unless given another.
const Clock& DefaultMixerClock();

template <typename Device>
class BasicMixer {
 public:
  // `device` is not owned and must outlive the Mixer; `window` is handed to its
  // init. The tone stopwatch of GenerateSineWavA/B runs on `clock` (which must
  // outlive the Mixer), or on a steady real clock. Check InitSuccess afterwards:
  // false when another Mixer lives, the device is null or refuses init (ErrorText
  // then holds its message), has no output channel, or its output is not 16-bit.
  BasicMixer(Device* device, void* window, const Clock& clock = DefaultMixerClock());
  // Stops the device, disposes its buffers and deletes every sound buffer.
  ~BasicMixer();
  BasicMixer(const BasicMixer&) = delete;
  BasicMixer& operator=(const BasicMixer&) = delete;

  bool InitSuccess() const { return initSuccess_; }
  std::string_view ErrorText() const { return errorText_; }

  // Creates the device's buffers (one output pair) with this mixer's callbacks
  // and the three tone generators. The buffer switch looks at no more than
  // `maxSoundBuffers` table slots. False for a limit outside 0 .. kMaxSoundBuffers,
  // a second call, a device that refuses createBuffers, or a created channel that
  // is inactive, of another sample type or without half-buffers.
  bool CreatePrimaryBuffers(int maxSoundBuffers);

  // A new sound buffer in the table, rendered at the device's block size and rate;
  // starts the device at the first one. Null when the table is full, the
  // description is null or unusable, or the device does not start. The buffer
  // stays the Mixer's: give it back with ReleaseSoundBuffer.
  AudioBuffer* CreateSoundBuffer(const BufferDescription* description);
  // Deletes the buffer under the mixer lock and packs the table; a pointer not
  // in the table is ignored.
  void ReleaseSoundBuffer(const ASIOAudioBuffer* buffer);
  // Number of sound buffers in the table.
  int BufferCount() const;

  // Music mode: while on, the melody voices A (left) and B (right) play instead
  // of the mix, or silence when wav is off; no sound buffer advances meanwhile.
  void EnableMusic(bool on);
  // Wav starts on.
  void EnableWav(bool on);

  // Tone requests. Ranges are the driver table's to check; the generators refuse
  // or ignore what they cannot play (busy, too short), changing nothing. Each
  // starts the device first if needed and does nothing if it will not start.
  // `channelSelector` (low two bits): kToneLeft, kToneRight, else both channels.
  void GenerateSineWav(int channelSelector, double frequencyHz, double durationS, std::uint32_t attenuationDb);
  // Voice A (left) / B (right): the microseconds the set-up took (also when the
  // generator refused), 0 without the generator or when the device will not start.
  std::uint32_t GenerateSineWavA(double frequencyHz, double durationS, std::uint32_t attenuationDb);
  std::uint32_t GenerateSineWavB(double frequencyHz, double durationS, std::uint32_t attenuationDb);
  // A request during a sweep restarts that sweep, with its own values and channels.
  void GenerateSweepWav(int channelSelector, double startHz, double endHz, double sweepS,
                        std::uint32_t attenuationDb);
  void GenerateSweepWavA(double startHz, double endHz, double sweepS, std::uint32_t attenuationDb);
  void GenerateSweepWavB(double startHz, double endHz, double sweepS, std::uint32_t attenuationDb);

  // The device's output latency as this mixer records it: always 0, since the
  // driver table answers latency itself.
  std::uint32_t GetLatency() const;
  // The device's current rate rounded down; 0 when it reports an error or the
  // Mixer did not initialise.
  std::uint32_t GetSampleRate();
  // True when the device accepts and takes `rate`.
  bool SetSampleRate(std::uint32_t rate);
  // The master attenuation in 6 dB steps, 0 .. kMaxOutputShift (clamped).
  void SetAttenuationLevel(int level);

  // What the device was given in createBuffers (empty until InitSuccess).
  const ASIOCallbacks& Callbacks() const { return callbacks_; }

 private:
  static void BufferSwitchEntry(std::int32_t halfIndex, bool directProcess);
  static void SampleRateChangedEntry(double sampleRate);
  static std::int32_t HostMessageEntry(std::int32_t selector, std::int32_t value);

  void BufferSwitch(std::int32_t halfIndex);
  std::int32_t HostMessage(std::int32_t selector, std::int32_t value);
  void RenderMainTone(std::int16_t* left, std::int16_t* right);
  void ZeroHalves(int half);
  bool EnsureStarted();
  std::uint32_t TimedSine(ToneGenerator* voice, double frequencyHz, double durationS, std::uint32_t attenuationDb);
  void StoreRate(double rate);

  char errorText_[kMixerErrorTextChars] = {};
  bool registered_ = false;  // this Mixer holds the process-wide pointer
  bool initSuccess_ = false;
  std::atomic<bool> started_{false};
  bool buffersCreated_ = false;
  Device* device_;
  const Clock* clock_;
  ASIOSampleType outputSampleType_ = 0;
  ASIOCallbacks callbacks_;
  // Filled at construction and by CreatePrimaryBuffers, before the feeder runs;
  // its sampleRate is the rate at construction, the live one is sampleRate_.
  DeviceState state_{};
  std::uint32_t halfBufferBytes_ = 0;
  SoundBufferTable table_;
  std::atomic<std::uint16_t> nextBufferNumber_{0};
  std::mutex startLock_;  // serialises the device's first start; never nested
  std::atomic<double> sampleRate_{0.0};
  std::atomic<std::uint32_t> wholeRate_{0};
  std::unique_ptr<ToneGenerator> mainTone_;
  std::unique_ptr<ToneGenerator> toneA_;
  std::unique_ptr<ToneGenerator> toneB_;
  std::atomic<bool> music_{false};
  std::atomic<bool> wav_{true};
  // Set while the main tone plays; the first mixed block afterwards puts the
  // device back on the whole-number rate. Block thread only.
  bool rateRestore_ = false;

  inline static std::atomic<BasicMixer*> live_{nullptr};
};

extern template class BasicMixer<IMIX>;
using Mixer = BasicMixer<IMIX>;

}  // namespace calyra
