/*
 * Emulates an output-only ASIO driver with 16-bit channels, one fixed sample rate and one block
 * size taken from halfBufferBytes. createBuffers allocates two zeroed half-buffers per channel and
 * keeps the host's callbacks. After that, each PrepareBuffer call has the host render into half 0
 * through bufferSwitch, interleaves left and right into the device block with the current output
 * shift, and keeps the block's peaks in a ring of level slots, so that currentLevels_ follows the
 * block the device is playing. Before createBuffers, or after disposeBuffers, PrepareBuffer writes
 * silence.
 */
#include "mixing/imix.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <new>

namespace calyra {
namespace {

static_assert(std::endian::native == std::endian::little, "blocks are written as 16-bit little-endian");

constexpr std::int32_t kASIOVersion = 2;
constexpr std::int32_t kIMIXDriverVersion = 1;
constexpr int kRenderHalf = 0;
constexpr const char* kChannelNames[kIMIXChannels] = {"Chn0", "Chn1"};
constexpr char kNoLevelSlotsMessage[] = "Level slots not allocated";

// Copies at most capacity - 1 characters and always terminates. A null destination is ignored,
// while source is read and must not be null.
void CopyText(char* destination, const char* source, std::size_t capacity) {
  if (destination == nullptr) return;
  std::size_t length = 0;
  while (length + 1 < capacity && source[length] != '\0') ++length;
  std::memcpy(destination, source, length);
  destination[length] = '\0';
}

// Magnitude in 16-bit arithmetic: |-32768| wraps to -32768, which never raises a peak.
int Magnitude16(std::int16_t sample) {
  return sample == std::numeric_limits<std::int16_t>::min() ? 0 : (sample < 0 ? -sample : sample);
}

// Interleaves `frames` frames of the two channels, each sample shifted right
// arithmetically by `shift`, and returns the packed peaks after the shift.
std::uint32_t Interleave(std::uint8_t* block, const std::int16_t* left, const std::int16_t* right,
                         std::uint32_t frames, int shift) {
  int peakLeft = 0;
  int peakRight = 0;
  for (std::uint32_t f = 0; f < frames; ++f) {
    // Arithmetic shift rounds toward negative infinity: with shift 1, a sample of -3 becomes -2
    // and 3 becomes 1.
    const std::int16_t frame[2] = {static_cast<std::int16_t>(left[f] >> shift),
                                   static_cast<std::int16_t>(right[f] >> shift)};
    std::memcpy(block + std::size_t{f} * kIMIXFrameBytes, frame, kIMIXFrameBytes);
    peakLeft = std::max(peakLeft, Magnitude16(frame[0]));
    peakRight = std::max(peakRight, Magnitude16(frame[1]));
  }
  // Left peak in the upper 16 bits, right peak in the lower: peaks 1000 and 200 pack to 65536200.
  return static_cast<std::uint32_t>(peakLeft) << 16 | static_cast<std::uint32_t>(peakRight);
}

}  // namespace

IMIX::IMIX(const char* name, int levelSlotCount, std::uint32_t halfBufferBytes)
    : halfBufferBytes_(halfBufferBytes) {
  driverInfo_.asioVersion = kASIOVersion;
  driverInfo_.driverVersion = kIMIXDriverVersion;
  CopyText(driverInfo_.name, name == nullptr ? "" : name, kASIODriverNameChars);
  for (int channel = 0; channel < kIMIXChannels; ++channel) {
    ASIOChannelInfo& info = channelInfos_[channel];
    info.channelNumber = channel;
    info.isInput = false;
    info.isActive = true;
    info.channelGroup = 0;
    info.sampleType = kASIOSampleInt16;
    CopyText(info.name, kChannelNames[channel], kASIOChannelNameChars);
    bufferInfos_[channel] = ASIOBufferInfo{false, channel, {nullptr, nullptr}};
  }
  // A non-positive count allocates nothing; like a failed allocation, it leaves init returning
  // false and the error message set.
  if (levelSlotCount > 0) {
    levelSlots_.reset(new (std::nothrow) std::uint32_t[static_cast<std::size_t>(levelSlotCount)]());
  }
  if (levelSlots_) {
    levelSlotCount_ = levelSlotCount;
  } else {
    CopyText(driverInfo_.errorMessage, kNoLevelSlotsMessage, kASIOErrorMessageChars);
  }
}

IMIX::~IMIX() = default;

bool IMIX::init(void* /*systemReference*/) { return levelSlots_ != nullptr; }

void IMIX::getDriverName(char* name) const {
  CopyText(name, driverInfo_.name, kASIODriverNameChars);
}

std::int32_t IMIX::getDriverVersion() const { return driverInfo_.driverVersion; }

void IMIX::getErrorMessage(char* text) const {
  CopyText(text, driverInfo_.errorMessage, kASIOErrorMessageChars);
}

ASIOError IMIX::start() { return kASIOOk; }

ASIOError IMIX::stop() { return kASIOOk; }

ASIOError IMIX::getChannels(std::int32_t* inputs, std::int32_t* outputs) const {
  if (inputs != nullptr) *inputs = 0;
  if (outputs != nullptr) *outputs = kIMIXChannels;
  return kASIOOk;
}

ASIOError IMIX::getLatencies(std::int32_t* input, std::int32_t* output) const {
  if (input != nullptr) *input = 0;
  if (output != nullptr) {
    // Reported output latency is the whole slot ring, slots times frames per half-buffer: 4 slots
    // of 256 frames give 1024. It is widened to 64 bits and clamped to int32.
    const std::int64_t frames = std::int64_t{levelSlotCount_} * (halfBufferBytes_ / kIMIXFrameBytes);
    *output = static_cast<std::int32_t>(std::min<std::int64_t>(frames, std::numeric_limits<std::int32_t>::max()));
  }
  return kASIOOk;
}

ASIOError IMIX::getBufferSize(std::int32_t* minimum, std::int32_t* maximum, std::int32_t* preferred,
                              std::int32_t* granularity) const {
  // The one block size: minimum, maximum and preferred are all the half-buffer's frame count, so
  // granularity is 0.
  const auto frames = static_cast<std::int32_t>(halfBufferBytes_ / kIMIXFrameBytes);
  if (minimum != nullptr) *minimum = frames;
  if (maximum != nullptr) *maximum = frames;
  if (preferred != nullptr) *preferred = frames;
  if (granularity != nullptr) *granularity = 0;
  return kASIOOk;
}

ASIOError IMIX::canSampleRate(double sampleRate) const {
  // An exact comparison, so only the single fixed rate is accepted; setSampleRate changes nothing
  // and just reports this result.
  return sampleRate == kIMIXSampleRate ? kASIOOk : kASIONotPresent;
}

ASIOError IMIX::getSampleRate(double* sampleRate) const {
  if (sampleRate == nullptr) return kASIOInvalidParameter;
  *sampleRate = kIMIXSampleRate;
  return kASIOOk;
}

ASIOError IMIX::setSampleRate(double sampleRate) { return canSampleRate(sampleRate); }

ASIOError IMIX::getClockSources(ASIOClockSource* /*sources*/, std::int32_t* /*count*/) {
  return kASIONotPresent;
}

ASIOError IMIX::setClockSource(std::int32_t /*index*/) { return kASIONotPresent; }

ASIOError IMIX::getSamplePosition(std::int64_t* /*position*/, std::int64_t* /*timeStampNs*/) {
  return kASIONotPresent;
}

ASIOError IMIX::getChannelInfo(ASIOChannelInfo* info) const {
  if (info == nullptr || info->channelNumber < 0 || info->channelNumber >= kIMIXChannels) {
    return kASIOInvalidParameter;
  }
  *info = channelInfos_[info->channelNumber];
  return kASIOOk;
}

ASIOError IMIX::createBuffers(ASIOBufferInfo* records, std::int32_t count, std::int32_t /*bufferFrames*/,
                              const ASIOCallbacks* callbacks) {
  // A missing bufferSwitch is reported as kASIONoMemory, and a null record array or fewer than
  // kIMIXChannels records as an invalid parameter, before anything is released.
  if (callbacks == nullptr || callbacks->bufferSwitch == nullptr) return kASIONoMemory;
  if (records == nullptr || count < kIMIXChannels) return kASIOInvalidParameter;
  // Releases any earlier buffers and callbacks first, so a later failure leaves the driver with
  // none and PrepareBuffer renders silence.
  disposeBuffers();
  if (halfBufferBytes_ / kIMIXFrameBytes == 0) return kASIONoMemory;
  // Rounded up to whole samples; the host renders halfBufferBytes / 4 of them.
  const std::size_t samples = (std::size_t{halfBufferBytes_} + 1) / 2;
  for (int half = 0; half < 2; ++half) {
    for (auto& channel : halfBuffers_) {
      // Value-initialised, so a half reads as silence until the host writes it.
      channel[half].reset(new (std::nothrow) std::int16_t[samples]());
      if (!channel[half]) {
        disposeBuffers();
        return kASIONoMemory;
      }
    }
  }
  // Callbacks are kept only after every allocation has succeeded, so bufferSwitch is never called
  // while a half-buffer is missing.
  callbacks_ = *callbacks;
  for (int channel = 0; channel < kIMIXChannels; ++channel) {
    bufferInfos_[channel].buffers[0] = halfBuffers_[channel][0].get();
    bufferInfos_[channel].buffers[1] = halfBuffers_[channel][1].get();
    // Only the first kIMIXChannels records are filled; any further records within count are left
    // as they were.
    records[channel] = bufferInfos_[channel];
  }
  return kASIOOk;
}

ASIOError IMIX::disposeBuffers() {
  for (int channel = 0; channel < kIMIXChannels; ++channel) {
    bufferInfos_[channel].buffers[0] = nullptr;
    bufferInfos_[channel].buffers[1] = nullptr;
    halfBuffers_[channel][0].reset();
    halfBuffers_[channel][1].reset();
  }
  callbacks_ = ASIOCallbacks{};
  return kASIOOk;
}

ASIOError IMIX::controlPanel() { return kASIONotPresent; }

ASIOError IMIX::future(std::int32_t /*selector*/, void* /*options*/) { return kASIONotPresent; }

ASIOError IMIX::outputReady() { return kASIOOk; }

// Per call, the host renders into half 0 through bufferSwitch, that half is interleaved into the
// block, and the unused tail is zeroed. Returns the packed peaks, which are 0 when nothing was
// rendered.
std::uint32_t IMIX::PrepareBuffer(void* block, int slotIndex, std::uint32_t blockBytes) {
  if (block == nullptr) return 0;
  auto* out = static_cast<std::uint8_t*>(block);
  const std::int16_t* left = halfBuffers_[0][kRenderHalf].get();
  const std::int16_t* right = halfBuffers_[1][kRenderHalf].get();
  std::uint32_t frames = 0;
  std::uint32_t peaks = 0;
  if (left != nullptr && right != nullptr && callbacks_.bufferSwitch != nullptr) {
    callbacks_.bufferSwitch(kRenderHalf, true);
    // Bounded by both sizes: a block with room for 512 frames and half-buffers of 256 frames gets
    // 256 frames of audio and 256 of zeroes.
    frames = std::min(blockBytes / kIMIXFrameBytes, halfBufferBytes_ / kIMIXFrameBytes);
    peaks = Interleave(out, left, right, frames, outputShift_.load(std::memory_order_relaxed));
  }
  const std::uint32_t written = frames * kIMIXFrameBytes;
  // Without buffers or callbacks, written is 0 and the whole block is zeroed.
  std::memset(out + written, 0, blockBytes - written);

  // An out-of-range slot index skips the level bookkeeping, but the block is still rendered and
  // the event still signalled.
  if (slotIndex >= 0 && slotIndex < levelSlotCount_) {
    // The driver's ring is levelSlotCount_ blocks deep: what this slot held was
    // prepared one cycle ago and is the block the device is playing now.
    currentLevels_.store(levelSlots_[slotIndex], std::memory_order_relaxed);
    levelSlots_[slotIndex] = peaks;
  }
  // Signalled on every call, silent blocks included.
  blockEvent_.Set();
  return peaks;
}

void IMIX::PublishLevels(std::uint32_t levels) { currentLevels_.store(levels, std::memory_order_relaxed); }

void IMIX::SetOutputShift(int shift) {
  // Clamped, so -3 becomes 0 and anything above kMaxOutputShift becomes kMaxOutputShift.
  outputShift_.store(std::clamp(shift, 0, kMaxOutputShift), std::memory_order_relaxed);
}

int IMIX::OutputShift() const { return outputShift_.load(std::memory_order_relaxed); }

std::uint32_t IMIX::CurrentLevels() const { return currentLevels_.load(std::memory_order_relaxed); }

AutoResetEvent* IMIX::BlockEvent() { return &blockEvent_; }

}  // namespace calyra
