/*
 * Checks how ChooseDeviceSettings picks a device index and a block size in frames, and how
 * AppendDeviceName packs NUL-terminated names into a fixed block. The inputs are explicit
 * arguments, stored option values and a per-driver config file. Each case removes user.reg and the
 * config file, writes only what it needs, then calls ChooseDeviceSettings once, so no case sees
 * another's files. The tables pin down the order of precedence and the fallbacks: device 0 and 576
 * frames when nothing usable is found.
 */
#include "drivers/common/device_settings.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

#include "settings/app_settings.h"
#include "settings/stored_device_settings.h"
#include "tests/support/drivers_fixture.h"

namespace calyra {
namespace {

class ChooseDeviceSettingsTest : public test::DriversTest {
 protected:
  // Writes user.reg as a registry export of the Options key with the given value lines appended,
  // so Devnum and BufSize can be stored as dwords or, as one case does, as text.
  void WriteOptions(const std::string& values) const {
    WriteFile("user.reg",
              "Windows Registry Editor Version 5.00\n\n"
              "[HKEY_CURRENT_USER\\Software\\Quillfen\\Calyra\\Options]\n" +
                  values);
  }
};

// One row of the precedence table: what is stored, how many devices exist, and the result
// expected.
struct StoredCase {
  const char* name;
  std::optional<std::string> registryValues;  // nullopt: no hive at all
  std::optional<std::string> configFile;      // nullopt: no WavConfig.txt
  int deviceCount;
  int expectedDevice;
  int expectedBufSize;
};

TEST_F(ChooseDeviceSettingsTest, TakesTheStoredSettingsThenTheConfigFile) {
  // Precedence, as the rows show: Devnum and BufSize both stored as dwords win and the file is
  // ignored; otherwise a present file gives both; otherwise each stored value stands alone with
  // its default. The file's first character gives the device, and every later digit of that line
  // gives the size, so "1 ,x5 12" yields device 1 and 512. More than seven digits, or no digit
  // before the line ends, falls back to 576.
  const StoredCase cases[] = {
      {"nothing stored", std::nullopt, std::nullopt, 3, 0, 576},
      {"file with device and size", std::nullopt, "1, 1152", 3, 1, 1152},
      {"line ends before any digit", std::nullopt, "0\n2304", 3, 0, 576},
      {"carriage return ends the line", std::nullopt, "2, 256\r\n1024", 3, 2, 256},
      {"other characters are ignored", std::nullopt, "1 ,x5 12\n999", 3, 1, 512},
      {"seven digits at most", std::nullopt, "1,12345678", 3, 1, 576},
      {"empty file", std::nullopt, "", 3, 0, 576},
      {"device letter out of range", std::nullopt, "A, 1152", 3, 0, 1152},
      {"both in the registry, file ignored", "\"Devnum\"=dword:00000002\n\"BufSize\"=dword:00000100\n",
       "1, 1152", 3, 2, 256},
      {"stored index 5 of 3 devices", "\"Devnum\"=dword:00000005\n\"BufSize\"=dword:00000480\n", std::nullopt, 3,
       0, 1152},
      {"only Devnum stored, file read", "\"Devnum\"=dword:00000002\n", "1, 1152", 3, 1, 1152},
      {"only Devnum stored, no file", "\"Devnum\"=dword:00000002\n", std::nullopt, 3, 2, 576},
      {"only BufSize stored, no file", "\"BufSize\"=dword:00000480\n", std::nullopt, 3, 0, 1152},
      {"negative Devnum", "\"Devnum\"=dword:ffffffff\n\"BufSize\"=dword:00000480\n", std::nullopt, 3, 0, 1152},
      {"Devnum of text type is not read", "\"Devnum\"=\"1\"\n\"BufSize\"=dword:00000480\n", "2, 128", 3, 2, 128},
  };
  for (const StoredCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Both files are removed first so that a case never inherits the hive or config file of the
    // one before it.
    std::filesystem::remove(Path("user.reg"));
    std::filesystem::remove(Path("WavConfig.txt"));
    if (c.registryValues) WriteOptions(*c.registryValues);
    if (c.configFile) WriteFile("WavConfig.txt", *c.configFile);
    // Passing -1 for both block frames and device leaves the choice to the stored settings and the
    // file.
    const DeviceSettings settings =
        ChooseDeviceSettings(c.deviceCount, -1, -1, OptionsKeyDeviceSettings(),
                             DriverConfigFileName(kDriverIdWav));
    EXPECT_EQ(settings.deviceIndex, c.expectedDevice);
    EXPECT_EQ(settings.bufSize, c.expectedBufSize);
  }
}

TEST_F(ChooseDeviceSettingsTest, ReadsTheFileOfTheDriverItIsGiven) {
  WriteFile("WavConfig.txt", "1, 1152");
  WriteFile("DxConfig.txt", "2, 768");
  const DeviceSettings settings =
      ChooseDeviceSettings(3, -1, -1, OptionsKeyDeviceSettings(), DriverConfigFileName(kDriverIdDirectX));
  EXPECT_EQ(settings.deviceIndex, 2);
  EXPECT_EQ(settings.bufSize, 768);
}

TEST_F(ChooseDeviceSettingsTest, ArgumentsBypassTheStoredSettingsAndAreClamped) {
  WriteOptions("\"Devnum\"=dword:00000001\n\"BufSize\"=dword:00000100\n");
  WriteFile("WavConfig.txt", "2, 768");
  struct Case {
    int blockFrames;
    int device;
    int expectedDevice;
    int expectedBufSize;
  };
  // Block sizes above 2304 or below 128 fall back to 576, and the rest are rounded down to a
  // multiple of 4 (1150 gives 1148, 130 gives 128). Device 3 of 3 devices falls back to 0, and the
  // stored 256 frames and the file's 768 are never used.
  const Case cases[] = {
      {2305, 0, 0, 576}, {127, 0, 0, 576}, {2304, 1, 1, 2304}, {1150, 2, 2, 1148},
      {130, 0, 0, 128},  {128, 0, 0, 128}, {1152, 3, 0, 1152}, {-5, 0, 0, 576},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.blockFrames) + " frames, device " + std::to_string(c.device));
    const DeviceSettings settings =
        ChooseDeviceSettings(3, c.blockFrames, c.device, OptionsKeyDeviceSettings(),
                             DriverConfigFileName(kDriverIdWav));
    EXPECT_EQ(settings.deviceIndex, c.expectedDevice);
    EXPECT_EQ(settings.bufSize, c.expectedBufSize);
  }
}

