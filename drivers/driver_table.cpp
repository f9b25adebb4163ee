#include "drivers/driver_table.h"

#include "drivers/directx/directx_driver.h"
#include "drivers/mmsys_wav/mmsys_wav_driver.h"
#include "settings/stored_device_settings.h"

namespace calyra {
namespace {

// Stands in for the ASIO driver until it exists, and is then replaced by it: it finds no device, so Configure is false and the engine
// runs without a driver; every other operation is that of a closed driver.
class NoDeviceDriver final : public OutputDriver {
 public:
  bool Configure(int, int) override { return false; }
  bool Open(void*, int) override { return false; }
  void Close() override {}
  ASIOAudioBuffer* CreateSoundBuffer(const BufferDescription*) override { return nullptr; }
  void ReleaseSoundBuffer(ASIOAudioBuffer*) override {}
  bool SetSampleRate(std::uint32_t) override { return false; }
  std::uint32_t GetSampleRate() override { return 0; }
  std::uint32_t GetLatency() override { return 0; }
  void EnableMusic(bool) override {}
  void EnableWav(bool) override {}
  void GenerateSineWav(int, double, double, std::uint32_t) override {}
  void GenerateSweepWav(int, double, double, double, std::uint32_t) override {}
  std::uint32_t GenerateSineWavA(double, double, std::uint32_t) override { return 0; }
  std::uint32_t GenerateSineWavB(double, double, std::uint32_t) override { return 0; }
  void GenerateSweepWavA(double, double, double, std::uint32_t) override {}
  void GenerateSweepWavB(double, double, double, std::uint32_t) override {}
  AutoResetEvent* GetVUMeterEventHandle() override { return nullptr; }
  std::uint32_t GetVUMeterLevels() override { return 0; }
  void SetAttenuationLevel(int) override {}
  std::vector<std::string> DeviceNames() override { return {}; }
  int RenderDeviceIndex() override { return -1; }
  void SetRenderTarget(RenderTarget) override {}
  std::string ErrorText() const override { return "the driver has no devices yet"; }
  void GetOutputPosition(std::uint64_t& mixedFrames, std::uint64_t& heardFrames) override {
    mixedFrames = heardFrames = 0;
  }
};

}  // namespace

OutputDriver& DriverFor(DriverType type) {
  // Never destroyed: a driver left open at exit must not be torn down after
  // the objects its threads use.
  static NoDeviceDriver* const noDevice = new NoDeviceDriver;
  static MmsysWavDriver* const mmsysWav = new MmsysWavDriver(OptionsKeyDeviceSettings());
  static DirectXDriver* const directX = new DirectXDriver(OptionsKeyDeviceSettings());
  switch (type) {
    case DriverType::MmsysWav:
      return *mmsysWav;
    case DriverType::DirectX:
      return *directX;
    case DriverType::Asio:
      break;
  }
  return *noDevice;
}

}  // namespace calyra
