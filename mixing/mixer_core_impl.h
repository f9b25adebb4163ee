/*
 * The constructor claims the process-wide live_ pointer, initialises the device, records its
 * channels, block sizes and rate, and checks channel 0's sample type; only on success does it fill
 * the callback table. CreateDeviceBuffers hands those callbacks to createBuffers, and the static
 * entry points then route each buffer switch and host message through live_ to the mixer holding
 * it. The device starts lazily, in EnsureStarted, on the first sound buffer or tone request.
 * Shutdown stops the device, frees everything and releases live_.
 */
#pragma once

// The definitions of MixerCore, for the mixers' .cpp files and for code that
// puts a mixer over another device (tests).

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "mixing/host_messages.h"
#include "mixing/mixer_core.h"
#include "signals/perf_stopwatch.h"

namespace calyra {
namespace mixer_detail {

// A device rate rounded down to whole Hz, 0 for a rate that is not a usable number.
inline std::uint32_t WholeRate(double rate) {
  constexpr double kMax = std::numeric_limits<std::uint32_t>::max();
  // !(rate >= 0.0) is true for NaN as well as for negatives, so both give 0; rates at or above the
  // uint32 maximum saturate instead of overflowing the cast. Example: 44100.9 gives 44100.
  if (!(rate >= 0.0)) return 0;
  return rate >= kMax ? std::numeric_limits<std::uint32_t>::max() : static_cast<std::uint32_t>(rate);
}

}  // namespace mixer_detail

template <typename Device>
MixerCore<Device>::MixerCore(Device* device, void* window, const Clock& clock, SampleTypeCheck accepts)
    : device_(device), clock_(&clock) {
  MixerCore* none = nullptr;
  // Succeeds only while no mixer of this Device type holds live_; a second mixer returns here with
  // registered_ false, so its Shutdown leaves the live mixer's device and pointer alone.
  if (!live_.compare_exchange_strong(none, this, std::memory_order_acq_rel)) return;
  registered_ = true;
  // A null device still holds live_ until Shutdown, but initSuccess_ stays false, so every later
  // operation refuses.
  if (device_ == nullptr) return;
  if (!device_->init(window)) {
    char message[kASIOErrorMessageChars] = {};
    device_->getErrorMessage(message);
    // Forcing the terminator keeps strlen inside message even if the device filled every
    // character.
    message[kASIOErrorMessageChars - 1] = '\0';
    std::memcpy(errorText_, message, std::strlen(message) + 1);
    return;
  }
  device_->getChannels(&state_.inputChannels, &state_.outputChannels);
  device_->getBufferSize(&state_.minimumBlockFrames, &state_.maximumBlockFrames, &state_.preferredBlockFrames,
                         &state_.blockGranularity);
  // The result of setSampleRate is not checked: the rate read back, not the one asked for, is what
  // StoreRate caches.
  device_->setSampleRate(kMixerSampleRate);
  device_->getSampleRate(&state_.sampleRate);
  StoreRate(state_.sampleRate);
  if (state_.outputChannels <= 0) return;

  // The mix leaves through output channel 0 and its partner.
  ASIOChannelInfo first{};
  first.channelNumber = 0;
  first.isInput = false;
  // Channel 0's sample type becomes the one every channel created later in CreateDeviceBuffers
  // must match.
  if (device_->getChannelInfo(&first) != kASIOOk) return;
  outputSampleType_ = first.sampleType;
  if (!accepts(outputSampleType_)) return;

  initSuccess_ = true;
  state_.outputPairCount = 1;
  // Probes whether the device answers outputReady, recorded for the buffer switch to decide
  // whether to call it.
  state_.postOutput = device_->outputReady() == kASIOOk;
  // The callbacks are filled only on success, so a failed mixer keeps Callbacks() empty; with no
  // time-info callback the device uses bufferSwitch.
  callbacks_.bufferSwitch = &BufferSwitchEntry;
  callbacks_.sampleRateDidChange = &SampleRateChangedEntry;
  callbacks_.asioMessage = &HostMessageEntry;
  callbacks_.bufferSwitchTimeInfo = nullptr;
}

template <typename Device>
MixerCore<Device>::~MixerCore() {
  Shutdown();
}

template <typename Device>
void MixerCore<Device>::Shutdown() {
  // Runs at most once per registration, and never for a mixer that did not claim live_.
  if (!registered_) return;
  if (device_ != nullptr) {
    // Stopping first means no buffer switch reads the half-buffers or sound buffers freed below.
    device_->stop();
    if (buffersCreated_) {
      device_->disposeBuffers();
      buffersCreated_ = false;
    }
  }
  table_.ReleaseAll();
  mainTone_.reset();
  toneA_.reset();
  toneB_.reset();
  registered_ = false;
  // Cleared last: from here on the entry points find no mixer and do nothing.
  live_.store(nullptr, std::memory_order_release);
}

template <typename Device>
bool MixerCore<Device>::CreateDeviceBuffers(int maxSoundBuffers) {
  // initSuccess_ also guarantees device_ is not null.
  if (!initSuccess_ || buffersCreated_ || maxSoundBuffers < 0 || maxSoundBuffers > kMaxSoundBuffers) {
    return false;
  }
  // A block of no frames would leave nothing to render into.
  if (state_.preferredBlockFrames <= 0) return false;
  state_.maxSoundBuffers = maxSoundBuffers;
  state_.inputBufferCount = 0;
  // With one pair this asks for two output records, channels 0 and 1, each with both halves null
  // until createBuffers fills them.
  state_.outputBufferCount = 2 * state_.outputPairCount;
  for (int i = 0; i < state_.outputBufferCount; ++i) state_.bufferInfos[i] = ASIOBufferInfo{false, i, {nullptr, nullptr}};
  if (device_->createBuffers(state_.bufferInfos, state_.outputBufferCount, state_.preferredBlockFrames, &callbacks_) !=
      kASIOOk) {
    return false;
  }
  // From here on the device holds buffers that destruction must dispose of.
  buffersCreated_ = true;
  // Each created channel is queried again; a failure here returns false with buffersCreated_
  // already true, so destruction still disposes the buffers.
  for (int i = 0; i < state_.outputBufferCount; ++i) {
    const ASIOBufferInfo& buffer = state_.bufferInfos[i];
    ASIOChannelInfo& channel = state_.channelInfos[i];
    channel = ASIOChannelInfo{};
    channel.channelNumber = buffer.channelNumber;
    channel.isInput = buffer.isInput;
    if (device_->getChannelInfo(&channel) != kASIOOk || !channel.isActive ||
        channel.sampleType != outputSampleType_ || buffer.buffers[0] == nullptr || buffer.buffers[1] == nullptr) {
      return false;
    }
  }
  return true;
}

template <typename Device>
void MixerCore<Device>::MakeToneGenerators(ToneSampleFormat format) {
  // The generators' block matches the block the device was asked to create buffers of.
  const auto frames = static_cast<std::uint32_t>(state_.preferredBlockFrames);
  mainTone_ = ToneGenerator::Create(frames, format);
  toneA_ = ToneGenerator::Create(frames, format);
  toneB_ = ToneGenerator::Create(frames, format);
}

template <typename Device>
AudioBuffer* MixerCore<Device>::CreateSoundBuffer(const BufferDescription* description) {
  // The full-table check comes before allocating; table_.Add may still refuse and return null
  // below.
  if (!initSuccess_ || description == nullptr || table_.Count() == kMaxSoundBuffers) return nullptr;
  // nothrow turns an allocation failure into null; the buffer number is a 16-bit counter that
  // wraps, and the max with 0 keeps a negative block size from becoming a huge unsigned one.
  std::unique_ptr<AudioBuffer> buffer(new (std::nothrow) AudioBuffer(
      description, static_cast<std::uint32_t>(std::max(state_.preferredBlockFrames, 0)),
      wholeRate_.load(std::memory_order_relaxed), nextBufferNumber_.fetch_add(1, std::memory_order_relaxed),
      sixteenBit_));
  if (!buffer || !buffer->InitSuccess()) return nullptr;
  AudioBuffer* added = table_.Add(std::move(buffer));
  if (added == nullptr) return nullptr;
  // Starting after the buffer is in the table means the first buffer switch already finds it; on
  // failure Release deletes it so the caller never holds it.
  if (!EnsureStarted()) {
    table_.Release(added);
    return nullptr;
  }
  return added;
}

template <typename Device>
void MixerCore<Device>::ReleaseSoundBuffer(const ASIOAudioBuffer* buffer) {
  table_.Release(buffer);
}

template <typename Device>
int MixerCore<Device>::BufferCount() const {
  return table_.Count();
}

template <typename Device>
void MixerCore<Device>::EnableMusic(bool on) {
  music_.store(on, std::memory_order_relaxed);
}

template <typename Device>
void MixerCore<Device>::EnableWav(bool on) {
  wav_.store(on, std::memory_order_relaxed);
}

template <typename Device>
void MixerCore<Device>::GenerateSineWav(int channelSelector, double frequencyHz, double durationS,
                                        std::uint32_t attenuationDb) {
  // The rate comes from the cache, not the device; it is refreshed only by the constructor,
  // GetSampleRate and SetSampleRate.
  if (!mainTone_ || !EnsureStarted()) return;
  mainTone_->SetupSine(sampleRate_.load(std::memory_order_relaxed), frequencyHz, durationS, attenuationDb,
                       channelSelector);
}

template <typename Device>
std::uint32_t MixerCore<Device>::GenerateSineWavA(double frequencyHz, double durationS,
                                                  std::uint32_t attenuationDb) {
  return TimedSine(toneA_.get(), frequencyHz, durationS, attenuationDb);
}

template <typename Device>
std::uint32_t MixerCore<Device>::GenerateSineWavB(double frequencyHz, double durationS,
                                                  std::uint32_t attenuationDb) {
  return TimedSine(toneB_.get(), frequencyHz, durationS, attenuationDb);
}

template <typename Device>
void MixerCore<Device>::GenerateSweepWav(int channelSelector, double startHz, double endHz, double sweepS,
                                         std::uint32_t attenuationDb) {
  if (!mainTone_ || !EnsureStarted()) return;
  mainTone_->SetupSweep(sampleRate_.load(std::memory_order_relaxed), startHz, endHz, sweepS, attenuationDb,
                        channelSelector);
}

template <typename Device>
void MixerCore<Device>::GenerateSweepWavA(double startHz, double endHz, double sweepS,
                                          std::uint32_t attenuationDb) {
  if (!toneA_ || !EnsureStarted()) return;
  toneA_->SetupSweep(sampleRate_.load(std::memory_order_relaxed), startHz, endHz, sweepS, attenuationDb);
}

template <typename Device>
void MixerCore<Device>::GenerateSweepWavB(double startHz, double endHz, double sweepS,
                                          std::uint32_t attenuationDb) {
  if (!toneB_ || !EnsureStarted()) return;
  toneB_->SetupSweep(sampleRate_.load(std::memory_order_relaxed), startHz, endHz, sweepS, attenuationDb);
}

template <typename Device>
std::uint32_t MixerCore<Device>::GetSampleRate() {
  if (!initSuccess_) return 0;
  double rate = 0.0;
  if (device_->getSampleRate(&rate) != kASIOOk) return 0;
  StoreRate(rate);
  return mixer_detail::WholeRate(rate);
}

template <typename Device>
bool MixerCore<Device>::SetSampleRate(std::uint32_t rate) {
  if (!initSuccess_) return false;
  const ASIOError possible = device_->canSampleRate(static_cast<double>(rate));
  if (possible == kASIONoClock || possible == kASIONotPresent) return false;
  if (device_->setSampleRate(static_cast<double>(rate)) != kASIOOk) return false;
  double actual = 0.0;
  if (device_->getSampleRate(&actual) == kASIOOk) StoreRate(actual);
  return true;
}

template <typename Device>
void MixerCore<Device>::BufferSwitchEntry(std::int32_t halfIndex, bool /*directProcess*/) {
  // Any nonzero half index is treated as half 1; a switch arriving while no mixer is live is
  // dropped.
  if (MixerCore* mixer = live_.load(std::memory_order_acquire)) mixer->BufferSwitch(halfIndex == 0 ? 0 : 1);
}

// Rate-change notices are ignored; the cached rate follows only the queries in this file.
template <typename Device>
void MixerCore<Device>::SampleRateChangedEntry(double /*sampleRate*/) {}

template <typename Device>
std::int32_t MixerCore<Device>::HostMessageEntry(std::int32_t selector, std::int32_t value) {
  MixerCore* mixer = live_.load(std::memory_order_acquire);
  // Answers 0 when no mixer is live.
  return mixer == nullptr ? 0 : mixer->HostMessage(selector, value);
}

template <typename Device>
std::int32_t MixerCore<Device>::HostMessage(std::int32_t selector, std::int32_t value) {
  // A reset request stops the device before the shared answer is given.
  if (selector == kASIOResetRequest) device_->stop();
  return AnswerHostMessage(selector, value);
}

template <typename Device>
bool MixerCore<Device>::MainToneActive() {
  // Called per block; each block the main tone plays marks the rate for restoring.
  if (!mainTone_ || !(mainTone_->SineActive() || mainTone_->SweepActive())) return false;
  rateRestore_ = true;
  return true;
}

template <typename Device>
void MixerCore<Device>::MixPlaying(DeviceState& target, int half, std::uint32_t zeroBytes) {
  // The lock is held through rendering, so CreateSoundBuffer and ReleaseSoundBuffer wait for the
  // block to finish.
  const auto lock = table_.LockForMixing();
  const PlayingBuffers playing = table_.ListPlaying(state_.maxSoundBuffers);
  // With nothing playing only the half-buffers are zeroed, and a pending rate restore waits for
  // the first block that has a playing buffer.
  if (playing.count == 0) {
    for (int p = 0; p < target.outputPairCount; ++p) {
      const OutputPair pair = target.Pair(p);
      std::memset(pair.left[half], 0, zeroBytes);
      std::memset(pair.right[half], 0, zeroBytes);
    }
    return;
  }
  if (rateRestore_) {
    // The restore uses the whole-Hz rate: a cached 44100.5 puts the device on 44100.
    device_->setSampleRate(static_cast<double>(wholeRate_.load(std::memory_order_relaxed)));
    rateRestore_ = false;
  }
  RenderPlayingBuffers(playing, target, half);
}

template <typename Device>
bool MixerCore<Device>::EnsureStarted() {
  // Double-checked: the acquire fast path skips the lock once started, and the re-check under the
  // lock makes two racing first requests start the device only once; a failed start leaves
  // started_ false so the next request tries again.
  if (started_.load(std::memory_order_acquire)) return true;
  std::lock_guard guard(startLock_);
  if (started_.load(std::memory_order_relaxed)) return true;
  if (device_->start() != kASIOOk) return false;
  started_.store(true, std::memory_order_release);
  return true;
}

template <typename Device>
std::uint32_t MixerCore<Device>::TimedSine(ToneGenerator* voice, double frequencyHz, double durationS,
                                           std::uint32_t attenuationDb) {
  // A stopwatch per call: voices A and B may be set up from different threads.
  PerfStopwatch stopwatch(*clock_);
  // The measured time includes EnsureStarted, so the first request also times the device start;
  // the early return gives 0 without stopping the watch.
  stopwatch.Start();
  if (voice == nullptr || !EnsureStarted()) return 0;
  voice->SetupSine(sampleRate_.load(std::memory_order_relaxed), frequencyHz, durationS, attenuationDb);
  stopwatch.Stop();
  return stopwatch.ElapsedMicros();
}

template <typename Device>
void MixerCore<Device>::StoreRate(double rate) {
  // Relaxed stores: another thread may briefly see the double and the whole-Hz value out of step.
  sampleRate_.store(rate, std::memory_order_relaxed);
  wholeRate_.store(mixer_detail::WholeRate(rate), std::memory_order_relaxed);
}

}  // namespace calyra
