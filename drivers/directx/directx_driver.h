#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "drivers/common/mixer_driver.h"
#include "drivers/common/output_driver.h"
#include "drivers/directx/direct_sound_devices.h"
#include "drivers/directx/direct_sound_stream.h"
#include "platform/clock.h"
#include "settings/stored_device_settings.h"

namespace calyra {

// The DirectX driver: the Mixer over an IMIX device whose blocks a
// DirectSoundStream writes into a looping buffer on an output device. The
// player uses the one of DriverFor(DriverType::DirectX); its state is its
// members.
//
// Configure, Open and Close (and SetClock and the OutputDriver members but
// ErrorText) belong to one thread at a time and never overlap with any other
// operation. The rest may be called from any thread while the driver is open,
// and return null, false or 0 with no effect while it is not; GetLatency alone
// answers the block size Configure chose.
class DirectXDriver final : public MixerDriver {
 public:
  // `stored` gives Configure the stored device and block size; it must
  // outlive the driver.
  explicit DirectXDriver(const StoredDeviceSettings& stored);
  ~DirectXDriver() override { Close(); }
  DirectXDriver(const DirectXDriver&) = delete;
  DirectXDriver& operator=(const DirectXDriver&) = delete;

  // Lists the devices into a new table of at most eight (false when there is
  // none) and chooses the device and the block size from the arguments, the
  // stored settings or "DxConfig.txt". Closes the driver first if it is open.
  bool Configure(int blockFrames, int deviceIndex) override;
  // Opens the configured device (device 0 for an index past the table) with a
  // looping buffer of eight blocks, silences it, builds the IMIX and the Mixer
  // with room for maxSoundBuffers, and starts the feeder and the buffer.
  // False before a successful Configure, or when the device does not open,
  // the buffer cannot be silenced, or the Mixer fails; the caller then calls
  // Close. An open driver is closed first.
  bool Open(void* window, int maxSoundBuffers) override;
  // Stops the buffer, ends the feeder (within one of its sleeps at most),
  // closes the device, deletes the Mixer and the IMIX; each step only for
  // what exists. ErrorText keeps what the stream last said.
  void Close() override;

  // The block size in frames as Configure chose it (also while closed).
  std::uint32_t GetLatency() override;
  // From the feeder's cursor accounting: the ring's eight blocks lie between
  // what is mixed and what is heard.
  void GetOutputPosition(std::uint64_t& mixedFrames, std::uint64_t& heardFrames) override;

  // Every output device's description (ListDirectSoundDeviceNames).
  std::vector<std::string> DeviceNames() override;
  // The last output device (which Configure maps to device 0 when it lies
  // past the table of eight).
  int RenderDeviceIndex() override;
  void SetRenderTarget(RenderTarget target) override { renderTarget_ = std::move(target); }
  std::string ErrorText() const override;

  // The device index Configure chose: a position in its device table.
  int DeviceIndex() const { return deviceIndex_; }
  // The devices Configure found (empty before).
  const DirectSoundDeviceTable& Devices() const { return devices_; }
  // The clock the feeders of later Opens sleep on and their Mixers time tone
  // set-ups with, the steady clock until set; it must outlive the opened
  // driver. On the render device the render target's clock, when it has one,
  // paces the feeder instead, so a VirtualClock renders offline.
  void SetClock(Clock& clock) { clock_ = &clock; }
  // Diagnostics of the open stream: blocks skipped and resynchronisations of
  // the feeder, and the device's underruns. 0 without a stream.
  std::uint64_t BlocksSkipped() const;
  std::uint64_t Resyncs() const;
  std::uint64_t Underruns() const;

 private:
  const StoredDeviceSettings& stored_;
  RenderTarget renderTarget_;

  // Close deletes the stream first: its feeder runs the IMIX and the Mixer.
  std::unique_ptr<DirectSoundStream> stream_;
  DirectSoundDeviceTable devices_;
  Clock* clock_;
  // Why the last Configure or Open failed, or what the stream said at Close.
  std::string lastError_;
  int deviceIndex_ = 0;
  int bufSize_ = 0;  // frames per block
  bool configured_ = false;
};

}  // namespace calyra
