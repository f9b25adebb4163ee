// The ASIO driver of the driver table over the fake driver module: choosing
// the driver, what it hands the driver before ASIOBuffers initialises it, the
// failures that make Open fail, a driver at 48000 Hz, the levels, the render
// entry and the device list.

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "drivers/asio/asio_driver.h"
#include "platform/clock.h"
#include "tests/drivers/asio_fixture.h"
#include "tests/support/fake_asio_driver.h"

#include <dlfcn.h>

namespace calyra {
namespace {

constexpr char kGuidA[] = "{0A1B2C3D-4E5F-4061-8273-8495A6B7C8D9}";
constexpr char kGuidB[] = "{11111111-2222-4333-8444-555555555555}";

// Stored settings whose device number each case sets directly; they never give a buffer size.
class FixedStored final : public StoredDeviceSettings {
 public:
  std::optional<std::uint32_t> devnum;
  std::optional<std::uint32_t> Devnum() const override { return devnum; }
  std::optional<std::uint32_t> BufSize() const override { return std::nullopt; }
};

class AsioDriverTest : public test::AsioHiveTest {
 protected:
  void TearDown() override {
    // The driver is closed before the base fixture removes the directory that holds its module.
    driver_.Close();
    test::AsioHiveTest::TearDown();
  }

