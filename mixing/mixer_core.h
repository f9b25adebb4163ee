#pragma once

// MixerCore: what both mixers share. It drives an ASIO-style device as a host
// drives a driver (init, channels, block size, 44100 Hz, the channel records,
// createBuffers, start), owns the sound-buffer table and three tone
// generators, takes the tone requests and the rate queries, and answers the
// device's messages. The mixers derived from it differ in the sample types
// they accept and in their buffer switch: Mixer (mixer.h) over the emulated
// device, ASIOBuffers (asio_buffers.h) over a real driver.
//
// Only one mixer per device type lives at a time. The device's callbacks carry
// no context, so they reach the live mixer through one process-wide pointer
// per device type, claimed by the constructor and given up by the destructor;
// a mixer constructed while another lives touches nothing and reports
// InitSuccess false.
//
// Threads:
// - Construction, CreatePrimaryBuffers and destruction: the thread that opens
//   and closes the driver, while no buffer switch runs (the device starts
//   calling it after CreatePrimaryBuffers and has stopped before destruction).
// - The buffer switch: the device's thread. It takes the mixer lock and buffer
//   locks, allocates nothing.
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
#include "mixing/sound_buffer_table.h"
#include "platform/clock.h"
#include "signals/tone_generator.h"

namespace calyra {

inline constexpr int kMixerErrorTextChars = 128;  // terminator included
// The rate a mixer asks its device for.
inline constexpr double kMixerSampleRate = 44100.0;
// Channel selectors of the main tone (low two bits of the request).
inline constexpr int kToneBoth = 0;
inline constexpr int kToneLeft = 1;
inline constexpr int kToneRight = 2;

// The steady real clock a mixer times tone set-ups with unless given another.
const Clock& DefaultMixerClock();

template <typename Device>
class MixerCore {
 public:
  virtual ~MixerCore();
  MixerCore(const MixerCore&) = delete;
  MixerCore& operator=(const MixerCore&) = delete;

  bool InitSuccess() const { return initSuccess_; }
  std::string_view ErrorText() const { return errorText_; }

  // A new sound buffer in the table, rendered at the device's block size and
  // rate; starts the device at the first one. Null when the table is full, the
  // description is null or unusable, or the device does not start (the buffer
  // is then taken out of the table again). The buffer stays the mixer's: give
  // it back with ReleaseSoundBuffer.
  AudioBuffer* CreateSoundBuffer(const BufferDescription* description);
  // Deletes the buffer under the mixer lock and packs the table; a pointer not
  // in the table is ignored.
  void ReleaseSoundBuffer(const ASIOAudioBuffer* buffer);
  // Number of sound buffers in the table.
  int BufferCount() const;

  // Starts the device now rather than at the first sound buffer or tone;
  // false when it will not start. For a device whose buffer switches are what
  // moves an offline render on.
  bool StartDevice() { return EnsureStarted(); }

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

  // The device's current rate rounded down; 0 when it reports an error or the
  // mixer did not initialise.
  std::uint32_t GetSampleRate();
  // True when the device accepts and takes `rate`.
  bool SetSampleRate(std::uint32_t rate);

  // What the device was given in createBuffers (empty until InitSuccess).
  const ASIOCallbacks& Callbacks() const { return callbacks_; }

 protected:
  // Which output sample types of channel 0 the derived mixer can feed.
  using SampleTypeCheck = bool (*)(ASIOSampleType type);

  // Initialises `device` (not owned, must outlive the mixer) with `window`,
  // reads its channels and block sizes, asks for 44100 Hz and reads the rate
  // back, and takes channel 0's sample type. InitSuccess is false when another
  // mixer of this device type lives, the device is null or refuses init
  // (ErrorText then holds its message), has no output channel or reports a
  // sample type `accepts` refuses. Tone set-ups are timed on `clock`.
  MixerCore(Device* device, void* window, const Clock& clock, SampleTypeCheck accepts);

  // Creates the device's buffers (one output pair) with this mixer's callbacks.
  // False for a limit outside 0 .. kMaxSoundBuffers, a second call, a device
  // that refuses createBuffers, or a created channel that is inactive, of
  // another sample type or without half-buffers.
  bool CreateDeviceBuffers(int maxSoundBuffers);
  // The three generators, writing `format` in blocks of the preferred size. A
  // generator that cannot be made stays absent (its requests do nothing).
  void MakeToneGenerators(ToneSampleFormat format);

  // The device's thread, once per block.
  virtual void BufferSwitch(int half) = 0;
  // Stops the device, disposes its buffers, deletes every sound buffer and the
  // generators and gives up the process-wide pointer. A derived mixer calls it
  // first in its destructor, so that no buffer switch reaches it half
  // destroyed; later calls do nothing.
  void Shutdown();

  // Mixing mode, on the device's thread: under the mixer lock, renders the
  // playing buffers into `target`'s pairs at `half` (putting the device back on
  // the whole-number rate first after a tone), or, with nothing playing, zeroes
  // `zeroBytes` of both half-buffers `half` of every pair of `target`.
  void MixPlaying(DeviceState& target, int half, std::uint32_t zeroBytes);
  // Whether the main tone plays now; the rate is put back at the next mixed block.
  bool MainToneActive();

  Device* device_;
  DeviceState state_{};
  ASIOSampleType outputSampleType_ = 0;
  // The output width handed to every new sound buffer.
  bool sixteenBit_ = true;
  std::unique_ptr<ToneGenerator> mainTone_;
  std::unique_ptr<ToneGenerator> toneA_;
  std::unique_ptr<ToneGenerator> toneB_;
  std::atomic<bool> music_{false};
  std::atomic<bool> wav_{true};

 private:
  static void BufferSwitchEntry(std::int32_t halfIndex, bool directProcess);
  static void SampleRateChangedEntry(double sampleRate);
  static std::int32_t HostMessageEntry(std::int32_t selector, std::int32_t value);

  std::int32_t HostMessage(std::int32_t selector, std::int32_t value);
  bool EnsureStarted();
  std::uint32_t TimedSine(ToneGenerator* voice, double frequencyHz, double durationS, std::uint32_t attenuationDb);
  void StoreRate(double rate);

  char errorText_[kMixerErrorTextChars] = {};
  bool registered_ = false;  // this mixer holds the process-wide pointer
  bool initSuccess_ = false;
  std::atomic<bool> started_{false};
  bool buffersCreated_ = false;
  const Clock* clock_;
  ASIOCallbacks callbacks_;
  SoundBufferTable table_;
  std::atomic<std::uint16_t> nextBufferNumber_{0};
  std::mutex startLock_;  // serialises the device's first start; never nested
  std::atomic<double> sampleRate_{0.0};
  std::atomic<std::uint32_t> wholeRate_{0};
  // Set while the main tone plays; the first mixed block afterwards puts the
  // device back on the whole-number rate. Block thread only.
  bool rateRestore_ = false;

  inline static std::atomic<MixerCore*> live_{nullptr};
};

}  // namespace calyra
