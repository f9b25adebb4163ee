/*
 * Fills the driver's two output half-buffers at each buffer switch. It uses one of three sources:
 * voices A and B in music mode, the main test tone, or the general mix. It then writes the samples
 * in the driver's sample type, applies the attenuation shift and measures a peak per channel on a
 * 16-bit scale. Packed 24-bit output is first rendered into 32-bit intermediate buffers, which
 * Finish converts into the driver's buffers. CreatePrimaryBuffers sets frames_, halfBufferBytes_,
 * those buffers and the tone generators that BufferSwitch relies on.
 */
#include "mixing/asio_buffers.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "mixing/imix.h"
#include "mixing/mixer_core_impl.h"

namespace calyra {

// Explicit instantiation, so MixerCore's template members from mixer_core_impl.h are compiled here
// for IASIO.
template class MixerCore<IASIO>;

namespace {

constexpr int kInt24Bytes = 3;
// Mixed audio reaches the intermediate buffers as 16-bit samples << 16; packed
// 24-bit output keeps their upper 24 bits.
constexpr int kMixedToInt24Shift = 8;

bool IsSupportedType(ASIOSampleType type) {
  return type == kASIOSampleInt16 || type == kASIOSampleInt24 || type == kASIOSampleInt32;
}

// The absolute value on the 16-bit scale; the most negative value does not count.
std::uint16_t Magnitude16(std::int32_t sample16) {
  // Example: -5 gives 5, 32767 gives 32767, and -32768 gives 0.
  return sample16 <= -32768 ? 0 : static_cast<std::uint16_t>(sample16 < 0 ? -sample16 : sample16);
}

std::uint16_t Finish16(std::int16_t* samples, std::uint32_t frames, int shift) {
  std::uint16_t peak = 0;
  for (std::uint32_t i = 0; i < frames; ++i) {
    // The arithmetic right shift halves the amplitude once per step of `shift`, keeping the sign.
    const auto value = static_cast<std::int16_t>(samples[i] >> shift);
    samples[i] = value;
    peak = std::max(peak, Magnitude16(value));
  }
  return peak;
}

std::uint16_t Finish32(std::int32_t* samples, std::uint32_t frames, int shift) {
  std::uint16_t peak = 0;
  for (std::uint32_t i = 0; i < frames; ++i) {
    const std::int32_t value = samples[i] >> shift;
    samples[i] = value;
    // The peak is taken from the upper 16 bits, so a 32-bit sample is measured on the same 16-bit
    // scale as the other types.
    peak = std::max(peak, Magnitude16(value >> 16));
  }
  return peak;
}

void Put24(std::uint8_t* at, std::int32_t value) {
  const auto bits = static_cast<std::uint32_t>(value);
  at[0] = static_cast<std::uint8_t>(bits);
  at[1] = static_cast<std::uint8_t>(bits >> 8);
  at[2] = static_cast<std::uint8_t>(bits >> 16);
}

// The peak leaves out the block's last sample, as the driver's 24-bit meter
// has always done.
std::uint16_t Convert24(const std::int32_t* from, std::uint8_t* out, std::uint32_t frames, int shift) {
  if (frames == 0) return 0;
  std::int32_t peak24 = 0;
  // The loop stops one frame early; the last frame is written after it and never reaches peak24.
  for (std::uint32_t i = 0; i + 1 < frames; ++i) {
    const std::int32_t value = from[i] >> shift;
    Put24(out + kInt24Bytes * i, value);
    // -2^23 has no positive counterpart in 24 bits and does not count.
    if (value > -8388608) peak24 = std::max(peak24, value < 0 ? -value : value);
  }
  Put24(out + kInt24Bytes * (frames - 1), from[frames - 1] >> shift);
  // Dividing by 256 brings the 24-bit peak to the 16-bit scale, e.g. 8388607 / 256 = 32767.
  return static_cast<std::uint16_t>(peak24 / 256);
}

}  // namespace

ASIOBuffers::ASIOBuffers(void* window, IASIO* driver, std::atomic<std::uint32_t>* levelWord, const Clock& clock)
    : MixerCore(driver, window, clock, &IsSupportedType), levelWord_(levelWord) {
  // A zeroed word reads as silence until the first buffer switch publishes levels.
  if (levelWord_ != nullptr) levelWord_->store(0, std::memory_order_relaxed);
  sixteenBit_ = outputSampleType_ == kASIOSampleInt16;
}

ASIOBuffers::~ASIOBuffers() { Shutdown(); }

bool ASIOBuffers::CreatePrimaryBuffers(int maxSoundBuffers) {
  if (!CreateDeviceBuffers(maxSoundBuffers)) return false;
  // The driver's preferred block size, which CreateDeviceBuffers placed in state_.
  frames_ = static_cast<std::uint32_t>(state_.preferredBlockFrames);
  ToneSampleFormat format = ToneSampleFormat::kInt16;
  switch (outputSampleType_) {
    case kASIOSampleInt16:
      // Example for 256 frames: 512 bytes here, 768 for packed 24-bit and 1024 for 32-bit.
      halfBufferBytes_ = frames_ * sizeof(std::int16_t);
      break;
    case kASIOSampleInt24: {
      halfBufferBytes_ = frames_ * kInt24Bytes;
      format = ToneSampleFormat::kInt24In32;
      // The nothrow allocation yields null rather than throwing, and the trailing () zero-fills
      // the buffer.
      intermediateLeft_.reset(new (std::nothrow) std::int32_t[frames_]());
      intermediateRight_.reset(new (std::nothrow) std::int32_t[frames_]());
      if (!intermediateLeft_ || !intermediateRight_) return false;
      // A one-pair DeviceState over the intermediate buffers, so MixPlaying can mix into them
      // exactly as into the driver's buffers. Only half 0 is set, matching BufferSwitch's call.
      intermediateState_.outputPairCount = 1;
      intermediateState_.preferredBlockFrames = state_.preferredBlockFrames;
      intermediateState_.bufferInfos[0].buffers[0] = intermediateLeft_.get();
      intermediateState_.bufferInfos[1].buffers[0] = intermediateRight_.get();
      break;
    }
    default:
      halfBufferBytes_ = frames_ * sizeof(std::int32_t);
      format = ToneSampleFormat::kInt32;
      break;
  }
  MakeToneGenerators(format);
  return true;
}

std::uint32_t ASIOBuffers::GetLatency() const {
  // A negative preferred size reports as 0.
  return InitSuccess() ? static_cast<std::uint32_t>(std::max(state_.preferredBlockFrames, 0)) : 0;
}

void ASIOBuffers::SetAttenuationLevel(int level) {
  attenuation_.store(std::clamp(level, 0, kMaxOutputShift), std::memory_order_relaxed);
}

AutoResetEvent* ASIOBuffers::GetVUMeterEventHandle() { return InitSuccess() ? &levelEvent_ : nullptr; }

void ASIOBuffers::BufferSwitch(int half) {
  void* const left = state_.bufferInfos[0].buffers[half];
  void* const right = state_.bufferInfos[1].buffers[half];
  // With no half-buffers, nothing is written and no levels or events are published.
  if (left == nullptr || right == nullptr) return;
  const int shift = attenuation_.load(std::memory_order_relaxed);
  std::uint16_t leftPeak = 0;
  std::uint16_t rightPeak = 0;

  if (music_.load(std::memory_order_relaxed)) {
    if (wav_.load(std::memory_order_relaxed) && toneA_ && toneB_) {
      RenderVoices(left, right, leftPeak, rightPeak, shift);
    } else {
      // Music mode without a wave or tone generators writes silence, and both peaks stay 0.
      std::memset(left, 0, halfBufferBytes_);
      std::memset(right, 0, halfBufferBytes_);
    }
  } else if (MainToneActive()) {
    RenderMainTone(left, right, leftPeak, rightPeak);
  } else if (outputSampleType_ == kASIOSampleInt24) {
    // Always half 0 of the intermediate pair, with a byte count of 32-bit samples rather than the
    // packed half size.
    MixPlaying(intermediateState_, 0, frames_ * sizeof(std::int32_t));
    leftPeak = Finish(left, intermediateLeft_.get(), shift, true);
    rightPeak = Finish(right, intermediateRight_.get(), shift, true);
  } else {
    MixPlaying(state_, half, halfBufferBytes_);
    leftPeak = Finish(left, nullptr, shift, true);
    rightPeak = Finish(right, nullptr, shift, true);
  }

  const std::uint32_t current = (std::uint32_t{leftPeak} << 16) | rightPeak;
  // The word receives the peaks of the block before this one, so it lags the audio just prepared
  // by one block.
  if (levelWord_ != nullptr) levelWord_->store(previousLevels_, std::memory_order_relaxed);
  previousLevels_ = current;
  // The release store pairs with the acquire load in BlocksSwitched.
  blocksSwitched_.fetch_add(1, std::memory_order_release);
  levelEvent_.Set();
  // outputReady is called only when the driver asked for it after each switch.
  if (state_.postOutput) device_->outputReady();
}

void ASIOBuffers::RenderVoices(void* left, void* right, std::uint16_t& leftPeak, std::uint16_t& rightPeak,
                               int shift) {
  // The 24-bit type renders each voice through the intermediate left buffer.
  const bool packed = outputSampleType_ == kASIOSampleInt24;
  // Both voices share one scratch buffer. Each is converted into its own channel before the next
  // render overwrites it.
  void* const scratch = intermediateLeft_.get();
  if (RenderToneInto(*toneA_, packed ? scratch : left, nullptr)) {
    // mixed is false because tone generators already render at the output's scale, with no extra 8
    // bits.
    leftPeak = Finish(left, packed ? intermediateLeft_.get() : nullptr, shift, false);
  } else {
    std::memset(left, 0, halfBufferBytes_);
  }
  if (RenderToneInto(*toneB_, packed ? scratch : right, nullptr)) {
    rightPeak = Finish(right, packed ? intermediateLeft_.get() : nullptr, shift, false);
  } else {
    std::memset(right, 0, halfBufferBytes_);
  }
}

void ASIOBuffers::RenderMainTone(void* left, void* right, std::uint16_t& leftPeak, std::uint16_t& rightPeak) {
  const int selector = mainTone_->ChannelSelector();
  void* const target = selector == kToneRight ? right : left;
  void* const other = selector == kToneRight ? left : right;
  // Any selector other than left or right plays on both channels, with left as the target.
  const bool both = selector != kToneLeft && selector != kToneRight;
  std::uint16_t peak = 0;
  if (outputSampleType_ == kASIOSampleInt24) {
    if (RenderToneInto(*mainTone_, intermediateLeft_.get(), nullptr)) {
      // Shift 0 keeps the main tone unattenuated.
      peak = Finish(target, intermediateLeft_.get(), 0, false);
    } else {
      std::memset(target, 0, halfBufferBytes_);
    }
    if (both) {
      // For 24-bit output the already packed target is copied, since the generator wrote only into
      // the intermediate buffer.
      std::memcpy(other, target, halfBufferBytes_);
    } else {
      std::memset(other, 0, halfBufferBytes_);
    }
  } else {
    // For 16-bit and 32-bit output, the generator writes the second channel directly through
    // `copy` when both are wanted.
    if (!both) std::memset(other, 0, halfBufferBytes_);
    if (RenderToneInto(*mainTone_, target, both ? other : nullptr)) {
      peak = Finish(target, nullptr, 0, false);
    } else {
      std::memset(target, 0, halfBufferBytes_);
      if (both) std::memset(other, 0, halfBufferBytes_);
    }
  }
  // Only a channel that carries the tone reports its peak.
  leftPeak = selector == kToneRight ? 0 : peak;
  rightPeak = selector == kToneLeft ? 0 : peak;
}

bool ASIOBuffers::RenderToneInto(ToneGenerator& tone, void* out, void* copy) {
  const bool sine = tone.SineActive();
  if (!sine && !tone.SweepActive()) return false;
  if (outputSampleType_ == kASIOSampleInt16) {
    auto* out16 = static_cast<std::int16_t*>(out);
    auto* copy16 = static_cast<std::int16_t*>(copy);
    // Sine takes precedence when both sine and sweep are active.
    sine ? tone.RenderSine16(out16, copy16) : tone.RenderSweep16(out16, copy16);
  } else {
    auto* out32 = static_cast<std::int32_t*>(out);
    auto* copy32 = static_cast<std::int32_t*>(copy);
    sine ? tone.RenderSine32(out32, copy32) : tone.RenderSweep32(out32, copy32);
  }
  return true;
}

std::uint16_t ASIOBuffers::Finish(void* channel, const std::int32_t* from, int shift, bool mixed) {
  switch (outputSampleType_) {
    case kASIOSampleInt16:
      return Finish16(static_cast<std::int16_t*>(channel), frames_, shift);
    case kASIOSampleInt24:
      // The 24-bit case reads the intermediate `from`, not the channel's current contents.
      return Convert24(from, static_cast<std::uint8_t*>(channel), frames_, shift + (mixed ? kMixedToInt24Shift : 0));
    default:
      return Finish32(static_cast<std::int32_t*>(channel), frames_, shift);
  }
}

}  // namespace calyra
