/*
 * Defines BasicMixer's members for any device type. Construction hands the core the device,
 * window, clock and a predicate that accepts only 16-bit integer samples, and destruction shuts
 * the core down. CreatePrimaryBuffers must succeed before BufferSwitch can do its work, because it
 * fixes halfBufferBytes_ and creates 16-bit tone generators. Each BufferSwitch fetches the left
 * and right half-buffers for one half and fills them in one of three modes: music mode (two tone
 * generators or silence), the main tone, or mixing of the playing sound buffers.
 */
#pragma once

// The definitions of BasicMixer, for mixer.cpp (which instantiates Mixer) and for
// code that puts a BasicMixer over another device.

#include <algorithm>
#include <cstring>

#include "mixing/mixer.h"
#include "mixing/mixer_core_impl.h"

namespace calyra {
namespace mixer_detail {

// Renders the tone's sine, else its sweep, into `out` (and `copy`); silence
// when neither plays.
inline void RenderTone(ToneGenerator& tone, std::int16_t* out, std::int16_t* copy) {
  // Sine takes precedence, so a generator with both sine and sweep active renders only its sine.
  if (tone.SineActive()) {
    tone.RenderSine16(out, copy);
  } else if (tone.SweepActive()) {
    tone.RenderSweep16(out, copy);
  } else {
    // Silence spans the generator's own BlockFrames, not halfBufferBytes_.
    std::fill_n(out, tone.BlockFrames(), std::int16_t{0});
    // Callers that write a single channel pass a null copy.
    if (copy != nullptr) std::fill_n(copy, tone.BlockFrames(), std::int16_t{0});
  }
}

// Handed to the core at construction; only kASIOSampleInt16 satisfies it.
inline bool IsInt16(ASIOSampleType type) { return type == kASIOSampleInt16; }

}  // namespace mixer_detail

template <typename Device>
BasicMixer<Device>::BasicMixer(Device* device, void* window, const Clock& clock)
    : Core(device, window, clock, &mixer_detail::IsInt16) {}

template <typename Device>
BasicMixer<Device>::~BasicMixer() {
  // The body runs before the core's destructor, while halfBufferBytes_ still exists.
  this->Shutdown();
}

template <typename Device>
bool BasicMixer<Device>::CreatePrimaryBuffers(int maxSoundBuffers) {
  // On failure, halfBufferBytes_ and the tone generators are left as they were.
  if (!this->CreateDeviceBuffers(maxSoundBuffers)) return false;
  // One channel's half-buffer in bytes. For example, 512 preferred frames give 1024 bytes, the
  // length every memset in BufferSwitch and RenderMainTone clears.
  halfBufferBytes_ = static_cast<std::uint32_t>(this->state_.preferredBlockFrames) * sizeof(std::int16_t);
  this->MakeToneGenerators(ToneSampleFormat::kInt16);
  return true;
}

template <typename Device>
std::uint32_t BasicMixer<Device>::GetLatency() const {
  // A negative latency is clamped to 0 before the unsigned conversion, so -1 reports 0 rather than
  // a huge value.
  return static_cast<std::uint32_t>(std::max(this->state_.outputLatency, 0));
}

template <typename Device>
void BasicMixer<Device>::SetAttenuationLevel(int level) {
  // Ignored until initialisation has succeeded.
  if (this->InitSuccess()) this->device_->SetOutputShift(level);
}

template <typename Device>
void BasicMixer<Device>::BufferSwitch(int half) {
  DeviceState& state = this->state_;
  auto* left = static_cast<std::int16_t*>(state.bufferInfos[0].buffers[half]);
  auto* right = static_cast<std::int16_t*>(state.bufferInfos[1].buffers[half]);
  // Without device buffers the switch does nothing, and outputReady is not called either.
  if (left == nullptr || right == nullptr) return;

  // Music mode outranks both the main tone and mixing. Each flag is read once per block.
  if (this->music_.load(std::memory_order_relaxed)) {
    // Both generators must exist: A feeds the left channel and B the right, otherwise the block is
    // silent.
    if (this->wav_.load(std::memory_order_relaxed) && this->toneA_ && this->toneB_) {
      mixer_detail::RenderTone(*this->toneA_, left, nullptr);
      mixer_detail::RenderTone(*this->toneB_, right, nullptr);
    } else {
      std::memset(left, 0, halfBufferBytes_);
      std::memset(right, 0, halfBufferBytes_);
    }
  } else if (this->MainToneActive()) {
    RenderMainTone(left, right);
  } else {
    this->MixPlaying(state, half, halfBufferBytes_);
  }
  // Called after whichever mode filled the block.
  if (state.postOutput) this->device_->outputReady();
}

// The selector was published with the playing tone, so a refused request never
// re-routes it.
template <typename Device>
void BasicMixer<Device>::RenderMainTone(std::int16_t* left, std::int16_t* right) {
  // A left or right selector clears the other channel first. Any other value writes the same tone
  // to both channels through the copy pointer.
  switch (this->mainTone_->ChannelSelector()) {
    case kToneLeft:
      std::memset(right, 0, halfBufferBytes_);
      mixer_detail::RenderTone(*this->mainTone_, left, nullptr);
      break;
    case kToneRight:
      std::memset(left, 0, halfBufferBytes_);
      mixer_detail::RenderTone(*this->mainTone_, right, nullptr);
      break;
    default:
      mixer_detail::RenderTone(*this->mainTone_, left, right);
      break;
  }
}

}  // namespace calyra
