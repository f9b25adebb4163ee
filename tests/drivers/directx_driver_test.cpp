/*
 * Exercises DirectXDriver against ALSA test cards and an offline render device. Configure picks a
 * device and block size from arguments, the stored options or DxConfig.txt, keeping at most eight
 * of the listed devices. Open then starts the feeder, after which the driver answers sample-rate,
 * buffer and meter calls. Close stops it, returns after a failed Open and when repeated, and keeps
 * the last error text until the next Open. Render-device runs use a virtual clock inside
 * RunTracked, so the recorded WAV can be compared byte for byte.
 */
#include "drivers/directx/directx_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "drivers/backends/audio_device.h"
#include "drivers/directx/direct_sound_devices.h"
#include "drivers/backends/render_device.h"
#include "platform/clock.h"
#include "platform/events.h"
#include "settings/stored_device_settings.h"
#include "tests/support/drivers_fixture.h"
#include "tests/drivers/mixed_song.h"
#include "tests/drivers/tracked_run.h"

namespace calyra {
namespace {

using test::LoadSong;
using test::MixedSongBytes;
using test::ReturnsWithoutHanging;
using test::RunTracked;
using test::SongA;
using test::SongB;

// Bytes of WAV header before the sample data.
constexpr std::uint32_t kWavHeaderBytes = 44;
// Bytes per stereo frame, so a 576-frame block is 2304 bytes.
constexpr std::uint32_t kFrameBytes = 4;
constexpr int kMaxBuffers = 8;

// Waits, without a tight bound, until the feeder prepares no more blocks.
bool FeederGoesQuiet(AutoResetEvent* blockEvent) {
  // Up to twenty half-second waits: true at the first wait that sees no block prepared, false if
  // blocks keep coming for all ten seconds.
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (!blockEvent->Wait(std::chrono::milliseconds(500))) return true;
  }
  return false;
}

class DirectXDriverTest : public test::DriversTest {
 protected:
  // Close runs before the base TearDown so the device is released even when a test fails midway.
  void TearDown() override {
    driver_.Close();
    DriversTest::TearDown();
  }

  // The position of a device in the list, listing afresh.
  static int DeviceIndex(const std::string& name) {
    // Lists the devices on every call, so it reflects the ALSA configuration UseCards has just
    // written; a missing name fails the test and yields -1.
    const std::vector<OutputDevice> devices = ListOutputDevices();
    for (std::size_t i = 0; i < devices.size(); ++i) {
      if (devices[i].name == name) return static_cast<int>(i);
    }
    ADD_FAILURE() << "no device named " << name;
    return -1;
  }

  // An ALSA configuration of test cards with these names.
  void UseCards(const std::vector<std::string>& names, bool exclusive) {
    // Registers the test PCM plug-in as a type, then one PCM per name with a hint whose
    // description is that name, so the listing shows it; exclusive cards refuse a second opener,
    // as the eight-device test relies on.
    std::string conf = std::string("pcm_type.calyra_test { lib \"") + CALYRA_TEST_PCM_PLUGIN + "\" }\n";
    for (const std::string& name : names) {
      conf += "pcm." + name + " { type calyra_test" + (exclusive ? " exclusive true" : "") +
              " hint { show on description \"" + name + "\" } }\n";
    }
    WriteFile("cards.conf", conf);
    ::setenv("ALSA_CONFIG_PATH", Path("cards.conf").c_str(), 1);
  }

  // Same hive format as the ChooseDeviceSettings tests: the Options key followed by the given
  // value lines.
  void WriteOptions(const std::string& values) const {
    WriteFile("user.reg",
              "Windows Registry Editor Version 5.00\n\n"
              "[HKEY_CURRENT_USER\\Software\\Quillfen\\Calyra\\Options]\n" +
                  values);
  }

