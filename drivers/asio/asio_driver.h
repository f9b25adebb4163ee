#pragma once

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "drivers/asio/asio_driver_catalog.h"
#include "drivers/asio/render_pacing_clock.h"
#include "drivers/common/device_settings.h"
#include "drivers/common/mixer_forwarding_driver.h"
#include "mixing/asio_buffers.h"
#include "platform/clock.h"
#include "settings/stored_device_settings.h"

namespace calyra {

// The list of the Options dialog: the name of each registered driver (cut to
// 255 bytes) until one does not fit. Returns the number of drivers. The
// catalogue's lines about untrusted registrations go to `warnings`.
unsigned ListAsioDriverNames(std::span<char, kDeviceListBytes> block, std::ostream& warnings);

// The name under which an unregistered render driver is listed.
inline constexpr char kAsioRenderDriverName[] = "Calyra WAV-file driver";

// The ASIO driver: ASIOBuffers over a driver from the AsioDriverCatalog. The
// player uses the one of DriverFor(DriverType::Asio); its state is its
// members.
//
// Configure, Open and Close (and the set-up calls and the OutputDriver
// members but ErrorText) belong to one thread at a time and never overlap
// with any other operation. The rest may be called from any thread while the
// driver is open, and return null, false or 0 with no effect while it is not.
class AsioDriver final : public MixerForwardingDriver<ASIOBuffers> {
 public:
  // `stored` gives Configure the stored device index; `warnings` receives the
  // catalogue's lines about registrations it does not trust. Both must
  // outlive the driver.
  AsioDriver(const StoredDeviceSettings& stored, std::ostream& warnings);
  ~AsioDriver() override { Close(); }
  AsioDriver(const AsioDriver&) = delete;
  AsioDriver& operator=(const AsioDriver&) = delete;

  // Builds the catalogue, chooses the driver (the argument, else the stored
  // "Devnum", else the first character of "ASIOConfig.txt", else 0; an index
  // past the list becomes 0) and creates its instance. False, with the
  // catalogue gone, when no driver is registered or the instance cannot be
  // made (Status then holds the catalogue's code). The block size is the
  // driver's. Closes the driver first if it is open.
  bool Configure(int blockFrames, int deviceIndex) override;
  // Hands the driver its registered sample type (and on the render entry the
  // render target's clock and file), then builds ASIOBuffers with room for
  // maxSoundBuffers. False before a successful Configure, or when the driver
  // does not initialise or refuses its buffers; the caller then calls Close.
  bool Open(void* window, int maxSoundBuffers) override;
  // Deletes ASIOBuffers (which stops the driver), then the catalogue (which
  // deletes the instance and unloads its library); clears the level word.
  void Close() override;

  // The driver's preferred block size in frames; 0 while not open.
  std::uint32_t GetLatency() override;
  void GetOutputPosition(std::uint64_t& mixedFrames, std::uint64_t& heardFrames) override;
  AutoResetEvent* GetVUMeterEventHandle() override;
  std::uint32_t GetVUMeterLevels() override;

  std::vector<std::string> DeviceNames() override;
  // The registration of the render driver (see SetRenderDriver), else the
  // position after the registered drivers, where Configure adds it; -1
  // without a render driver.
  int RenderDeviceIndex() override;
  void SetRenderTarget(RenderTarget target) override { renderTarget_ = std::move(target); }
  std::string ErrorText() const override { return lastError_; }

  // The driver that renders into a file: used when Configure is given
  // RenderDeviceIndex. `sampleType` set overrides the registered one.
  void SetRenderDriver(std::string serverPath, std::optional<ASIOSampleType> sampleType);
  // The code of the last instance creation: 0 once an instance exists.
  ASIOError Status() const { return status_; }
  int DeviceIndex() const { return deviceIndex_; }
  // The clock ASIOBuffers times tone set-ups with; the steady clock until set.
  void SetClock(const Clock& clock) { clock_ = &clock; }

 private:
  // The registered entry whose server file is the render driver, or -1.
  int RegisteredRenderEntry(const AsioDriverCatalog& catalog) const;

  const StoredDeviceSettings& stored_;
  std::ostream& warnings_;
  std::string lastError_;
  RenderTarget renderTarget_;
  std::string renderDriverPath_;
  std::optional<ASIOSampleType> renderSampleType_;
  const Clock* clock_ = &DefaultMixerClock();
  // What the render driver paces its blocks by offline; goes after the instance.
  std::unique_ptr<RenderPacingClock> pacingClock_;
  // Close deletes the mixer first: it stops the instance the catalogue holds.
  std::unique_ptr<AsioDriverCatalog> catalog_;
  IASIO* instance_ = nullptr;  // the catalogue's
  ASIOError status_ = 1;
  int deviceIndex_ = 0;
  bool onRenderEntry_ = false;
  std::optional<ASIOSampleType> sampleType_;  // handed to the driver at Open
  std::atomic<std::uint32_t> levelWord_{0};
};

}  // namespace calyra