// The values come from what the driver was handed, not from the key store.
TEST_F(ChooseDeviceSettingsTest, ReadsTheSettingsItIsHanded) {
  // Stub settings giving Devnum 2 and BufSize 1150 while the hive holds 1 and 512; the result of
  // 1148 shows stored sizes are rounded down to a multiple of 4 as well.
  struct Handed final : StoredDeviceSettings {
    std::optional<std::uint32_t> Devnum() const override { return 2; }
    std::optional<std::uint32_t> BufSize() const override { return 1150; }
  };
  WriteOptions("\"Devnum\"=dword:00000001\n\"BufSize\"=dword:00000200\n");
  const DeviceSettings settings = ChooseDeviceSettings(3, -1, -1, Handed(), DriverConfigFileName(kDriverIdWav));
  EXPECT_EQ(settings.deviceIndex, 2);
  EXPECT_EQ(settings.bufSize, 1148);
}

TEST(DeviceNameBlock, StopsBeforeTheFirstNameThatDoesNotFit) {
  std::array<char, kDeviceListBytes> block;
  block.fill('#');
  std::size_t used = 0;
  // 1023 characters plus the terminator take exactly half of the 2048-byte block.
  const std::string half(1023, 'a');
  EXPECT_TRUE(AppendDeviceName(block, used, half));
  EXPECT_EQ(used, 1024u);
  // Name and terminator fill the block to its last byte.
  const std::string rest(1023, 'b');
  EXPECT_TRUE(AppendDeviceName(block, used, rest));
  EXPECT_EQ(used, kDeviceListBytes);
  EXPECT_EQ(block[1023], '\0');
  EXPECT_EQ(block[1024], 'b');
  EXPECT_EQ(block[kDeviceListBytes - 1], '\0');
  // With no byte left, even an empty name, which needs only its terminator, is refused.
  EXPECT_FALSE(AppendDeviceName(block, used, ""));

  std::array<char, kDeviceListBytes> second;
  second.fill('#');
  used = 0;
  EXPECT_TRUE(AppendDeviceName(second, used, half));
  // One byte too long: refused and nothing written.
  EXPECT_FALSE(AppendDeviceName(second, used, std::string(1024, 'c')));
  EXPECT_EQ(used, 1024u);
  EXPECT_EQ(second[1024], '#');
}

}  // namespace
}  // namespace calyra