  // Every query of a closed driver gives null, false or zero, and the void calls, a null release
  // among them, must simply return.
  void ExpectClosedResults() {
    const BufferDescription description{.bufferBytes = 18432, .sampleRate = 44100, .channels = 2};
    EXPECT_EQ(driver_.CreateSoundBuffer(&description), nullptr);
    EXPECT_FALSE(driver_.SetSampleRate(44100));
    EXPECT_EQ(driver_.GetSampleRate(), 0u);
    EXPECT_EQ(driver_.GenerateSineWavA(1000.0, 1.0, 0), 0u);
    EXPECT_EQ(driver_.GetVUMeterEventHandle(), nullptr);
    EXPECT_EQ(driver_.GetVUMeterLevels(), 0u);
    EXPECT_EQ(driver_.BlocksSkipped(), 0u);
    EXPECT_EQ(driver_.Resyncs(), 0u);
    driver_.ReleaseSoundBuffer(nullptr);
    driver_.EnableMusic(true);
    driver_.GenerateSweepWav(0, 100.0, 1000.0, 1.0, 0);
    driver_.SetAttenuationLevel(4);
  }

  // Plays songs A and B looping on the render device with a virtual clock for
  // `playMs` of output time, into `wavName`; returns the file.
  std::vector<std::uint8_t> RenderSongs(const std::string& wavName, std::uint32_t playMs) {
    VirtualClock clock;
    driver_.SetRenderTarget({.clock = &clock, .wavPath = Path(wavName)});
    const int render = DeviceIndex(std::string(kRenderDeviceName));
    RunTracked([&] {
      ASSERT_TRUE(driver_.Configure(576, render));
      ASSERT_TRUE(driver_.Open(nullptr, kMaxBuffers)) << driver_.ErrorText();
      ASIOAudioBuffer* a = LoadSong(driver_, SongA());
      ASIOAudioBuffer* b = LoadSong(driver_, SongB());
      ASSERT_NE(a, nullptr);
      ASSERT_NE(b, nullptr);
      a->Play(true);
      b->Play(true);
      clock.SleepMs(playMs);
      // Two songs looping with nothing stalled: a skipped block or a resync would break the
      // byte-exact comparison the callers make.
      EXPECT_EQ(driver_.BlocksSkipped(), 0u);
      EXPECT_EQ(driver_.Resyncs(), 0u);
      driver_.Close();
    });
    driver_.Close();  // after a failed assertion: before the clock goes
    driver_.SetRenderTarget({});
    return ReadFile(wavName);
  }

