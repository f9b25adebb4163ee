/*
 * Checks AppSettings, which holds nine player options and keeps them in a key store reached
 * through RegistryKey, with text files in the start-up directory as the older form and the
 * fallback. Loads and saves take a mask of the options to touch. LoadAtStartUp tries the store,
 * falls back to CalyraConfig.txt and the driver file it names, saves everything to the store and
 * deletes CalyraConfig.txt only when that save works; RegistryOk records whether the store can be
 * used, and SaveToText writes only when it cannot. The fixture supplies the start-up directory,
 * the hive file behind the store and helpers to write both.
 */
#include "settings/app_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <array>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/settings_fixture.h"
#include "tests/support/child_processes.h"

namespace calyra::testing {
namespace {

namespace fs = std::filesystem;

// The loaded options, compared and printed as one record.
struct Fields {
  std::string device;
  int driverId;
  int overlap;
  int skipDelay;
  int volume;
  int devnum;
  int bufSize;
  int sndEffect;
  int stopEndTrack;
  // Defaulted comparison lets EXPECT_EQ compare all nine fields at once, and the operator below
  // prints them on failure.
  bool operator==(const Fields&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Fields& f) {
  return out << '{' << f.device << ' ' << f.driverId << ' ' << f.overlap << ' ' << f.skipDelay
             << ' ' << f.volume << ' ' << f.devnum << ' ' << f.bufSize << ' ' << f.sndEffect << ' '
             << f.stopEndTrack << '}';
}

Fields Of(const AppSettings& s) {
  return {s.Device, s.DriverId, s.Overlap,   s.SkipDelay,   s.Volume,
          s.Devnum, s.BufSize,  s.SndEffect, s.StopEndTrack};
}

// What a new AppSettings keeps when every load fails, as the failed probe loads show.
const Fields kDefaults{"DX", 1027, 4000, 1000, 8, 0, 512, 1, 0};

// Every value of the options key with its stored type, in a fixed order.
std::string DescribeOptionsKey() {
  const std::optional<RegistryKey> key = RegistryKey::Open(Hive::CurrentUser, kOptionsKeyPath);
  if (!key) {
    return "no key";
  }
  std::string text;
  // The fixed order makes expected strings compare exactly; absent values are skipped without
  // leaving a gap.
  for (const std::string_view name :
       {kVersionValueName, kDeviceValueName, kOverlapValueName, kSkipDelayValueName,
        kVolumeValueName, kDevnumValueName, kBufSizeValueName, kSndEffectValueName,
        kStopEndTrackValueName}) {
    std::array<std::uint8_t, 64> bytes{};
    const std::optional<ValueInfo> info = key->QueryValue(name, bytes);
    if (!info) {
      continue;
    }
    text += (text.empty() ? "" : " ") + std::string(name) + "=";
    if (info->type == ValueType::Text) {
      // std::find stops at the first zero byte, or at the buffer's end when there is none.
      text += "\"" + std::string(bytes.begin(), std::find(bytes.begin(), bytes.end(), 0)) + "\"";
    } else if (info->type == ValueType::Dword && info->sizeBytes == 4) {
      // Dwords print as signed 32-bit numbers, so dword:ffffffff would print -1.
      text += std::to_string(static_cast<std::int32_t>(*key->QueryDword(name)));
    } else {
      // Any other type prints its numeric type and its bytes in decimal, so a one-byte flag of 1
      // reads type3:1 below.
      text += "type" + std::to_string(static_cast<int>(info->type)) + ":";
      for (std::size_t i = 0; i < info->sizeBytes; ++i) {
        text += std::to_string(bytes[i]) + (i + 1 < info->sizeBytes ? "," : "");
      }
    }
  }
  return text;
}

// The store after a first run: Version plus eight options, with the two flags as single bytes
// rather than dwords.
constexpr std::string_view kAllDefaultsStored =
    "Version=\"4.01\" Device=\"DX\" Overlap=4000 SkipDelay=1000 Volume=8 Devnum=0 BufSize=512 "
    "SndEffect=type3:1 StopEndTrack=type3:0";

using AppSettingsTest = SettingsTest;

TEST_F(AppSettingsTest, FirstRunStoresTheDefaultsAndDeletesNothing) {
  ASSERT_TRUE(WriteVersionValue());
  WriteStartFile("DxConfig.txt", "1, 1152\n");  // only read when CalyraConfig.txt names it

  AppSettings probe(startDir_.string());
  // The key holds only Version and no CalyraConfig.txt exists, so both loads fail and the probe
  // keeps the defaults.
  EXPECT_FALSE(probe.LoadFromRegistry(SettingsMask::kAll));
  EXPECT_FALSE(probe.LoadFromText(false));
  EXPECT_EQ(Of(probe), kDefaults);

  AppSettings settings(startDir_.string());
  // With nothing to load, the start-up load still succeeds because saving the defaults works.
  EXPECT_TRUE(settings.LoadAtStartUp());
  EXPECT_TRUE(settings.RegistryOk);
  EXPECT_EQ(Of(settings), kDefaults);
  EXPECT_EQ(DescribeOptionsKey(), kAllDefaultsStored);
  std::array<std::uint8_t, 8> device{};
  EXPECT_EQ(OptionsKey()->QueryValue(kDeviceValueName, device)->sizeBytes, 3u)
      << "stored with its terminator";
  // DxConfig.txt is neither read nor deleted.
  EXPECT_EQ(ReadStartFile("DxConfig.txt"), "1, 1152\n");

  AppSettings nextRun(startDir_.string());
  EXPECT_TRUE(nextRun.LoadFromRegistry(SettingsMask::kAll));
  EXPECT_EQ(Of(nextRun), kDefaults);
}

TEST_F(AppSettingsTest, MigratesATextFileWithOutOfRangeFieldsAndDeletesIt) {
  ASSERT_TRUE(WriteVersionValue());
  // 20001 and 9 are out of range and keep 4000 and 8; the two trailing 1s set SndEffect and
  // StopEndTrack.
  WriteStartFile("CalyraConfig.txt", "WAV, 20001, 2000, 9, 1, 1\n");
  // Device "WAV" selects WavConfig.txt, which gives Devnum 2 and BufSize 1152.
  WriteStartFile("WavConfig.txt", "2, 1152\n");

  AppSettings settings(startDir_.string());
  EXPECT_TRUE(settings.LoadAtStartUp());
  const Fields expected{"WAV", 1028, 4000, 2000, 8, 2, 1152, 1, 1};
  EXPECT_EQ(Of(settings), expected);
  EXPECT_FALSE(ReadStartFile("CalyraConfig.txt")) << "moved into the key store";
  EXPECT_EQ(ReadStartFile("WavConfig.txt"), "2, 1152\n") << "driver files are never deleted";
  EXPECT_EQ(
      DescribeOptionsKey(),
      "Version=\"4.01\" Device=\"WAV\" Overlap=4000 SkipDelay=2000 Volume=8 Devnum=2 BufSize=1152 "
      "SndEffect=type3:1 StopEndTrack=type3:1");

  AppSettings nextRun(startDir_.string());
  // The text file is gone, so this run loads from the store.
  EXPECT_TRUE(nextRun.LoadAtStartUp());
  EXPECT_EQ(Of(nextRun), expected);
}

TEST_F(AppSettingsTest, ATextFileHoldingOnlyTheDriverWordReadsThatDriversFile) {
  ASSERT_TRUE(WriteVersionValue());
  WriteStartFile("CalyraConfig.txt", "ASIO");
  // The word alone selects ASIO (DriverId 1026), its file supplies Devnum 1 and BufSize 576, and
  // the numbers keep their defaults.
  WriteStartFile("ASIOConfig.txt", "1, 576\n");
  AppSettings settings(startDir_.string());
  EXPECT_TRUE(settings.LoadAtStartUp());
  EXPECT_EQ(Of(settings), (Fields{"ASIO", 1026, 4000, 1000, 8, 1, 576, 1, 0}));
  EXPECT_FALSE(ReadStartFile("CalyraConfig.txt"));

  // Without the driver's file the device is the first and the block size stays.
  fs::remove(StartFile("ASIOConfig.txt"));
  WriteStartFile("CalyraConfig.txt", "ASIO");
  AppSettings withoutDriverFile(startDir_.string());
  EXPECT_TRUE(withoutDriverFile.LoadFromText(false));
  EXPECT_EQ(Of(withoutDriverFile), (Fields{"ASIO", 1026, 4000, 1000, 8, 0, 512, 1, 0}));
}

TEST_F(AppSettingsTest, ADriverFileHoldingOnlyTheDeviceCharacter) {
  WriteStartFile("DxConfig.txt", "3");
  AppSettings settings(startDir_.string());
  // 999 shows whether the reader writes BufSize; a file with only the device character sets it to
  // 0.
  int bufSize = 999;
  EXPECT_EQ(settings.ReadDriverConfig(kDriverIdDirectX, &bufSize), 3);
  EXPECT_EQ(bufSize, 0);

  WriteStartFile("CalyraConfig.txt", "DX, 4000\n");
  // The text line names DX, so DxConfig.txt gives this object Devnum 3 and BufSize 0.
  EXPECT_TRUE(settings.LoadFromText(false));
  EXPECT_EQ(settings.Devnum, 3);
  EXPECT_EQ(settings.BufSize, 0);
}

TEST_F(AppSettingsTest, TheDeviceValueSetsTheDriverByItsFirstLetter) {
  constexpr int kUnset = 0;
  struct Case {
    const char* stored;
    bool loads;
    std::string device;
    int driverId;
  };
  // Each run starts from Device "DX" and a DriverId no letter gives, so "unchanged" shows.
  const Case cases[] = {
      {"wav", true, "wav", 1028},
      {"dx", true, "dx", 1027},
      {"Asio", true, "Asio", 1026},
      {"X", true, "X", kUnset},
      {"", true, "", kUnset},
      {"ABCDEFG", true, "ABCDEFG", 1026},
      {"WABCDEFG", false, "DX", kUnset},
  };
  // Case is ignored: W gives 1028, D 1027 and A 1026, while any other letter or an empty value
  // leaves DriverId unchanged and Device is still stored as written. Seven characters load, eight
  // do not: "WABCDEFG" counts as missing, so Device stays "DX" and the load fails while the other
  // fields load.
  for (const Case& c : cases) {
    // In hex, 64 is 100 and 240 is 576, matching the expected record.
    WriteHive(
        std::string("\"Device\"=\"") + c.stored +
        "\"\n\"Overlap\"=dword:00000064\n\"SkipDelay\"=dword:00000064\n\"Volume\"=dword:00000004\n"
        "\"Devnum\"=dword:00000001\n\"BufSize\"=dword:00000240\n\"SndEffect\"=hex:00\n"
        "\"StopEndTrack\"=hex:01\n");
    AppSettings settings(startDir_.string());
    settings.DriverId = kUnset;
    EXPECT_EQ(settings.LoadFromRegistry(SettingsMask::kAll), c.loads) << c.stored;
    // RegistryOk follows the load result.
    EXPECT_EQ(settings.RegistryOk, c.loads) << c.stored;
    EXPECT_EQ(Of(settings), (Fields{c.device, c.driverId, 100, 100, 4, 1, 576, 0, 1})) << c.stored;
  }
}

// Values of the wrong type, damaged lines and over-long values count as
// missing: their fields keep their values, the others load, and the save
// at start writes a clean hive.
TEST_F(AppSettingsTest, DamagedOrWronglyTypedValuesCountAsMissingAndTheSaveCleansTheHive) {
  // Device as a dword, Overlap as text, Devnum as hex, a two-byte SndEffect and the short
  // dword:0003 all count as missing and keep defaults; SkipDelay 0x1f4 = 500, BufSize 0x480 = 1152
  // and StopEndTrack 1 load.
  WriteHive(
      "\"Version\"=\"4.01\"\n"
      "\"Device\"=dword:00000001\n"
      "\"Overlap\"=\"4000\"\n"
      "\"SkipDelay\"=dword:000001f4\n"
      "\"Volume\"=dword:0003\n"
      "\"Devnum\"=hex:02\n"
      "\"BufSize\"=dword:00000480\n"
      "this line is garbage\n"
      "\"SndEffect\"=hex:00,00\n"
      "\"StopEndTrack\"=hex:01\n");
  const Fields loaded{"DX", 1027, 4000, 500, 8, 0, 1152, 1, 1};
  AppSettings probe(startDir_.string());
  EXPECT_FALSE(probe.LoadFromRegistry(SettingsMask::kAll));
  EXPECT_EQ(Of(probe), loaded);

  AppSettings settings(startDir_.string());
  // The registry load fails, so the start-up load saves every field, rewriting the hive without
  // the garbage line.
  EXPECT_TRUE(settings.LoadAtStartUp());
  EXPECT_EQ(Of(settings), loaded);
  EXPECT_EQ(
      DescribeOptionsKey(),
      "Version=\"4.01\" Device=\"DX\" Overlap=4000 SkipDelay=500 Volume=8 Devnum=0 BufSize=1152 "
      "SndEffect=type3:1 StopEndTrack=type3:1");
  std::ifstream in(hive_);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.find("garbage"), std::string::npos) << text;

