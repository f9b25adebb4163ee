/*
 * Chooses the MMSys Wav and DirectX drivers' device index and block size from an argument, stored
 * settings or a text file, then forces both into range; also packs device names into the Options
 * dialog's fixed block.
 */
#include "drivers/common/device_settings.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>


namespace calyra {
namespace {

// Seven digits keep atoi within an int; digits has a zeroed eighth byte as its terminator.
constexpr int kMaxBufSizeDigits = 7;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Reads the device index and the block size from a driver's text file.
// False when there is no such file.
bool ReadConfigFile(std::string_view fileName, int& deviceIndex, int& bufSize) {
  const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(std::string(fileName).c_str(), "r"));
  if (!file) return false;
  // An empty file gives EOF - '0', a negative index that the range check turns into 0.
  deviceIndex = std::fgetc(file.get()) - '0';
  char digits[kMaxBufSizeDigits + 1] = {};
  int count = 0;
  for (int c = std::fgetc(file.get()); c != EOF; c = std::fgetc(file.get())) {
    if (c == '\n' || c == '\r') break;
    if (c < '0' || c > '9') continue;  // spaces, commas and anything else
    // For "1 10x24" the index is 1 and the block size 1024: the space and the x are dropped and
    // the digits run together.
    digits[count++] = static_cast<char>(c);
    if (count == kMaxBufSizeDigits) break;
  }
  bufSize = count == 0 ? 0 : std::atoi(digits);
  return true;
}

}  // namespace

DeviceSettings ChooseDeviceSettings(int deviceCount, int blockFrames, int device, const StoredDeviceSettings& stored,
                                    std::string_view configFileName) {
  DeviceSettings settings{0, kDefaultBufSize};
  if (device >= 0) {
    settings.deviceIndex = device;
    settings.bufSize = blockFrames;
  } else {
    bool haveDevice = false;
    bool haveBufSize = false;
    if (const std::optional<std::uint32_t> value = stored.Devnum()) {
      settings.deviceIndex = static_cast<int>(*value);
      haveDevice = true;
    }
    if (const std::optional<std::uint32_t> value = stored.BufSize()) {
      settings.bufSize = static_cast<int>(*value);
      haveBufSize = true;
    }
    if (!haveDevice || !haveBufSize) ReadConfigFile(configFileName, settings.deviceIndex, settings.bufSize);
  }
  // 1023 becomes 1020; 100 or 3000 become 576.
  if (settings.bufSize < kMinBufSize || settings.bufSize > kMaxBufSize) {
    settings.bufSize = kDefaultBufSize;
  } else {
    settings.bufSize -= settings.bufSize % 4;
  }
  // The unsigned cast puts a negative index, such as -16 from a leading space, above any count, so
  // it becomes 0.
  if (static_cast<unsigned>(settings.deviceIndex) >= static_cast<unsigned>(deviceCount)) settings.deviceIndex = 0;
  return settings;
}

bool AppendDeviceName(std::span<char, kDeviceListBytes> block, std::size_t& used, std::string_view name) {
  // The >= leaves a byte for the NUL: at used 2040 a 7-character name fills the block to 2048,
  // after which even an empty name is refused.
  if (used + name.size() >= block.size()) return false;
  std::memcpy(block.data() + used, name.data(), name.size());
  block[used + name.size()] = '\0';
  used += name.size() + 1;
  return true;
}

}  // namespace calyra