  // Built over the Options-key settings, so the user.reg written by WriteOptions feeds Configure.
  DirectXDriver driver_{OptionsKeyDeviceSettings()};
};

// One Configure row: what each source holds, the arguments, and the device and block size
// expected.
struct ConfigureCase {
  const char* name;
  std::optional<std::string> registry;   // option values stored in the user hive
  std::optional<std::string> dxConfig;   // DxConfig.txt
  std::optional<std::string> wavConfig;  // WavConfig.txt, which is not this driver's
  int blockFrames;
  int device;
  int expectedDevice;
  int expectedBufSize;
};

// The five devices of the test configuration: four test cards and the render device.
TEST_F(DirectXDriverTest, ConfigureChoosesTheDeviceAndBlockSizeFromDxConfig) {
  // Same precedence as ChooseDeviceSettings, but over DxConfig.txt. Both stored values win, a lone
  // stored Devnum lets the file give both, and arguments override everything. Device 5 of 5 falls
  // back to 0, and 1150 frames round down to 1148.
  const ConfigureCase cases[] = {
      {"nothing stored", std::nullopt, std::nullopt, std::nullopt, -1, -1, 0, 576},
      {"its own file", std::nullopt, "1, 1152", std::nullopt, -1, -1, 1, 1152},
      {"not the MMSys Wav driver's file", std::nullopt, std::nullopt, "1, 1152", -1, -1, 0, 576},
      {"both stored values", "\"Devnum\"=dword:00000002\n\"BufSize\"=dword:00000400\n", "1, 1152", std::nullopt, -1, -1,
       2, 1024},
      {"only the device stored: the file gives both", "\"Devnum\"=dword:00000002\n", "3, 256", std::nullopt, -1, -1, 3,
       256},
      {"arguments", std::nullopt, "1, 1152", std::nullopt, 2304, 4, 4, 2304},
      {"a device past the last", std::nullopt, std::nullopt, std::nullopt, 1150, 5, 0, 1148},
  };
  for (const ConfigureCase& c : cases) {
    SCOPED_TRACE(c.name);
    // All three files are removed so each row starts from nothing stored.
    std::filesystem::remove(Path("user.reg"));
    std::filesystem::remove(Path("DxConfig.txt"));
    std::filesystem::remove(Path("WavConfig.txt"));
    if (c.registry) WriteOptions(*c.registry);
    if (c.dxConfig) WriteFile("DxConfig.txt", *c.dxConfig);
    if (c.wavConfig) WriteFile("WavConfig.txt", *c.wavConfig);
    ASSERT_TRUE(driver_.Configure(c.blockFrames, c.device));
    // Four test cards and the render device; GetLatency reports the chosen block size in frames.
    EXPECT_EQ(driver_.Devices().Count(), 5);
    EXPECT_EQ(driver_.DeviceIndex(), c.expectedDevice);
    EXPECT_EQ(driver_.GetLatency(), static_cast<std::uint32_t>(c.expectedBufSize));
  }
}

TEST_F(DirectXDriverTest, KeepsEightDevicesWhileTheOptionsListShowsThemAll) {
  std::vector<std::string> cards;
  for (int i = 0; i < 8; ++i) cards.push_back("calyra_dx_card_" + std::to_string(i));
  UseCards(cards, true);
  // Eight cards plus the render device.
  ASSERT_EQ(ListOutputDevices().size(), 9u);

  // Zero-filled, so the walk below ends at the first empty string after the last name.
  std::array<char, kDeviceListBytes> block{};
  EXPECT_EQ(ListDirectSoundDeviceNames(block), 9u);
  std::vector<std::string> listed;
  // Each name is NUL-terminated, and the next starts one byte past that terminator.
  for (std::size_t at = 0; block[at] != '\0'; at += listed.back().size() + 1) listed.emplace_back(&block[at]);
  std::vector<std::string> expected = cards;
  expected.emplace_back(kRenderDeviceName);
  EXPECT_EQ(listed, expected);

  // The ninth, the render device, is shown but cannot be opened: its index opens device 0.
  WriteFile("DxConfig.txt", "8, 576");
  ASSERT_TRUE(driver_.Configure(-1, -1));
  // Of the nine listed devices only the first eight are kept, in listing order, so DxConfig's
  // index 8 has no entry.
  ASSERT_EQ(driver_.Devices().Count(), 8);
  EXPECT_EQ(std::string(driver_.Devices().Entry(7).description), cards[7]);
  EXPECT_EQ(driver_.DeviceIndex(), 0);
  ASSERT_TRUE(driver_.Open(nullptr, kMaxBuffers)) << driver_.ErrorText();
  std::string error;
  // The cards are exclusive: card 0 cannot be opened a second time while the driver holds it, and
  // card 7 is still free.
  EXPECT_EQ(AlsaBackend().Open(cards[0], {.blockFrames = 576}, error), nullptr) << "device 0 is the one open";
  EXPECT_NE(AlsaBackend().Open(cards[7], {.blockFrames = 576}, error), nullptr) << error;
  driver_.Close();
  // Close released card 0.
  EXPECT_NE(AlsaBackend().Open(cards[0], {.blockFrames = 576}, error), nullptr) << error;
}

TEST_F(DirectXDriverTest, CutsLongDescriptionsAndListsUntilTheBlockIsFull) {
  // One name of 100 characters, then 30 of 75 (76 bytes with the
  // terminator): after the first, 25 of them fit in 2048 bytes.
  std::vector<std::string> cards;
  for (int i = 0; i < 30; ++i) {
    // A two-digit index, zero-padded, then x characters up to exactly 75.
    std::string name = "calyra_card_" + std::string(2 - std::to_string(i).size(), '0') + std::to_string(i);
    cards.push_back(name + std::string(75 - name.size(), 'x'));
  }
  // Twelve characters plus 88 make the 100-character name, inserted first.
  cards.insert(cards.begin(), "calyra_long_" + std::string(88, 'y'));
  UseCards(cards, false);

  std::array<char, kDeviceListBytes> block{};
  // The long name takes 101 bytes and leaves 1947: room for 25 names of 76 bytes (1900) but not a
  // 26th, and listing stops at the first that does not fit.
  ASSERT_EQ(ListDirectSoundDeviceNames(block), 1u + 25u);
  EXPECT_EQ(std::string(block.data()), cards[0]) << "the list shows the whole name";
  std::size_t used = 0;
  // Walks past all 26 names, leaving used just after the last terminator.
  for (int i = 0; i < 26; ++i) used += std::string(&block[used]).size() + 1;
  // The last name listed is cards[25], the 25th of the short names.
  EXPECT_EQ(std::string(&block[used - 76]), cards[25]);
  EXPECT_EQ(block[used], '\0');

  ASSERT_TRUE(driver_.Configure(576, 0));
  ASSERT_EQ(driver_.Devices().Count(), 8);
  // The device entry's description is cut to 79 characters, though the listing kept all 100.
  EXPECT_EQ(std::string(driver_.Devices().Entry(0).description), cards[0].substr(0, 79));
  // The device itself keeps its whole name, and opens.
  EXPECT_EQ(driver_.Devices().Entry(0).device.name, cards[0]);
  EXPECT_TRUE(driver_.Open(nullptr, kMaxBuffers)) << driver_.ErrorText();
}

TEST_F(DirectXDriverTest, OperationsAnswerOnlyWhileOpen) {
  ASSERT_TRUE(driver_.Configure(576, DeviceIndex(std::string(kRenderDeviceName))));
  // Configured but not yet opened: everything still answers as closed.
  ExpectClosedResults();

  ASSERT_TRUE(driver_.Open(nullptr, kMaxBuffers)) << driver_.ErrorText();
  EXPECT_EQ(driver_.GetSampleRate(), 44100u);
  EXPECT_TRUE(driver_.SetSampleRate(44100));
  // Only 44100 Hz is accepted; the latency is the configured 576 frames.
  EXPECT_FALSE(driver_.SetSampleRate(48000));
  EXPECT_EQ(driver_.GetLatency(), 576u);
  AutoResetEvent* blockEvent = driver_.GetVUMeterEventHandle();
  ASSERT_NE(blockEvent, nullptr);
  // Real time: the first block is prepared after the start-up wait.
  EXPECT_TRUE(blockEvent->Wait(std::chrono::seconds(30)));
  const BufferDescription description{.bufferBytes = 18432, .sampleRate = 44100, .channels = 2};
  ASIOAudioBuffer* buffer = driver_.CreateSoundBuffer(&description);
  ASSERT_NE(buffer, nullptr);
  // The buffer reports the configured block size as its primary buffer sample size.
  EXPECT_EQ(buffer->GetPrimaryBufferSampleSize(), 576u);
  driver_.ReleaseSoundBuffer(buffer);

  driver_.Close();
  ExpectClosedResults();
  EXPECT_EQ(driver_.GetLatency(), 576u);  // as configured
  // A second Close on a closed driver must also return.
  driver_.Close();
}

TEST_F(DirectXDriverTest, CloseUndoesAFailedOpen) {
  const int exclusive = DeviceIndex("calyra_exclusive_card");
  std::string error;
  // Holding the exclusive card makes the driver's Open fail with a busy error.
  std::unique_ptr<AudioOutput> holder = AlsaBackend().Open("calyra_exclusive_card", {.blockFrames = 576}, error);
  ASSERT_NE(holder, nullptr) << error;
  ASSERT_TRUE(driver_.Configure(576, exclusive));
  EXPECT_FALSE(driver_.Open(nullptr, kMaxBuffers));
  EXPECT_NE(driver_.ErrorText().find("busy"), std::string::npos) << driver_.ErrorText();
  // A failed Open hands out no block event.
  EXPECT_EQ(driver_.GetVUMeterEventHandle(), nullptr);
  EXPECT_TRUE(ReturnsWithoutHanging([&] { driver_.Close(); }));
  ExpectClosedResults();
  EXPECT_NE(driver_.ErrorText().find("busy"), std::string::npos) << "the reason outlives the Close";
  holder.reset();
  // With the card free the same configuration opens, so the failed Open left nothing held.
  EXPECT_TRUE(driver_.Open(nullptr, kMaxBuffers)) << driver_.ErrorText();
  EXPECT_TRUE(ReturnsWithoutHanging([&] { driver_.Close(); }));
}

// What is mixed is heard one ring of blocks later, by the play cursor.
TEST_F(DirectXDriverTest, TheOutputPositionKeepsTheRingBetweenWhatIsMixedAndWhatIsHeard) {
  constexpr std::uint64_t kBlockFrames = 576;
  VirtualClock clock;
  // No WAV path: only the cursors are checked here.
  driver_.SetRenderTarget({.clock = &clock});
  const int render = DeviceIndex(std::string(kRenderDeviceName));
  std::uint64_t mixed = 0;
  std::uint64_t heard = 0;
  RunTracked([&] {
    ASSERT_TRUE(driver_.Configure(576, render));
    ASSERT_TRUE(driver_.Open(nullptr, kMaxBuffers)) << driver_.ErrorText();
    // One virtual second of output.
    clock.SleepMs(1000);
    driver_.GetOutputPosition(mixed, heard);
    driver_.Close();
  });
  driver_.Close();
  // The feeder reads the cursor as it wakes: up to its start-up wait behind.
  EXPECT_GE(heard, 44100u * 85 / 100) << "the cursor followed a second of output";
  EXPECT_LE(heard, 44100u);
  // With 576-frame blocks the gap must lie between 4032 and 5184 frames, 7 to 9 blocks.
  EXPECT_GE(mixed, heard + 7 * kBlockFrames);
  EXPECT_LE(mixed, heard + 9 * kBlockFrames);
  // Started at 1 so that a closed driver is seen to write zero into both.
  std::uint64_t closedMixed = 1;
  std::uint64_t closedHeard = 1;
  driver_.GetOutputPosition(closedMixed, closedHeard);
  EXPECT_EQ(closedMixed + closedHeard, 0u);
}

// Offline: two laps of silence (the start-up wait, then the ring the first
// refill waits out), then every frame of the mix.
TEST_F(DirectXDriverTest, RendersTheMixedSongsExactlyAndTheSameOnEveryRun) {
  constexpr std::uint32_t kPlayMs = 1000;
  const std::vector<std::uint8_t> first = RenderSongs("first.wav", kPlayMs);
  const std::vector<std::uint8_t> second = RenderSongs("second.wav", kPlayMs);
  ASSERT_GT(first.size(), kWavHeaderBytes);
  // The two runs must give identical files, header included.
  EXPECT_EQ(first, second);

  constexpr std::size_t kBlockBytes = 576 * kFrameBytes;
  const std::size_t dataBytes = first.size() - kWavHeaderBytes;
  // The data must cover at least the 44100 frames of the second played.
  ASSERT_GE(dataBytes, 44100u * kFrameBytes * kPlayMs / 1000);
  ASSERT_GT(dataBytes, 16 * kBlockBytes);
  // 16 blocks of 2304 zero bytes, 36864 bytes in all, precede the mix.
  std::vector<std::uint8_t> expected(16 * kBlockBytes, 0);
  // The mix is generated for exactly the frames after the silence, so the whole file is compared.
  const std::vector<std::uint8_t> mix = MixedSongBytes((dataBytes - expected.size()) / kFrameBytes);
  expected.insert(expected.end(), mix.begin(), mix.end());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), first.begin() + kWavHeaderBytes))
      << "the recording differs from the mix";
}