  // The fake the module made last: valid while the driver is configured.
  test::FakeAsioDriver& Fake() const {
    // `RTLD_NOLOAD` finds the module the driver already loaded; the `dlclose` drops only this
    // lookup's reference.
    void* module = dlopen(fake_.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(module, nullptr);
    const auto last = reinterpret_cast<void* (*)()>(dlsym(module, "CalyraFakeAsioLast"));
    dlclose(module);
    return *static_cast<test::FakeAsioDriver*>(last());
  }

  // Both registrations point at the same fake module; `firstValues` adds values to the first, and
  // the second is described as "Second".
  void TwoDrivers(const std::string& firstValues = "") {
    WriteHive(Registration("a", kGuidA, fake_, firstValues) +
              Registration("b", kGuidB, fake_, "\"description\"=\"Second\"\n"));
  }

  FixedStored stored_;
  std::ostringstream warnings_;
  // Declared after `stored_` and `warnings_`, so both are already constructed when the driver
  // takes them.
  AsioDriver driver_{stored_, warnings_};
};

TEST_F(AsioDriverTest, WithoutRegisteredDriversConfigureFails) {
  // No hive has been written, so no driver can be chosen.
  EXPECT_FALSE(driver_.Configure(-1, -1));
  EXPECT_FALSE(driver_.Open(nullptr, 8));
  EXPECT_EQ(driver_.GetSampleRate(), 0u);
  EXPECT_TRUE(driver_.DeviceNames().empty());
}

struct ChoiceCase {
  const char* what;
  int argument;
  std::optional<std::uint32_t> devnum;
  const char* configFile;  // null: none
  int chosen;
  bool configured;
};

TEST_F(AsioDriverTest, TheDriverIsChosenByArgumentStoredIndexOrConfigFile) {
  // An argument beats the stored index, and the stored index beats the file. An index past the
  // list falls back to 0, while the stored all-ones value matches nothing and fails.
  const ChoiceCase cases[] = {
      {"argument", 1, 0, nullptr, 1, true},
      {"argument past the list", 5, std::nullopt, nullptr, 0, true},
      {"stored", -1, 1, "0", 1, true},
      {"stored past the list", -1, 3, nullptr, 0, true},
      {"stored negative matches none", -1, 0xFFFFFFFFu, nullptr, 0, false},
      {"file", -1, std::nullopt, "1\n", 1, true},
      {"empty file", -1, std::nullopt, "", 0, true},
      {"nothing", -1, std::nullopt, nullptr, 0, true},
  };
  TwoDrivers();
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE(c.what);
    stored_.devnum = c.devnum;
    // The config file lives in the current directory, the test's own, and is rewritten for each
    // case.
    std::filesystem::remove("ASIOConfig.txt");
    if (c.configFile != nullptr) std::ofstream("ASIOConfig.txt") << c.configFile;
    // The first argument is 512 when a choice is passed explicitly, and -1 otherwise.
    EXPECT_EQ(driver_.Configure(-1 == c.argument ? -1 : 512, c.argument), c.configured);
    if (c.configured) {
      EXPECT_EQ(driver_.DeviceIndex(), c.chosen);
      EXPECT_EQ(driver_.Status(), kASIOOk);
    } else {
      EXPECT_EQ(driver_.Status(), kAsioCatalogNoEntry);
    }
    // Closing between cases makes each `Configure` start from nothing.
    driver_.Close();
  }
}

TEST_F(AsioDriverTest, AnInstanceThatCannotBeMadeFailsConfigureWithItsCode) {
  WriteHive(Registration("nofactory", kGuidA, noFactory_));
  // The module has no factory, so configuring fails at once rather than at `Open`.
  EXPECT_FALSE(driver_.Configure(-1, 0));
  EXPECT_EQ(driver_.Status(), kAsioCatalogNoFactory);
  EXPECT_FALSE(driver_.ErrorText().empty());
}

struct OpenFailure {
  const char* behaviour;
  const char* sampleTypeValue;  // the registration's SampleType, or ""
};

TEST_F(AsioDriverTest, ADriverThatCannotServeFailsOpen) {
  // The first, second, third and last cases set a behaviour for the fake; the fourth instead
  // registers sample type 19.
  const OpenFailure cases[] = {
      {"init=0", ""},
      {"outputs=0", ""},
      {"type=19", ""},
      {"", "\"SampleType\"=dword:00000013\n"},  // registered as 19
      {"create=-994", ""},
  };
  for (const OpenFailure& c : cases) {
    SCOPED_TRACE(std::string(c.behaviour) + c.sampleTypeValue);
    ::setenv("CALYRA_FAKE_ASIO", c.behaviour, 1);
    WriteHive(Registration("a", kGuidA, fake_, c.sampleTypeValue));
    // Configuring succeeds; each problem only shows when `Open` runs.
    ASSERT_TRUE(driver_.Configure(-1, 0));
    EXPECT_FALSE(driver_.Open(nullptr, 8));
    EXPECT_FALSE(driver_.ErrorText().empty());
    // After a failed `Open` no sample rate is reported.
    EXPECT_EQ(driver_.GetSampleRate(), 0u);
    driver_.Close();
  }
}

TEST_F(AsioDriverTest, ADriverThatWillNotStartGivesNoSoundBuffer) {
  ::setenv("CALYRA_FAKE_ASIO", "start=-999", 1);
  TwoDrivers();
  ASSERT_TRUE(driver_.Configure(-1, 0));
  // `Open` still succeeds; only creating the sound buffer fails.
  ASSERT_TRUE(driver_.Open(nullptr, 8));
  const BufferDescription description{4096, 44100, 2};
  EXPECT_EQ(driver_.CreateSoundBuffer(&description), nullptr);
}

TEST_F(AsioDriverTest, TheRegisteredSampleTypeIsHandedBeforeInitAndUsed) {
  // Registers dword 0x11, which is 17, and the check below expects `kASIOSampleInt24` from it.
  TwoDrivers("\"SampleType\"=dword:00000011\n");
  ASSERT_TRUE(driver_.Configure(-1, 0));
  ASSERT_TRUE(driver_.Open(nullptr, 8));
  test::FakeAsioDriver& fake = Fake();
  EXPECT_EQ(fake.typesHanded, std::vector<ASIOSampleType>{kASIOSampleInt24});
  // The type was handed, and "init" is still the first call the fake recorded.
  EXPECT_EQ(fake.calls.front(), "init");
  EXPECT_EQ(fake.clockHanded, nullptr) << "only the render driver gets a clock";
  EXPECT_TRUE(fake.pathsHanded.empty());
  driver_.Close();
  ASSERT_TRUE(driver_.Configure(-1, 1));
  ASSERT_TRUE(driver_.Open(nullptr, 8));
  // After `Close`, a fresh configuration of driver 1 gets a new fake that was handed no type.
  EXPECT_TRUE(Fake().typesHanded.empty()) << "the second registration has no type";
}

TEST_F(AsioDriverTest, ADriverAtFortyEightKilohertzIsReportedAndPlays) {
  ::setenv("CALYRA_FAKE_ASIO", "rate=48000 frames=256", 1);
  TwoDrivers();
  ASSERT_TRUE(driver_.Configure(-1, 0));
  ASSERT_TRUE(driver_.Open(nullptr, 8));
  EXPECT_EQ(driver_.GetSampleRate(), 48000u);
  // The latency equals the fake's 256-frame block.
  EXPECT_EQ(driver_.GetLatency(), 256u);
  // With 16-bit stereo at 4 bytes per frame, 4096 bytes hold 1024 frames, which is four 256-frame
  // blocks.
  const BufferDescription description{4 * 256 * 4, 48000, 2};
  ASIOAudioBuffer* song = driver_.CreateSoundBuffer(&description);
  ASSERT_NE(song, nullptr);
  void* region = nullptr;
  std::uint32_t bytes = 0;
  ASSERT_TRUE(song->Lock(0, 0, &region, &bytes, nullptr, nullptr, kLockEntireBuffer));
  // Every sample is 1200.
  std::vector<std::int16_t> frames(bytes / 2, 1200);
  std::memcpy(region, frames.data(), bytes);
  song->Play(true);
  driver_.SetAttenuationLevel(1);
  test::FakeAsioDriver& fake = Fake();
  AutoResetEvent* levels = driver_.GetVUMeterEventHandle();
  ASSERT_NE(levels, nullptr);
  fake.SwitchBlock(0);
  fake.SwitchBlock(1);
  EXPECT_TRUE(levels->Wait(std::chrono::milliseconds(0)));
  // With attenuation level 1, samples of 1200 read as 600 in each 16-bit half of the packed level.
  EXPECT_EQ(driver_.GetVUMeterLevels(), (600u << 16) | 600u);
  std::uint64_t mixed = 0;
  std::uint64_t heard = 0;
  driver_.GetOutputPosition(mixed, heard);
  // Two switched blocks of 256 frames give 512 frames heard; 768 mixed is one block further ahead.
  EXPECT_EQ(heard, 512u);
  EXPECT_EQ(mixed, 768u);
  driver_.Close();
  // `Close` clears the levels and drops the level event.
  EXPECT_EQ(driver_.GetVUMeterLevels(), 0u);
  EXPECT_EQ(driver_.GetVUMeterEventHandle(), nullptr);
}

TEST_F(AsioDriverTest, TheRenderDriverGetsTheTargetsClockAndFile) {
  TwoDrivers();
  driver_.SetRenderDriver(fake_, kASIOSampleInt32);
  // Not registered as such (the registrations are other files): it comes after them.
  const std::string other = Install(CALYRA_FAKE_ASIO_DRIVER, "other.so");
  WriteHive(Registration("a", kGuidA, other) + Registration("b", kGuidB, other));
  // Since no registration uses `fake_`, the render entry comes after the two registered drivers,
  // at index 2.
  ASSERT_EQ(driver_.RenderDeviceIndex(), 2);
  VirtualClock clock;
  driver_.SetRenderTarget(RenderTarget{.clock = &clock, .wavPath = "out.wav"});
  ASSERT_TRUE(driver_.Configure(-1, 2));
  ASSERT_TRUE(driver_.Open(nullptr, 8));
  test::FakeAsioDriver& fake = Fake();
  // Offline the driver paces itself by a clock that reads the target's.
  ASSERT_NE(fake.clockHanded, nullptr);
  clock.AdvanceMicros(1234);
  // Advancing the virtual clock shows through the clock handed to the fake, so it reads the
  // target's clock.
  EXPECT_EQ(static_cast<const Clock*>(fake.clockHanded)->NowMicros(), clock.NowMicros());
  EXPECT_EQ(fake.pathsHanded, std::vector<std::string>{"out.wav"});
  EXPECT_EQ(fake.typesHanded, std::vector<ASIOSampleType>{kASIOSampleInt32});
  driver_.Close();
  // Registered: its registration is the render entry.
  WriteHive(Registration("a", kGuidA, other) + Registration("wav", kGuidB, fake_));
  // Once `fake_` itself is registered at position 1, that registration is the render entry.
  EXPECT_EQ(driver_.RenderDeviceIndex(), 1);
}

TEST_F(AsioDriverTest, TheDeviceListNamesTheRegisteredDriversInOrder) {
  TwoDrivers();
  // "a" has no description and keeps its subkey name; the second shows its description.
  EXPECT_EQ(driver_.DeviceNames(), (std::vector<std::string>{"a", "Second"}));
}

}  // namespace
}  // namespace calyra
