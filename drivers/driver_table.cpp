#include "drivers/driver_table.h"

#include "drivers/mmsys_wav_driver.h"

namespace calyra {
namespace {

// Stands in for the DirectX and ASIO drivers until they exist, and is then
// replaced by them: it finds no device, so Configure is false and the engine
// runs without a driver; every other operation is that of a closed driver.
class NoDeviceDriver final : public DriverOps {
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
  void GetOutputPosition(std::uint64_t& mixedFrames, std::uint64_t& heardFrames) override {
    mixedFrames = heardFrames = 0;
  }
};

}  // namespace

DriverOps& DriverFor(DriverType type) {
  static NoDeviceDriver noDevice;
  switch (type) {
    case DriverType::MmsysWav:
      return MmsysWavDriver::Instance();
    case DriverType::Asio:
    case DriverType::DirectX:
      break;
  }
  return noDevice;
}

}  // namespace calyra