// The real ALSA library on the test card, recorded by ALSA's file plug-in.
TEST_F(DirectXDriverTest, PlaysTheMixedSongsThroughAlsa) {
  // This card's output is what ReadFile later reads back as recording.raw.
  ASSERT_TRUE(driver_.Configure(576, DeviceIndex("calyra_recorded")));
  ASSERT_TRUE(driver_.Open(nullptr, kMaxBuffers)) << driver_.ErrorText();
  // Music mode without wav holds both songs still, so that they start in the
  // same block when it ends.
  driver_.EnableMusic(true);
  driver_.EnableWav(false);
  ASIOAudioBuffer* a = LoadSong(driver_, SongA());
  ASIOAudioBuffer* b = LoadSong(driver_, SongB());
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  a->Play(true);
  b->Play(true);
  driver_.EnableMusic(false);
  AutoResetEvent* blockEvent = driver_.GetVUMeterEventHandle();
  ASSERT_NE(blockEvent, nullptr);
  // A second's worth of blocks, however long that takes.
  for (int block = 0; block < 80; ++block) ASSERT_TRUE(blockEvent->Wait(std::chrono::seconds(30)));
  EXPECT_NE(driver_.GetVUMeterLevels() >> 16, 0u);  // the mix's left channel is never silent
  // The counters are recorded rather than asserted, and only gate the full comparison further
  // down.
  const std::uint64_t skipped = driver_.BlocksSkipped();
  const std::uint64_t resyncs = driver_.Resyncs();
  RecordProperty("blocks_skipped", static_cast<int>(skipped));
  RecordProperty("resyncs", static_cast<int>(resyncs));
  RecordProperty("underruns", static_cast<int>(driver_.Underruns()));
  EXPECT_EQ(driver_.ErrorText(), "");
  driver_.Close();

  const std::vector<std::uint8_t> recording = ReadFile("recording.raw");
  constexpr std::size_t kBlockBytes = 576 * kFrameBytes;
  // The first non-zero byte marks where the mix begins.
  const auto start = std::find_if(recording.begin(), recording.end(), [](std::uint8_t byte) { return byte != 0; });
  ASSERT_NE(start, recording.end()) << "nothing but silence recorded";
  // At least the lap of the cleared ring is silent (two laps unless the card
  // started late), in whole blocks.
  const auto silentBytes = static_cast<std::size_t>(start - recording.begin());
  EXPECT_GE(silentBytes, 8 * kBlockBytes);
  EXPECT_EQ(silentBytes % kBlockBytes, 0u);
  // The mix is generated for every recorded frame after the silence.
  const std::size_t mixFrames = (recording.size() - silentBytes) / kFrameBytes;
  const std::vector<std::uint8_t> mix = MixedSongBytes(mixFrames);
  // Up to the first block skipped (on a stalled machine), the recording is the
  // mix; the first block is always in time.
  const auto differs = std::mismatch(mix.begin(), mix.end(), start).first;
  // Frames that match before the first difference.
  const auto matchedFrames = static_cast<std::size_t>(differs - mix.begin()) / kFrameBytes;
  EXPECT_GE(matchedFrames, 576u);
  // Only a run with no skipped block and no resync must match to the end.
  if (skipped == 0 && resyncs == 0) {
    EXPECT_EQ(matchedFrames, mixFrames) << "the recording differs from the mix";
  }
}

