#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <span>
#include <vector>

#include "drivers/common/device_settings.h"
#include "drivers/common/mixer_driver.h"
#include "drivers/common/output_driver.h"
#include "drivers/mmsys_wav/wave_out_stream.h"
#include "platform/clock.h"
#include "settings/stored_device_settings.h"

namespace calyra {

// The list of the Options dialog: the product name of each wave-out device
// whose capabilities can be read, in device order, until one does not fit.
// Returns the number of wave-out devices (also those not listed).
unsigned ListWaveOutDeviceNames(std::span<char, kDeviceListBytes> block);

// The MMSys Wav driver: the Mixer over an IMIX device whose blocks a
// WaveOutStream queues on a wave-out device. The player uses the one of
// DriverFor(DriverType::MmsysWav); its state is its members.
//
// Configure, Open and Close (and SetClock and the OutputDriver members but
// ErrorText) belong to one thread at a time and never overlap with any other
// operation. The rest may be called from any thread while the driver is open,
// and return null, false or 0 with no effect while it is not; GetLatency alone
// answers the block size Configure chose.
class MmsysWavDriver final : public MixerDriver {
 public:
  // `stored` gives Configure the stored device and block size; it must
  // outlive the driver.
  explicit MmsysWavDriver(const StoredDeviceSettings& stored) : stored_(stored) {}
  ~MmsysWavDriver() override { Close(); }
  MmsysWavDriver(const MmsysWavDriver&) = delete;
  MmsysWavDriver& operator=(const MmsysWavDriver&) = delete;

  // Counts the wave-out devices (none when the capabilities of one cannot be
  // read: false) and chooses the device and the block size from the
  // arguments, the stored settings or "WavConfig.txt". Closes the driver
  // first if it is open.
  bool Configure(int blockFrames, int deviceIndex) override;
  // Opens the configured device, builds the IMIX and the Mixer with room for
  // maxSoundBuffers, and starts the stream with eight silent blocks. False
  // before a successful Configure, or when the device refuses the format or
  // does not open, or the Mixer fails; the caller then calls Close. An open
  // driver is closed first.
  bool Open(void* window, int maxSoundBuffers) override;
  // Stops the stream, waits for its feeder, closes the device, deletes the
  // Mixer and the IMIX; each step only for what exists. Returns promptly.
  // ErrorText keeps what the stream last said.
  void Close() override;

  // The block size in frames as Configure chose it (also while closed).
  std::uint32_t GetLatency() override;
  void GetOutputPosition(std::uint64_t& mixedFrames, std::uint64_t& heardFrames) override;

  // The wave-out devices' names as ListWaveOutDeviceNames gives them.
  std::vector<std::string> DeviceNames() override;
  // The last wave-out device.
  int RenderDeviceIndex() override;
  void SetRenderTarget(RenderTarget target) override { renderTarget_ = std::move(target); }
  std::string ErrorText() const override;

  // The device index Configure chose: a position in the wave-out device list.
  int DeviceIndex() const { return deviceIndex_; }
  // The clock the Mixers of later Opens time tone set-ups with; the steady
  // clock until set. It must outlive them. On the render device the render
  // target's clock, when it has one, is used instead.
  void SetClock(const Clock& clock) { clock_ = &clock; }
  // Underruns of the open stream so far; 0 without a stream.
  std::uint64_t Underruns() const;

 private:
  const StoredDeviceSettings& stored_;
  RenderTarget renderTarget_;
  // Why the last Configure or Open failed, or what the stream said at Close.
  std::string lastError_;
  // Close deletes the stream first: its feeder runs the IMIX and the Mixer.
  std::unique_ptr<WaveOutStream> stream_;
  const Clock* clock_ = &DefaultMixerClock();
  int deviceIndex_ = 0;
  int bufSize_ = 0;  // frames per block
  bool configured_ = false;
};

}  // namespace calyra
