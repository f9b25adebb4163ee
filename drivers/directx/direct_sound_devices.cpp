/*
 * Lists the output devices for the DirectX driver, as a capped table and as the Options dialog's
 * name block, and opens one as a looping buffer whose device is fed a quarter block at a time.
 */
#include "drivers/directx/direct_sound_devices.h"

#include <algorithm>

#include "drivers/directx/direct_sound_stream.h"
#include "drivers/directx/looping_buffer.h"

namespace calyra {
namespace {

// The pump moves a quarter block at a time, and the device holds at most two
// blocks: a short write-cursor lead, which leaves the feeder most of the ring.
constexpr std::uint32_t kPeriodsPerBlock = 4;
constexpr std::uint32_t kLeadBlocks = 2;

}  // namespace

DirectSoundDeviceTable DirectSoundDeviceTable::Enumerate() {
  DirectSoundDeviceTable table;
  for (OutputDevice& device : ListOutputDevices()) {
    // Devices past the cap are left out of the table.
    if (table.Count() == kMaxDirectSoundDevices) break;
    DirectSoundDevice& entry = table.entries_.emplace_back();
    const std::size_t length = std::min(device.name.size(), kMaxDeviceDescriptionChars);
    std::copy_n(device.name.begin(), length, entry.description);
    entry.device = std::move(device);
  }
  return table;
}

unsigned ListDirectSoundDeviceNames(std::span<char, kDeviceListBytes> block) {
  unsigned count = 0;
  std::size_t used = 0;
  for (const OutputDevice& device : ListOutputDevices()) {
    // Stops at the first name that does not fit, so the count is the names in the block and later
    // names are not tried.
    if (!AppendDeviceName(block, used, device.name)) break;
    ++count;
  }
  return count;
}

std::unique_ptr<SecondaryBuffer> OpenDirectSoundBuffer(const OutputDevice& device, const OutputSettings& output,
                                                       const Clock& clock, std::string& error) {
  const std::uint32_t blockFrames = output.blockFrames;
  const std::uint32_t periodFrames = blockFrames / kPeriodsPerBlock;
  // Example: 576 frames give periods of 144; 130 frames, or fewer than 4, are refused.
  if (periodFrames == 0 || blockFrames % kPeriodsPerBlock != 0) {
    error = "cannot open " + device.name + ": blocks of " + std::to_string(blockFrames) + " frames";
    return nullptr;
  }
  OutputSettings periods = output;
  periods.blockFrames = periodFrames;
  std::unique_ptr<AudioOutput> opened = device.backend->Open(device.name, periods, error);
  if (!opened) return nullptr;
  const std::uint32_t blockBytes = blockFrames * kOutputFrameBytes;
  // With 576-frame blocks: 2304-byte blocks, 576-byte periods and a lead of 4608 bytes.
  return LoopingBuffer::Create(std::move(opened), clock, kDirectSoundRingBlocks * blockBytes,
                               periodFrames * kOutputFrameBytes, kLeadBlocks * blockBytes, error);
}

}  // namespace calyra