TEST_F(DirectXDriverTest, ACardThatDisappearsEndsTheFeederAndAnotherDeviceStillOpens) {
  ::setenv("CALYRA_TEST_PCM_FAIL_AFTER_PERIODS", "30", 1);
  // With CALYRA_TEST_PCM_FAIL_AFTER_PERIODS set to 30, this card later reports No such device, as
  // the checks below expect.
  ASSERT_TRUE(driver_.Configure(576, DeviceIndex("calyra_card")));
  ASSERT_TRUE(driver_.Open(nullptr, kMaxBuffers)) << driver_.ErrorText();
  AutoResetEvent* blockEvent = driver_.GetVUMeterEventHandle();
  ASSERT_NE(blockEvent, nullptr);
  EXPECT_TRUE(blockEvent->Wait(std::chrono::seconds(30))) << "the feeder ran before the card went";
  // Polls the error text every 10 ms for up to 30 seconds of real time.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (driver_.ErrorText().empty() && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The device's error reaches ErrorText.
  EXPECT_NE(driver_.ErrorText().find("No such device"), std::string::npos) << driver_.ErrorText();
  // The feeder ends at its next buffer call: no more blocks are prepared.
  EXPECT_TRUE(FeederGoesQuiet(blockEvent));
  EXPECT_TRUE(ReturnsWithoutHanging([&] { driver_.Close(); }));
  ExpectClosedResults();
  EXPECT_NE(driver_.ErrorText().find("No such device"), std::string::npos) << "the reason outlives the Close";

  ::unsetenv("CALYRA_TEST_PCM_FAIL_AFTER_PERIODS");
  // With the variable cleared, a different device opens on the same driver object.
  ASSERT_TRUE(driver_.Configure(576, DeviceIndex("calyra_recorded")));
  ASSERT_TRUE(driver_.Open(nullptr, kMaxBuffers)) << driver_.ErrorText();
  EXPECT_EQ(driver_.ErrorText(), "") << "a new Open forgets the old reason";
  blockEvent = driver_.GetVUMeterEventHandle();
  ASSERT_NE(blockEvent, nullptr);
  // The new feeder prepares blocks again.
  EXPECT_TRUE(blockEvent->Wait(std::chrono::seconds(30)));
  EXPECT_EQ(driver_.ErrorText(), "");
  EXPECT_TRUE(ReturnsWithoutHanging([&] { driver_.Close(); }));
}

}  // namespace
}  // namespace calyra
