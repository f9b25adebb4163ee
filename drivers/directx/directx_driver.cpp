/*
 * Implements the DirectX driver's lifecycle over a DirectSoundStream. Configure enumerates a fresh
 * device table and settles the device index and block size. Open builds the stream on the chosen
 * clock, opens and silences its looping buffer, makes the Mixer, and only then hands the stream
 * the IMIX and starts it. Close keeps the stream's error text, then destroys the stream before
 * deleting the Mixer. The diagnostics forward to the stream and answer 0 or empty without one.
 */
#include "drivers/directx/directx_driver.h"

#include <array>
#include <new>

#include "drivers/common/device_settings.h"
#include "settings/app_settings.h"

namespace calyra {
namespace {

// A function-local static, made on first call and shared by every driver that has not been given a
// clock by SetClock.
Clock& SteadyDriverClock() {
  static SteadyClock clock;
  return clock;
}

}  // namespace

DirectXDriver::DirectXDriver(const StoredDeviceSettings& stored) : stored_(stored), clock_(&SteadyDriverClock()) {}

bool DirectXDriver::Configure(int blockFrames, int deviceIndex) {
  Close();
  lastError_.clear();
  // These are reset before enumerating, so a failed Configure leaves configured_ false and Open
  // refusing.
  configured_ = false;
  deviceIndex_ = 0;
  bufSize_ = kDefaultBufSize;
  devices_ = DirectSoundDeviceTable::Enumerate();
  if (devices_.Count() == 0) {
    lastError_ = "no output device";
    return false;
  }
  const DeviceSettings settings = ChooseDeviceSettings(devices_.Count(), blockFrames, deviceIndex, stored_,
                                                       DriverConfigFileName(kDriverIdDirectX));
  deviceIndex_ = settings.deviceIndex;
  bufSize_ = settings.bufSize;
  configured_ = true;
  return true;
}

bool DirectXDriver::Open(void* window, int maxSoundBuffers) {
  Close();
  lastError_.clear();
  // Only the first reason is kept, so a specific one that OpenDirectSoundBuffer wrote into
  // lastError_ survives the generic text.
  const auto fail = [this](const char* why) {
    if (lastError_.empty()) lastError_ = why;
    return false;
  };
  if (!configured_) return fail("the driver has no device");
  // An index past the table opens device 0: index 9 with a table of 8 gives device 0.
  const OutputDevice& device = devices_.Entry(deviceIndex_ < devices_.Count() ? deviceIndex_ : 0).device;
  // Only the render backend uses the render target's clock, and only when it has one; every other
  // device sleeps on clock_.
  Clock& clock = device.backend == &RenderBackend() && renderTarget_.clock != nullptr ? *renderTarget_.clock : *clock_;
  stream_.reset(new (std::nothrow) DirectSoundStream(clock));
  if (!stream_) return fail("out of memory");
  const OutputSettings output{.blockFrames = static_cast<std::uint32_t>(bufSize_), .render = renderTarget_};
  std::unique_ptr<SecondaryBuffer> buffer = OpenDirectSoundBuffer(device, output, clock, lastError_);
  // A buffer that SetBuffer refuses is dropped with the call; the stream without a buffer stays
  // until Close.
  if (!buffer || !stream_->SetBuffer(std::move(buffer))) return fail("the looping buffer could not be made");
  if (!stream_->Clear()) {
    stream_.reset();
    return fail("the looping buffer could not be silenced");
  }
  // The Mixer gets the ring's block count and the stream's block size in bytes, so its blocks
  // match what the feeder prepares.
  if (!MakeMixer(DriverType::DirectX, kDirectSoundRingBlocks, stream_->BlockBytes(), window, clock, maxSoundBuffers)) {
    return fail("the mixer could not be made");
  }
  // The source is set only after MakeMixer, because Imix exists only then; Start refuses without a
  // source.
  stream_->SetSource(Imix());
  if (!stream_->Start()) return fail("the looping buffer did not start");
  return true;
}

void DirectXDriver::Close() {
  if (stream_) {
    // The stream's error is read before it is destroyed, so ErrorText still reports it after
    // Close.
    if (std::string streamError = stream_->ErrorText(); !streamError.empty()) lastError_ = std::move(streamError);
    stream_->Stop();
    // Destroying the stream ends the feeder before DeleteMixer, since the feeder calls into the
    // IMIX.
    stream_.reset();
  }
  DeleteMixer();
}

std::uint32_t DirectXDriver::GetLatency() { return static_cast<std::uint32_t>(bufSize_); }

void DirectXDriver::GetOutputPosition(std::uint64_t& mixedFrames, std::uint64_t& heardFrames) {
  mixedFrames = heardFrames = 0;
  if (stream_) stream_->GetOutputPosition(mixedFrames, heardFrames);
}

std::uint64_t DirectXDriver::BlocksSkipped() const { return stream_ ? stream_->BlocksSkipped() : 0; }

std::uint64_t DirectXDriver::Resyncs() const { return stream_ ? stream_->Resyncs() : 0; }

std::uint64_t DirectXDriver::Underruns() const { return stream_ ? stream_->Underruns() : 0; }

std::string DirectXDriver::ErrorText() const {
  if (stream_) {
    if (std::string streamError = stream_->ErrorText(); !streamError.empty()) return streamError;
  }
  return lastError_;
}

std::vector<std::string> DirectXDriver::DeviceNames() {
  std::array<char, kDeviceListBytes> block{};
  const unsigned count = ListDirectSoundDeviceNames(block);
  std::vector<std::string> names;
  // Walks the NUL-terminated names by stepping past each name and its terminator: "A\0BB\0" gives
  // offsets 0 then 2.
  for (std::size_t offset = 0; names.size() < count; offset += names.back().size() + 1) {
    names.emplace_back(block.data() + offset);
  }
  return names;
}

// The render device is the last listed output device; an empty list gives -1.
int DirectXDriver::RenderDeviceIndex() { return static_cast<int>(ListOutputDevices().size()) - 1; }

}  // namespace calyra