  AppSettings nextRun(startDir_.string());
  EXPECT_TRUE(nextRun.LoadFromRegistry(SettingsMask::kAll));
  EXPECT_EQ(Of(nextRun), loaded);
}

// A hive cut off anywhere loads every field either as it was saved or not at
// all, never as something else.
TEST_F(AppSettingsTest, AHiveCutOffAnywhereNeverLoadsAWrongValue) {
  ASSERT_TRUE(WriteVersionValue());
  // Every saved value differs from its default, so each field shows whether it loaded.
  AppSettings saved(startDir_.string());
  saved.Device = "WAV";
  saved.DriverId = kDriverIdWav;
  saved.Overlap = 12345;
  saved.SkipDelay = 1500;
  saved.Volume = 3;
  saved.Devnum = 2;
  saved.BufSize = 2304;
  saved.SndEffect = 0;
  saved.StopEndTrack = 1;
  ASSERT_TRUE(saved.SaveToRegistry(SettingsMask::kAll));
  std::ifstream in(hive_, std::ios::binary);
  const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  const Fields full = Of(saved);
  for (std::size_t length = 0; length <= whole.size(); ++length) {
    // Each pass replaces the hive with the first length bytes of the full save, from empty to
    // complete.
    std::ofstream(hive_, std::ios::binary | std::ios::trunc) << whole.substr(0, length);
    AppSettings settings(startDir_.string());
    const bool loaded = settings.LoadFromRegistry(SettingsMask::kAll);
    const Fields got = Of(settings);
    EXPECT_TRUE(got.device == full.device || got.device == kDefaults.device) << length;
    EXPECT_TRUE(got.driverId == full.driverId || got.driverId == kDefaults.driverId) << length;
    EXPECT_TRUE(got.overlap == full.overlap || got.overlap == kDefaults.overlap) << length;
    EXPECT_TRUE(got.skipDelay == full.skipDelay || got.skipDelay == kDefaults.skipDelay) << length;
    EXPECT_TRUE(got.volume == full.volume || got.volume == kDefaults.volume) << length;
    EXPECT_TRUE(got.devnum == full.devnum || got.devnum == kDefaults.devnum) << length;
    EXPECT_TRUE(got.bufSize == full.bufSize || got.bufSize == kDefaults.bufSize) << length;
    EXPECT_TRUE(got.sndEffect == full.sndEffect || got.sndEffect == kDefaults.sndEffect) << length;
    EXPECT_TRUE(got.stopEndTrack == full.stopEndTrack || got.stopEndTrack == kDefaults.stopEndTrack)
        << length;
    // The load reports success exactly when every field came back as saved.
    EXPECT_EQ(loaded, got == full) << length;
  }
}

// One way to make the store unusable: prepare sets it up on the fixture, and name becomes the test
// instance's name.
struct UnusableStore {
  const char* name;
  void (*prepare)(const SettingsTest&);
};

class UnusableStoreTest : public SettingsTest,
                          public ::testing::WithParamInterface<UnusableStore> {};

// When the key cannot be used the run keeps to the text files: the start-up
// save fails, the text file stays, and every later change goes to text.
TEST_P(UnusableStoreTest, EveryLaterSaveGoesToTheTextFiles) {
  GetParam().prepare(*this);
  // WAV, Overlap 3000, SkipDelay 500, Volume 5, SndEffect 0, StopEndTrack 1; with no
  // WavConfig.txt, Devnum 0 and BufSize 512 stay.
  WriteStartFile("CalyraConfig.txt", "WAV, 3000, 500, 5, 0, 1\n");
  // Recorded first, to show the failed start-up leaves the store exactly as it was.
  const std::string hiveBefore = fs::exists(hive_) ? DescribeOptionsKey() : "no file";

  AppSettings settings(startDir_.string());
  EXPECT_FALSE(settings.LoadAtStartUp());
  EXPECT_FALSE(settings.RegistryOk);
  EXPECT_EQ(Of(settings), (Fields{"WAV", 1028, 3000, 500, 5, 0, 512, 0, 1}));
  EXPECT_EQ(ReadStartFile("CalyraConfig.txt"), "WAV, 3000, 500, 5, 0, 1\n") << "not migrated";
  EXPECT_EQ(fs::exists(hive_) ? DescribeOptionsKey() : "no file", hiveBefore);

  // What the main window and the Options dialog do after a change.
  settings.Overlap = 6000;
  settings.StopEndTrack = 0;
  EXPECT_FALSE(settings.RegistryOk);
  // This writes because RegistryOk is false; the field order is word, Overlap, SkipDelay, Volume,
  // SndEffect, StopEndTrack.
  settings.SaveToText(DriverWord(settings.DriverId));
  settings.WriteDriverConfig(settings.DriverId, 1, 1152);
  EXPECT_EQ(ReadStartFile("CalyraConfig.txt"), "WAV, 6000, 500, 5, 0, 0\n");
  EXPECT_EQ(ReadStartFile("WavConfig.txt"), "1, 1152\n");

  AppSettings nextRun(startDir_.string());
  EXPECT_FALSE(nextRun.LoadAtStartUp());
  // The store is still unusable, so both text files are read and the driver file's Devnum 1 and
  // BufSize 1152 appear.
  EXPECT_EQ(Of(nextRun), (Fields{"WAV", 1028, 6000, 500, 5, 1, 1152, 0, 0}));
}

// NoHive writes no hive file; KeyMissing writes a hive holding a header and one key line but no
// values; HiveNotWritable writes a valid hive and puts a directory where hive_ plus ".lock" would
// go.
INSTANTIATE_TEST_SUITE_P(
    AppSettings, UnusableStoreTest,
    ::testing::Values(UnusableStore{"NoHive", [](const SettingsTest&) {}},
                      UnusableStore{"KeyMissing",
                                    [](const SettingsTest& fixture) {
                                      std::ofstream(fixture.hive_)
                                          << "Windows Registry Editor Version 5.00\n\n"
                                             "[HKEY_CURRENT_USER\\Software\\Quillfen\\Calyra]\n";
                                    }},
                      UnusableStore{"HiveNotWritable",
                                    [](const SettingsTest& fixture) {
                                      fixture.WriteHive("\"Version\"=\"4.01\"\n");
                                      fs::create_directory(fixture.hive_.string() + ".lock");
                                    }}),
    [](const ::testing::TestParamInfo<UnusableStore>& param) { return param.param.name; });

TEST_F(AppSettingsTest, SaveToTextWritesNothingWhileTheKeyStoreWorks) {
  ASSERT_TRUE(WriteVersionValue());
  AppSettings settings(startDir_.string());
  ASSERT_TRUE(settings.LoadAtStartUp());
  // While RegistryOk is true, SaveToText writes no file.
  settings.SaveToText("DX");
  EXPECT_FALSE(ReadStartFile("CalyraConfig.txt"));
  settings.RegistryOk = false;
  settings.SaveToText("DX");
  // The fifth field is SndEffect and the sixth StopEndTrack, here 1 and 0.
  EXPECT_EQ(ReadStartFile("CalyraConfig.txt"), "DX, 4000, 1000, 8, 1, 0\n");
}

TEST_F(AppSettingsTest, TheMaskSelectsWhatIsSavedAndLoaded) {
  ASSERT_TRUE(WriteVersionValue());
  AppSettings changed(startDir_.string());
  changed.Device = "ASIO";
  changed.DriverId = kDriverIdAsio;
  changed.Overlap = 1;
  changed.SkipDelay = 2;
  changed.Volume = 3;
  changed.Devnum = 4;
  changed.BufSize = 5;
  changed.SndEffect = 0;
  changed.StopEndTrack = 7;  // stored as the byte 1

  changed.RegistryOk = true;
  // An empty mask saves nothing, fails and clears RegistryOk.
  EXPECT_FALSE(changed.SaveToRegistry(0));
  EXPECT_FALSE(changed.RegistryOk);
  EXPECT_EQ(DescribeOptionsKey(), "Version=\"4.01\"");
  EXPECT_TRUE(changed.SaveToRegistry(SettingsMask::kOverlap | SettingsMask::kStopEndTrack));
  // Only the masked values are written; Version was already there.
  EXPECT_EQ(DescribeOptionsKey(), "Version=\"4.01\" Overlap=1 StopEndTrack=type3:1");
  EXPECT_TRUE(changed.SaveToRegistry(SettingsMask::kAll));
  EXPECT_EQ(DescribeOptionsKey(),
            "Version=\"4.01\" Device=\"ASIO\" Overlap=1 SkipDelay=2 Volume=3 Devnum=4 BufSize=5 "
            "SndEffect=type3:0 StopEndTrack=type3:1");

  struct Bit {
    std::uint32_t mask;
    Fields expected;
  };
  // Each single bit loads only its own field from the fully saved store, with kDevice also setting
  // DriverId, 1026 for ASIO.
  const Bit bits[] = {
      {SettingsMask::kDevice, {"ASIO", 1026, 4000, 1000, 8, 0, 512, 1, 0}},
      {SettingsMask::kOverlap, {"DX", 1027, 1, 1000, 8, 0, 512, 1, 0}},
      {SettingsMask::kSkipDelay, {"DX", 1027, 4000, 2, 8, 0, 512, 1, 0}},
      {SettingsMask::kVolume, {"DX", 1027, 4000, 1000, 3, 0, 512, 1, 0}},
      {SettingsMask::kDevnum, {"DX", 1027, 4000, 1000, 8, 4, 512, 1, 0}},
      {SettingsMask::kBufSize, {"DX", 1027, 4000, 1000, 8, 0, 5, 1, 0}},
      {SettingsMask::kSndEffect, {"DX", 1027, 4000, 1000, 8, 0, 512, 0, 0}},
      {SettingsMask::kStopEndTrack, {"DX", 1027, 4000, 1000, 8, 0, 512, 1, 1}},
      {SettingsMask::kAll, {"ASIO", 1026, 1, 2, 3, 4, 5, 0, 1}},
  };
  for (const Bit& bit : bits) {
    AppSettings settings(startDir_.string());
    EXPECT_TRUE(settings.LoadFromRegistry(bit.mask)) << bit.mask;
    EXPECT_EQ(Of(settings), bit.expected) << bit.mask;
  }
  AppSettings none(startDir_.string());
  none.RegistryOk = true;
  // An empty mask also fails a load and clears RegistryOk.
  EXPECT_FALSE(none.LoadFromRegistry(0));
  EXPECT_FALSE(none.RegistryOk);
  EXPECT_EQ(Of(none), kDefaults);
}

TEST_F(AppSettingsTest, AMissingValueFailsTheLoadButTheOthersStillLoad) {
  WriteHive("\"Overlap\"=dword:00000064\n\"StopEndTrack\"=hex:01\n");
  AppSettings settings(startDir_.string());
  // Seven values are missing, so the load fails, yet Overlap 100 and StopEndTrack 1 still load,
  // and a mask naming only those two succeeds.
  EXPECT_FALSE(settings.LoadFromRegistry(SettingsMask::kAll));
  EXPECT_EQ(Of(settings), (Fields{"DX", 1027, 100, 1000, 8, 0, 512, 1, 1}));
  EXPECT_TRUE(settings.LoadFromRegistry(SettingsMask::kOverlap | SettingsMask::kStopEndTrack));
}

// The field scanner of CalyraConfig.txt: digit counts, ranges and where it stops.
TEST_F(AppSettingsTest, TheTextFileScannerKeepsItsDigitRangeAndStopRules) {
  struct Case {
    const char* line;
    Fields expected;
  };
  // The word sets Device, "w" reading as "WAV" and an unknown word such as "Q" leaving it; Overlap
  // (at most 20000) and SkipDelay (at most 2000) take up to seven digits, skipping other
  // characters, and Volume (at most 8) one digit. An out-of-range value keeps its default:
  // "12345678" reads 1234567 and is refused.
  const Case cases[] = {
      {"DX, 4000, 1000, 8, 1, 0\n", kDefaults},
      {"w,123,45,3,0,1", {"WAV", 1028, 123, 45, 3, 0, 512, 0, 1}},
      {"WAV, 20001, 2000, 9, 1, 1\n", {"WAV", 1028, 4000, 2000, 8, 0, 512, 1, 1}},
      {"dx, 20000, 2001, 0, 0, 0\r\n", {"DX", 1027, 20000, 1000, 0, 0, 512, 0, 0}},
      {"DX, 12345678, 99999999, 1\n", {"DX", 1027, 4000, 1000, 1, 0, 512, 1, 0}},  // 7 digits count
      {"DX, 00000020000, 7\n", {"DX", 1027, 2, 7, 8, 0, 512, 1, 0}},
      {"DX, 1x2y3, 5, 7\n", {"DX", 1027, 123, 5, 7, 0, 512, 1, 0}},
      {"DX, 100\n200, 300", {"DX", 1027, 100, 1000, 8, 0, 512, 1, 0}},
      {"DX, 100, 200, 51, 0\n", {"DX", 1027, 100, 200, 5, 0, 512, 1, 0}},  // one digit each
      {"DX, 100, 200, 3, 1, 1, 9, 9\n", {"DX", 1027, 100, 200, 3, 0, 512, 1, 1}},
      {"DXtra\n1000, 2000", kDefaults},
      {"\n, 100", kDefaults},
      {"", kDefaults},
      {"Q, 100", {"DX", 1027, 100, 1000, 8, 0, 512, 1, 0}},
      {"ASIO", {"ASIO", 1026, 4000, 1000, 8, 0, 512, 1, 0}},
      {"DX, abc, 300, 4\n", {"DX", 1027, 300, 4, 8, 0, 512, 1, 0}},
  };
  // Volume and the two flags take one digit each, so "51, 0" gives Volume 5, SndEffect 1 and
  // StopEndTrack 0; a newline ends the scan, and a field without digits takes nothing, so "abc,
  // 300, 4" gives Overlap 300 and SkipDelay 4.
  for (const Case& c : cases) {
    WriteStartFile("CalyraConfig.txt", c.line);
    AppSettings settings(startDir_.string());
    EXPECT_TRUE(settings.LoadFromText(false)) << c.line;
    EXPECT_EQ(Of(settings), c.expected) << c.line;
  }
  fs::remove(StartFile("CalyraConfig.txt"));
  AppSettings missing(startDir_.string());
  // With no file the text load fails and nothing changes.
  EXPECT_FALSE(missing.LoadFromText(false));
  EXPECT_EQ(Of(missing), kDefaults);
}

TEST_F(AppSettingsTest, TheDriverFileReaderTakesTheDeviceCharacterAndUpToSevenDigits) {
  struct Case {
    std::optional<std::string> content;
    int device;
    int bufSize;
  };
  // The first character is the device, returned as its value minus '0' unchecked; BufSize takes up
  // to seven digits, skipping other characters to the line's end, so "5,,x 2 3" gives 5 and 23. A
  // file read at all sets BufSize, to 0 without digits; a missing file leaves 999.
  const Case cases[] = {
      {"1, 1152\n", 1, 1152},
      {"0\n2304", 0, 0},
      {"3", 3, 0},
      {"2, 12345678\n", 2, 1234567},
      {"5,,x 2 3\r\n9", 5, 23},
      {"A, 10", 'A' - '0', 10},  // the drivers check the range
      {"", 0, 0},
      {"\n1152", 0, 0},
      {std::nullopt, 0, 999},
  };
  for (const Case& c : cases) {
    fs::remove(StartFile("WavConfig.txt"));
    if (c.content) {
      WriteStartFile("WavConfig.txt", *c.content);
    }
    AppSettings settings(startDir_.string());
    int bufSize = 999;
    EXPECT_EQ(settings.ReadDriverConfig(kDriverIdWav, &bufSize), c.device)
        << c.content.value_or("none");
    EXPECT_EQ(bufSize, c.bufSize) << c.content.value_or("none");
    // A null out pointer is allowed and gives the same device.
    EXPECT_EQ(settings.ReadDriverConfig(kDriverIdWav, nullptr), c.device);
  }
  AppSettings settings(startDir_.string());
  int bufSize = 999;
  // 1029 names no driver file: the result is 0 and BufSize is not written.
  EXPECT_EQ(settings.ReadDriverConfig(1029, &bufSize), 0);
  EXPECT_EQ(bufSize, 999);
}

TEST_F(AppSettingsTest, WritesTheTextFilesInTheirFormats) {
  AppSettings settings(startDir_.string());
  WriteStartFile("CalyraConfig.txt", "a much longer line than the one that replaces it\n");
  // The shorter line replaces the whole old content.
  settings.SaveToText("WAV");
  EXPECT_EQ(ReadStartFile("CalyraConfig.txt"), "WAV, 4000, 1000, 8, 1, 0\n");

  const std::pair<int, const char*> files[] = {{kDriverIdAsio, "ASIOConfig.txt"},
                                               {kDriverIdDirectX, "DxConfig.txt"},
                                               {kDriverIdWav, "WavConfig.txt"}};
  for (const auto& [driverId, name] : files) {
    settings.WriteDriverConfig(driverId, 1, 1152);
    EXPECT_EQ(ReadStartFile(name), "1, 1152\n") << name;
    int bufSize = 0;
    EXPECT_EQ(settings.ReadDriverConfig(driverId, &bufSize), 1);
    EXPECT_EQ(bufSize, 1152);
  }

  WriteStartFile("DxConfig.txt", "keep");
  // With true, the text load deletes CalyraConfig.txt after reading it, but never a driver file.
  EXPECT_TRUE(settings.LoadFromText(true));
  EXPECT_FALSE(ReadStartFile("CalyraConfig.txt"));
  EXPECT_EQ(ReadStartFile("DxConfig.txt"), "keep");
  EXPECT_TRUE(settings.LoadFromText(true)) << "also when there is nothing to delete";
}

TEST_F(AppSettingsTest, StartUpDirectoriesOfAnyLengthWork) {
  fs::path deep = startDir_;
  for (int i = 0; i < 8; ++i) {
    // Eight components of 60 characters make a directory path over 480 characters long.
    deep /= std::string(60, static_cast<char>('a' + i));
  }
  fs::create_directories(deep);
  ASSERT_GT(deep.string().size(), 480u);
  // A trailing slash must not change where the files go.
  for (const std::string& directory : {deep.string(), deep.string() + "/"}) {
    AppSettings settings(directory);
    settings.Overlap = 1234;
    settings.SaveToText("DX");
    settings.WriteDriverConfig(kDriverIdDirectX, 2, 576);
    AppSettings reread(directory);
    EXPECT_TRUE(reread.LoadFromText(false)) << directory;
    EXPECT_EQ(Of(reread), (Fields{"DX", 1027, 1234, 1000, 8, 2, 576, 1, 0})) << directory;
    EXPECT_TRUE(reread.LoadFromText(true));
    EXPECT_FALSE(fs::exists(deep / "CalyraConfig.txt"));
  }
}

TEST_F(AppSettingsTest, FifosAndDirectoriesInPlaceOfTheTextFilesNeitherHangNorCount) {
  ASSERT_EQ(::mkfifo(StartFile("CalyraConfig.txt").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(StartFile("DxConfig.txt").c_str(), 0600), 0);
  AppSettings settings(startDir_.string());
  // A FIFO counts as no file, so the load fails instead of waiting for a writer.
  EXPECT_FALSE(settings.LoadFromText(false));
  settings.SaveToText("DX");
  settings.WriteDriverConfig(kDriverIdDirectX, 1, 576);
  int bufSize = 999;
  // The FIFO driver file is not read either: device 0 and BufSize untouched.
  EXPECT_EQ(settings.ReadDriverConfig(kDriverIdDirectX, &bufSize), 0);
  EXPECT_EQ(bufSize, 999);
  EXPECT_EQ(Of(settings), kDefaults);

  fs::remove(StartFile("CalyraConfig.txt"));
  fs::create_directory(StartFile("CalyraConfig.txt"));
  EXPECT_FALSE(settings.LoadFromText(false));
  // A directory in place of the file fails the load; the deleting load still returns true and
  // leaves the directory.
  EXPECT_TRUE(settings.LoadFromText(true));
  EXPECT_TRUE(fs::is_directory(StartFile("CalyraConfig.txt"))) << "only files are deleted";
}

TEST_F(AppSettingsTest, TheVersionStepCreatesTheKeyAndKeepsItsValues) {
  EXPECT_EQ(DescribeOptionsKey(), "no key");
  ASSERT_TRUE(WriteVersionValue());
  EXPECT_EQ(DescribeOptionsKey(), "Version=\"4.01\"");
  ASSERT_TRUE(OptionsKey()->SetDword(kOverlapValueName, 1));
  // An older Version text is overwritten, while other values already in the key stay.
  ASSERT_TRUE(OptionsKey()->SetText(kVersionValueName, "3.00"));
  ASSERT_TRUE(WriteVersionValue());
  EXPECT_EQ(DescribeOptionsKey(), "Version=\"4.01\" Overlap=1");

  // A hive whose directory cannot exist.
  std::ofstream(root_ / "plain-file") << "x";
  ::setenv("CALYRA_USER_HIVE", (root_ / "plain-file" / "user.reg").c_str(), 1);
  EXPECT_FALSE(WriteVersionValue());
}

// Two processes save different values at the same time; neither is lost.
TEST_F(AppSettingsTest, TwoProcessesSavingAtOnceLoseNothing) {
  ASSERT_TRUE(WriteVersionValue());
  constexpr int kSaves = 20;
  std::vector<std::function<bool()>> jobs;
  // The two children save with different single-bit masks, so each writes only its own field; the
  // last saves, 100 + 20 = 120 and 200 + 20 = 220, must both survive.
  for (const std::uint32_t mask : {SettingsMask::kOverlap, SettingsMask::kSkipDelay}) {
    jobs.emplace_back([this, mask] {
      AppSettings settings(startDir_.string());
      for (int i = 1; i <= kSaves; ++i) {
        settings.Overlap = 100 + i;
        settings.SkipDelay = 200 + i;
        // A failed save ends the job with false, which the assertion below rejects.
        if (!settings.SaveToRegistry(mask)) return false;
      }
      return true;
    });
  }
  ASSERT_TRUE(test::RunInChildProcessesAtOnce(jobs));
  EXPECT_EQ(DescribeOptionsKey(), "Version=\"4.01\" Overlap=" + std::to_string(100 + kSaves) +
                                      " SkipDelay=" + std::to_string(200 + kSaves));
}

}  // namespace
}  // namespace calyra::testing
