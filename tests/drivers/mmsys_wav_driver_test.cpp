/*
 * Exercises the wave-out driver against a test ALSA configuration chosen through ALSA_CONFIG_PATH,
 * in which the last wave-out device is the render device. Configure picks the device index and
 * block size from its arguments, stored registry options or WavConfig.txt. Open builds the
 * driver's mixer and feeder, and Close must undo both even after a failed Open. For exact output,
 * SetRenderTarget gives the render device a VirtualClock and a WAV path, so a run of the songs
 * from mixed_song.h is byte-for-byte repeatable. TearDown always closes the driver, so each test
 * may end open or return early from an assertion.
 */
#include "drivers/mmsys_wav/mmsys_wav_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <optional>
#include <string>
#include <thread>

#include "drivers/backends/audio_device.h"
#include "drivers/directx/directx_driver.h"
#include "drivers/driver_table.h"
#include "drivers/backends/render_device.h"
#include "drivers/mmsys_wav/wave_out.h"
#include "settings/stored_device_settings.h"
#include "platform/clock.h"
#include "platform/events.h"
#include "tests/support/drivers_fixture.h"
#include "tests/drivers/mixed_song.h"
#include "tests/drivers/tracked_run.h"
#include "tests/drivers/wave_out_fixture.h"

namespace calyra {
namespace {

using test::DeviceId;
using test::LoadSong;
using test::MixedSongBytes;
using test::SongA;
using test::SongB;

// The render device's WAV header is this long (render_device_test checks the same 44 bytes), so
// sample data in a recorded file starts at this offset.
constexpr std::uint32_t kWavHeaderBytes = 44;
// One 16-bit stereo frame: two channels of two bytes.
constexpr std::uint32_t kFrameBytes = 4;
// The sound-buffer count passed to every Open that is meant to succeed; it stays within the
// mixer's limit.
constexpr int kMaxBuffers = 8;

// A clock that moves on by kStepMicros every time it is read, so that any
// timed set-up takes exactly that long.
class SteppingClock final : public Clock {
 public:
  // Each read returns the old value and adds this step, so two reads made during a set-up differ
  // by exactly 7 µs.
  static constexpr std::uint64_t kStepMicros = 7;
  // Derived from NowMicros, so reading milliseconds also advances the clock by one step.
  std::uint32_t NowMs() const override { return static_cast<std::uint32_t>(NowMicros() / 1000); }
  // fetch_add returns the value before the step: the first read gives 1000, the next 1007. Because
  // it is atomic, concurrent readers each get a distinct value.
  std::uint64_t NowMicros() const override { return now_.fetch_add(kStepMicros); }
  // Sleeping does not move time; only reads do.
  void SleepMs(std::uint32_t) override {}

 private:
  // Mutable because the const readers advance it. Starting at 1000 µs makes the first NowMs read
  // 1.
  mutable std::atomic<std::uint64_t> now_{1000};
};

using test::ReturnsWithoutHanging;
using test::RunTracked;

// The bytes of blocks whose samples are all zero, as the primed ring plays them.
std::vector<std::uint8_t> Silence(std::size_t bytes) { return std::vector<std::uint8_t>(bytes, 0); }

class MmsysWavDriverTest : public test::DriversTest {
 protected:
  // Closing here, before the base teardown, stops the feeder even when a test returned early from
  // a failed assertion.
  void TearDown() override {
    driver_.Close();
    DriversTest::TearDown();
  }

  // The render device is always the last wave-out device.
  static int RenderDevice() { return static_cast<int>(WaveOutGetNumDevs()) - 1; }

  // An ALSA configuration with two test cards: three devices with the render device.
  void UseTwoCards() {
    // The pcm type maps to the test plug-in. Both cards carry a shown hint, so both are listed,
    // and together with the render device WaveOutGetNumDevs reports 3.
    WriteFile("two_cards.conf", std::string("pcm_type.calyra_test { lib \"") + CALYRA_TEST_PCM_PLUGIN +
                                    "\" }\n"
                                    "pcm.calyra_card { type calyra_test hint { show on description \"a\" } }\n"
                                    "pcm.calyra_card_two { type calyra_test hint { show on description \"b\" } }\n");
    ::setenv("ALSA_CONFIG_PATH", Path("two_cards.conf").c_str(), 1);
  }

  // `values` must be .reg lines such as "Devnum"=dword:…; the driver's device settings, built from
  // OptionsKeyDeviceSettings, read them from this key.
  void WriteOptions(const std::string& values) const {
    WriteFile("user.reg",
              "Windows Registry Editor Version 5.00\n\n"
              "[HKEY_CURRENT_USER\\Software\\Quillfen\\Calyra\\Options]\n" +
                  values);
  }

  // Every answer the driver gives while not open. Tests call this after Configure alone, after
  // Close and after a failed Open, so it must not require an open driver.
  void ExpectClosedResults() {
    // The same description that succeeds while open, so only the closed state makes it fail.
    const BufferDescription description{.bufferBytes = 18432, .sampleRate = 44100, .channels = 2};
    EXPECT_EQ(driver_.CreateSoundBuffer(&description), nullptr);
    EXPECT_FALSE(driver_.SetSampleRate(44100));
    EXPECT_EQ(driver_.GetSampleRate(), 0u);
    EXPECT_EQ(driver_.GenerateSineWavA(1000.0, 1.0, 0), 0u);
    EXPECT_EQ(driver_.GenerateSineWavB(1000.0, 1.0, 0), 0u);
    EXPECT_EQ(driver_.GetVUMeterEventHandle(), nullptr);
    EXPECT_EQ(driver_.GetVUMeterLevels(), 0u);
    // No effect, and no crash.
    driver_.ReleaseSoundBuffer(nullptr);
    driver_.EnableMusic(true);
    driver_.EnableWav(false);
    driver_.GenerateSineWav(0, 1000.0, 1.0, 0);
    driver_.GenerateSweepWav(0, 100.0, 1000.0, 1.0, 0);
    driver_.GenerateSweepWavA(100.0, 1000.0, 1.0, 0);
    driver_.GenerateSweepWavB(100.0, 1000.0, 1.0, 0);
    driver_.SetAttenuationLevel(4);
  }

  // Plays songs A and B looping on the render device with a virtual clock for
  // `playMs` of output time, into `wavName`; returns the file.
  std::vector<std::uint8_t> RenderSongs(const std::string& wavName, std::uint32_t playMs) {
    // The render device advances this clock by the frames it takes, so SleepMs below waits for
    // playMs of output and not of real time.
    VirtualClock clock;
    // Set before Configure and Open, so the render device is opened with this clock and this file.
    driver_.SetRenderTarget({.clock = &clock, .wavPath = Path(wavName)});
    const int render = RenderDevice();
    // The body runs as a tracked thread. The offline device takes a block only when tracked
    // threads are idle, so nothing here races the block boundaries.
    RunTracked([&] {
      ASSERT_TRUE(driver_.Configure(576, render));
      ASSERT_TRUE(driver_.Open(nullptr, kMaxBuffers)) << driver_.ErrorText();
      ASIOAudioBuffer* a = LoadSong(driver_, SongA());
      ASIOAudioBuffer* b = LoadSong(driver_, SongB());
      ASSERT_NE(a, nullptr);
      ASSERT_NE(b, nullptr);
      // Both songs are started while this thread is busy, so no block is taken between the two
      // Play calls and frame 0 of each lands in the same block, as MixedSongBytes assumes.
      a->Play(true);
      b->Play(true);
      clock.SleepMs(playMs);
      // Closing inside the body, while the virtual clock is still in use, lets the last block
      // finish being written.
      driver_.Close();
    });
    driver_.Close();  // after a failed assertion: before the clock goes
    // Clears the target, so a later Open in the same test goes back to the steady clock and writes
    // no file.
    driver_.SetRenderTarget({});
    return ReadFile(wavName);
  }

  // The driver reads its stored options through this key, which WriteOptions fills.
  MmsysWavDriver driver_{OptionsKeyDeviceSettings()};
};

TEST_F(MmsysWavDriverTest, EachDriverTypeHasOneDriver) {
  // DriverFor returns one instance per type, the same object on every call.
  EXPECT_NE(dynamic_cast<MmsysWavDriver*>(&DriverFor(DriverType::MmsysWav)), nullptr);
  EXPECT_EQ(&DriverFor(DriverType::MmsysWav), &DriverFor(DriverType::MmsysWav));
  EXPECT_NE(dynamic_cast<DirectXDriver*>(&DriverFor(DriverType::DirectX)), nullptr);
  // ASIO finds no device yet: the engine goes on without a driver.
  DriverOps& asio = DriverFor(DriverType::Asio);
  // Both arguments are -1, the same as the "nothing stored" case below, yet ASIO still fails to
  // configure.
  EXPECT_FALSE(asio.Configure(-1, -1));
  EXPECT_FALSE(asio.Open(nullptr, kMaxBuffers));
  asio.Close();
  EXPECT_EQ(asio.GetSampleRate(), 0u);
  EXPECT_EQ(asio.GetVUMeterEventHandle(), nullptr);
}

// blockFrames and device are passed to Configure, where -1 means use what is stored. The expected
// values are read back with DeviceIndex and GetLatency.
struct ConfigureCase {
  const char* name;
  bool twoCards;                          // else the five devices of the test configuration
  std::optional<std::string> registry;    // option values stored in the user hive
  std::optional<std::string> configFile;  // WavConfig.txt
  int blockFrames;
  int device;
  int expectedDevice;
  int expectedBufSize;
};

TEST_F(MmsysWavDriverTest, ConfigureChoosesTheDeviceAndBlockSize) {
  // The cases show that sizes outside 128..2304 fall back to 576, while 1150 becomes 1148, the
  // multiple of four below it. An index past the last device falls back to 0. In the file, the
  // size must follow on the same line: with "0\n2304" it is ignored and 576 is used. The registry
  // dwords are hex, so 0x480 gives 1152 and 0x100 gives 256.
  const ConfigureCase cases[] = {
      {"nothing stored", false, std::nullopt, std::nullopt, -1, -1, 0, 576},
      {"file with device and size", false, std::nullopt, "1, 1152", -1, -1, 1, 1152},
      {"line ends before the size", false, std::nullopt, "0\n2304", -1, -1, 0, 576},
      {"size above the range", false, std::nullopt, std::nullopt, 2305, 1, 1, 576},
      {"size below the range", false, std::nullopt, std::nullopt, 127, 2, 2, 576},
      {"largest size", false, std::nullopt, std::nullopt, 2304, 3, 3, 2304},
      {"size rounded down", false, std::nullopt, std::nullopt, 1150, 0, 0, 1148},
      {"last device", false, std::nullopt, std::nullopt, 576, 4, 4, 576},
      {"device past the last", false, std::nullopt, std::nullopt, 576, 5, 0, 576},
      {"stored index 5 of 3 devices", true, "\"Devnum\"=dword:00000005\n\"BufSize\"=dword:00000480\n", std::nullopt,
       -1, -1, 0, 1152},
      {"stored index 2 of 3 devices", true, "\"Devnum\"=dword:00000002\n\"BufSize\"=dword:00000100\n", std::nullopt,
       -1, -1, 2, 256},
      {"file index 3 of 3 devices", true, std::nullopt, "3, 512", -1, -1, 0, 512},
  };
  // In each case a device that falls back to 0 keeps the stored size: index 5 of 3 devices still
  // gives 1152, and index 3 from the file still gives 512.
  for (const ConfigureCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case removes both sources left by the previous one, so only its own are read; removing
    // a file that does not exist does nothing.
    std::filesystem::remove(Path("user.reg"));
    std::filesystem::remove(Path("WavConfig.txt"));
    if (c.twoCards) {
      UseTwoCards();
    } else {
      ::setenv("ALSA_CONFIG_PATH", CALYRA_TEST_ASOUND_CONF, 1);
    }
    // Guards the device count that every expected index assumes.
    ASSERT_EQ(WaveOutGetNumDevs(), c.twoCards ? 3u : 5u);
    if (c.registry) WriteOptions(*c.registry);
    if (c.configFile) WriteFile("WavConfig.txt", *c.configFile);
    // Configure succeeds in every case: values out of range fall back instead of failing.
    EXPECT_TRUE(driver_.Configure(c.blockFrames, c.device));
    EXPECT_EQ(driver_.DeviceIndex(), c.expectedDevice);
    EXPECT_EQ(driver_.GetLatency(), static_cast<std::uint32_t>(c.expectedBufSize));
  }
}

TEST_F(MmsysWavDriverTest, OnAMachineWithoutASoundCardTheRenderDeviceIsDevice0) {
  // An empty ALSA configuration lists no card, so only the render device remains, at index 0. The
  // stored index 2 lies past it and falls back to 0, while the size 1024 from the file is kept.
  WriteFile("empty.conf", "");
  ::setenv("ALSA_CONFIG_PATH", Path("empty.conf").c_str(), 1);
  WriteFile("WavConfig.txt", "2, 1024");
  ASSERT_TRUE(driver_.Configure(-1, -1));
  EXPECT_EQ(driver_.DeviceIndex(), 0);
  EXPECT_EQ(driver_.GetLatency(), 1024u);
  EXPECT_TRUE(driver_.Open(nullptr, kMaxBuffers)) << driver_.ErrorText();
}

TEST_F(MmsysWavDriverTest, OperationsAnswerOnlyWhileOpen) {
  // Configured but never opened, the driver already answers as closed.
  ASSERT_TRUE(driver_.Configure(576, RenderDevice()));
  ExpectClosedResults();

  ASSERT_TRUE(driver_.Open(nullptr, kMaxBuffers)) << driver_.ErrorText();
  // Only 44100 Hz is accepted: setting the current rate succeeds, and any other rate fails.
  EXPECT_EQ(driver_.GetSampleRate(), 44100u);
  EXPECT_TRUE(driver_.SetSampleRate(44100));
  EXPECT_FALSE(driver_.SetSampleRate(48000));
  EXPECT_EQ(driver_.GetLatency(), 576u);
  // At 576 frames and 44100 Hz a block lasts 13.06 ms. The 30 s bound lets a slow machine pass and
  // still ends a hang.
  AutoResetEvent* blockEvent = driver_.GetVUMeterEventHandle();
  ASSERT_NE(blockEvent, nullptr);
  // The feeder prepares a block every 13 ms of real time.
  EXPECT_TRUE(blockEvent->Wait(std::chrono::seconds(30)));
  const BufferDescription description{.bufferBytes = 18432, .sampleRate = 44100, .channels = 2};
  ASIOAudioBuffer* buffer = driver_.CreateSoundBuffer(&description);
  ASSERT_NE(buffer, nullptr);
  // The primary buffer's sample size reports the configured 576-frame block, not this buffer's
  // 18432 bytes.
  EXPECT_EQ(buffer->GetPrimaryBufferSampleSize(), 576u);
  driver_.ReleaseSoundBuffer(buffer);

  driver_.Close();
  ExpectClosedResults();
  // The configured size outlives Close; only what Open built is dropped. Calling Close again on
  // the closed driver must do nothing.
  EXPECT_EQ(driver_.GetLatency(), 576u);  // as configured
  driver_.Close();
}

TEST_F(MmsysWavDriverTest, ConfigureAndOpenCloseAnOpenDriverFirst) {
  ASSERT_TRUE(driver_.Configure(576, RenderDevice()));
  ASSERT_TRUE(driver_.Open(nullptr, kMaxBuffers));
  // Configuring again closes the open driver first.
  ASSERT_TRUE(driver_.Configure(1024, RenderDevice()));
  ExpectClosedResults();
  // The second Configure replaced the block size, while the driver stayed closed.
  EXPECT_EQ(driver_.GetLatency(), 1024u);
  EXPECT_TRUE(driver_.Open(nullptr, kMaxBuffers));
  // The mixer refuses more than 12 sound buffers: the open driver is gone all the same.
  EXPECT_FALSE(driver_.Open(nullptr, kMaxSoundBuffers + 1));
  // After the refused Open the driver is closed, so the rate reads 0 and the following Close has
  // nothing left to undo.
  EXPECT_EQ(driver_.GetSampleRate(), 0u);
  driver_.Close();
  ExpectClosedResults();
}

TEST_F(MmsysWavDriverTest, CloseUndoesAFailedOpen) {
  // The wave-out index of the named test device, used as the Configure device argument.
  const unsigned exclusive = DeviceId("calyra_exclusive_card");
  {
    SCOPED_TRACE("the device is in use");
    std::string error;
    // Holding the exclusive card through the ALSA backend makes the driver's own open of it fail
    // with a busy error.
    std::unique_ptr<AudioOutput> holder = AlsaBackend().Open("calyra_exclusive_card", {.blockFrames = 576}, error);
    ASSERT_NE(holder, nullptr) << error;
    ASSERT_TRUE(driver_.Configure(576, static_cast<int>(exclusive)));
    EXPECT_FALSE(driver_.Open(nullptr, kMaxBuffers));
    EXPECT_NE(driver_.ErrorText().find("busy"), std::string::npos) << driver_.ErrorText();
    // Close after this failed Open must return within ReturnsWithoutHanging's limit.
    EXPECT_TRUE(ReturnsWithoutHanging([&] { driver_.Close(); }));
    ExpectClosedResults();
    // Releasing the holder frees the card, and the same configuration then opens.
    holder.reset();
    EXPECT_TRUE(driver_.Open(nullptr, kMaxBuffers)) << driver_.ErrorText();
    driver_.Close();
  }
  {
    SCOPED_TRACE("another Mixer lives: the device was opened and must be closed again");
    // A rival IMIX with 8 ring blocks of 2304 bytes, and a Mixer on it that stays alive through
    // the driver's Open.
    IMIX otherDevice("other", 8, 2304);
    std::optional<Mixer> otherMixer(std::in_place, &otherDevice, nullptr);
    ASSERT_TRUE(otherMixer->InitSuccess());
    ASSERT_TRUE(driver_.Configure(576, static_cast<int>(exclusive)));
    EXPECT_FALSE(driver_.Open(nullptr, kMaxBuffers));
    EXPECT_NE(driver_.GetVUMeterEventHandle(), nullptr);  // the IMIX is left for Close
    EXPECT_EQ(driver_.GetSampleRate(), 0u);
    EXPECT_TRUE(ReturnsWithoutHanging([&] { driver_.Close(); }));
    ExpectClosedResults();
    std::string error;
    // The card opens again here, which shows that the driver's Close released it.
    EXPECT_NE(AlsaBackend().Open("calyra_exclusive_card", {.blockFrames = 576}, error), nullptr) << error;
    otherMixer.reset();
  }
  {
    SCOPED_TRACE("the device left the list: the format query fails and no device is touched");
    const unsigned recorded = DeviceId("calyra_recorded");
    // Removed first, so the final check sees only what this Open wrote.
    std::filesystem::remove(Path("recording.raw"));
    // Configured while the recorded device is still listed; the empty configuration written next
    // removes it, leaving only the render device.
    ASSERT_TRUE(driver_.Configure(576, static_cast<int>(recorded)));
    WriteFile("empty.conf", "");
    ::setenv("ALSA_CONFIG_PATH", Path("empty.conf").c_str(), 1);
    ASSERT_EQ(WaveOutGetNumDevs(), 1u);
    EXPECT_FALSE(driver_.Open(nullptr, kMaxBuffers));
    // No level event: Open failed before building its IMIX, and the recorded device's file was
    // never created.
    EXPECT_EQ(driver_.GetVUMeterEventHandle(), nullptr);
    EXPECT_TRUE(ReturnsWithoutHanging([&] { driver_.Close(); }));
    ExpectClosedResults();
    EXPECT_FALSE(std::filesystem::exists(Path("recording.raw")));
  }
}

TEST_F(MmsysWavDriverTest, CloseRightAfterOpenReturnsPromptly) {
  for (const char* device : {"calyra_recorded", "Calyra render device"}) {
    SCOPED_TRACE(device);
    const int id = static_cast<int>(DeviceId(device));
    for (int round = 0; round < 3; ++round) {
      // The largest block size, three rounds per device. The times are only recorded as
      // properties, not asserted.
      ASSERT_TRUE(driver_.Configure(2304, id));
      ASSERT_TRUE(driver_.Open(nullptr, kMaxBuffers)) << driver_.ErrorText();
      const auto start = std::chrono::steady_clock::now();
      EXPECT_TRUE(ReturnsWithoutHanging([&] { driver_.Close(); }));
      const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      // "calyra_recorded" starts with a lower-case 'c' and the render device's name with 'C',
      // which selects the property prefix.
      RecordProperty(std::string("close_ms_") + (device[0] == 'c' ? "alsa_" : "render_") + std::to_string(round),
                     static_cast<int>(took.count()));
    }
  }
}

TEST_F(MmsysWavDriverTest, ToneRequestsOutsideTheRangesAreIgnored) {
  // Installed before Open, so the tone set-up times what it reads from this clock.
  SteppingClock clock;
  driver_.SetClock(clock);
  ASSERT_TRUE(driver_.Configure(576, RenderDevice()));
  ASSERT_TRUE(driver_.Open(nullptr, kMaxBuffers)) << driver_.ErrorText();
  struct SineCase {
    double frequencyHz;
    double durationS;
    std::uint32_t attenuationDb;
    bool played;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The limits shown are inclusive: 10..22050 Hz, 0.01..60 s and 0..60 dB. Each rejected case
  // steps just outside one limit. NaN fails because every comparison with NaN is false.
  const SineCase cases[] = {
      {1000.0, 1.0, 0, true},     {10.0, 0.01, 60, true},    {22050.0, 60.0, 0, true},
      {22050.001, 1.0, 0, false}, {9.999, 1.0, 0, false},    {1000.0, 0.005, 0, false},
      {1000.0, 60.001, 0, false}, {1000.0, 1.0, 61, false},  {nan, 1.0, 0, false},
      {1000.0, nan, 0, false},
  };
  for (const SineCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.frequencyHz << " Hz, " << c.durationS << " s, " << c.attenuationDb << " dB");
    // The set-up reads the clock twice: one step.
    const std::uint32_t expected = c.played ? SteppingClock::kStepMicros : 0;
    // A and B apply the same checks. Each returns the microseconds its set-up took: one step when
    // played, 0 when ignored.
    EXPECT_EQ(driver_.GenerateSineWavA(c.frequencyHz, c.durationS, c.attenuationDb), expected);
    EXPECT_EQ(driver_.GenerateSineWavB(c.frequencyHz, c.durationS, c.attenuationDb), expected);
  }
}

// The requests the driver must drop would all be heard if they got through.
TEST_F(MmsysWavDriverTest, IgnoredToneRequestsLeaveTheOutputSilent) {
  VirtualClock clock;
  driver_.SetRenderTarget({.clock = &clock, .wavPath = Path("tones.wav")});
  const int render = RenderDevice();
  constexpr std::uint32_t kQuietMs = 400;
  RunTracked([&] {
    ASSERT_TRUE(driver_.Configure(576, render));
    ASSERT_TRUE(driver_.Open(nullptr, kMaxBuffers)) << driver_.ErrorText();
    // Each request breaks one limit: 22050.5 Hz, 0.005 s, 60.5 s, 61 dB, a 0.09 s sweep, a sweep
    // ending at 22051 Hz and one starting at 9 Hz.
    driver_.GenerateSineWav(0, 22050.5, 1.0, 0);
    driver_.GenerateSineWav(1, 1000.0, 0.005, 0);
    driver_.GenerateSineWav(2, 1000.0, 60.5, 0);
    driver_.GenerateSineWav(0, 1000.0, 1.0, 61);
    driver_.GenerateSweepWav(0, 1000.0, 2000.0, 0.09, 0);
    driver_.GenerateSweepWav(0, 1000.0, 22051.0, 1.0, 0);
    driver_.GenerateSweepWav(0, 9.0, 2000.0, 1.0, 0);
    clock.SleepMs(kQuietMs / 2);
    // The later requests are made with music enabled, so their rejection is checked there too.
    driver_.EnableMusic(true);
    // Too long at 10.5 s; the request after it is 1 dB over the attenuation limit.
    driver_.GenerateSweepWavA(1000.0, 2000.0, 10.5, 0);
    driver_.GenerateSweepWavB(1000.0, 2000.0, 1.0, 61);
    // 70 dB and 30000 Hz are both outside their ranges, so each call returns 0.
    EXPECT_EQ(driver_.GenerateSineWavA(1000.0, 1.0, 70), 0u);
    EXPECT_EQ(driver_.GenerateSineWavB(30000.0, 1.0, 0), 0u);
    clock.SleepMs(kQuietMs / 2);
    // The only valid request, a 0.5 s sweep made after kQuietMs of output, must be the first sound
    // in the file.
    driver_.GenerateSweepWavA(1000.0, 2000.0, 0.5, 0);
    // 300 ms more output, so the sweep is rendered before Close.
    clock.SleepMs(300);
    driver_.Close();
  });
  driver_.Close();  // after a failed assertion: before the clock goes
  driver_.SetRenderTarget({});
  const std::vector<std::uint8_t> wav = ReadFile("tones.wav");
  // 400 ms × 44100 / 1000 = 17640 frames, which at 4 bytes each makes 70560 bytes.
  const std::size_t quietBytes = std::size_t{kQuietMs} * 44100 / 1000 * kFrameBytes;
  ASSERT_GT(wav.size(), kWavHeaderBytes + quietBytes);
  const auto firstSound = std::find_if(wav.begin() + kWavHeaderBytes, wav.end(), [](std::uint8_t b) { return b != 0; });
  ASSERT_NE(firstSound, wav.end()) << "the valid sweep is heard";
  // The first non-zero byte lies past the header and the quiet part, so none of the rejected
  // requests made a sound.
  EXPECT_GE(static_cast<std::size_t>(firstSound - wav.begin()), kWavHeaderBytes + quietBytes);
}

TEST_F(MmsysWavDriverTest, RendersTheMixedSongsExactlyAndTheSameOnEveryRun) {
  constexpr std::uint32_t kPlayMs = 1000;
  const std::vector<std::uint8_t> first = RenderSongs("first.wav", kPlayMs);
  const std::vector<std::uint8_t> second = RenderSongs("second.wav", kPlayMs);
  ASSERT_GT(first.size(), kWavHeaderBytes);
  // Both runs use fresh virtual clocks, so identical files show that output does not depend on
  // thread scheduling.
  EXPECT_EQ(first, second);

  // Whole blocks, until the first one that ended at or after kPlayMs.
  constexpr std::uint32_t kBlockBytes = 576 * kFrameBytes;
  const std::size_t dataBytes = first.size() - kWavHeaderBytes;
  // The file holds whole 2304-byte blocks only.
  ASSERT_EQ(dataBytes % kBlockBytes, 0u);
  const std::size_t blocks = dataBytes / kBlockBytes;
  // 1000 ms × 44.1 = 44100 frames, and 44100 / 576 = 76.56, so 77 blocks.
  EXPECT_EQ(blocks, static_cast<std::size_t>(std::ceil(kPlayMs * 44.1 / 576)));

  // Eight silent blocks from the primed ring, then every frame of the mix.
  std::vector<std::uint8_t> expected = Silence(8 * kBlockBytes);
  // 77 − 8 = 69 blocks, or 39744 frames of the mix, starting at frame 0 of both songs.
  const std::vector<std::uint8_t> mix = MixedSongBytes((blocks - 8) * 576);
  expected.insert(expected.end(), mix.begin(), mix.end());
  // std::equal compares the full length of expected against the file data that follows the header.
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), first.begin() + kWavHeaderBytes))
      << "the recording differs from the mix";
}

// The real ALSA library on the test card, recorded by ALSA's file plug-in.
TEST_F(MmsysWavDriverTest, PlaysTheMixedSongsThroughAlsa) {
  // A real-time run with no render target: ALSA's file plug-in writes the played audio to
  // recording.raw.
  ASSERT_TRUE(driver_.Configure(576, static_cast<int>(DeviceId("calyra_recorded"))));
  ASSERT_TRUE(driver_.Open(nullptr, kMaxBuffers)) << driver_.ErrorText();
  // Music mode without wav holds both songs still, so that they start in the
  // same block when it ends.
  driver_.EnableMusic(true);
  // With wav off, music mode holds the songs while they are loaded and started.
  driver_.EnableWav(false);
  ASIOAudioBuffer* a = LoadSong(driver_, SongA());
  ASIOAudioBuffer* b = LoadSong(driver_, SongB());
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  a->Play(true);
  b->Play(true);
  // Leaving music mode releases both songs together.
  driver_.EnableMusic(false);
  // 1.5 s of real playback before the levels are read.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  AutoResetEvent* blockEvent = driver_.GetVUMeterEventHandle();
  ASSERT_NE(blockEvent, nullptr);
  EXPECT_TRUE(blockEvent->Wait(std::chrono::seconds(30)));
  EXPECT_NE(driver_.GetVUMeterLevels() >> 16, 0u);  // the mix's left channel is never silent
  // Underruns depend on the machine, so they are recorded and not asserted.
  RecordProperty("underruns", static_cast<int>(driver_.Underruns()));
  EXPECT_EQ(driver_.ErrorText(), "");
  driver_.Close();

  const std::vector<std::uint8_t> recording = ReadFile("recording.raw");
  constexpr std::size_t kBlockBytes = 576 * kFrameBytes;
  // Mix frame 0 has a left sample of 1000 + 1 = 1001, whose low byte is non-zero, so the first
  // non-zero byte is where the mix starts.
  const auto start = std::find_if(recording.begin(), recording.end(), [](std::uint8_t byte) { return byte != 0; });
  ASSERT_NE(start, recording.end()) << "nothing but silence recorded";
  // The primed silent blocks, and whatever the mixer produced before the songs
  // started: whole blocks of silence.
  const auto silentBytes = static_cast<std::size_t>(start - recording.begin());
  EXPECT_GE(silentBytes, 8 * kBlockBytes);
  EXPECT_EQ(silentBytes % kBlockBytes, 0u);
  // Integer division drops any partial frame at the end of the file.
  const std::size_t mixFrames = (recording.size() - silentBytes) / kFrameBytes;
  // A quarter of a second at least, even on a machine that stalls.
  EXPECT_GE(mixFrames, 44100u / 4);
  const std::vector<std::uint8_t> mix = MixedSongBytes(mixFrames);
  EXPECT_TRUE(std::equal(mix.begin(), mix.end(), start)) << "the recording differs from the mix";
}

TEST_F(MmsysWavDriverTest, ACardThatDisappearsEndsTheFeederWithoutAHang) {
  ::setenv("CALYRA_TEST_PCM_FAIL_AFTER_PERIODS", "10", 1);
  // The environment variable set just above makes the test plug-in fail after 10 periods, as a
  // removed card would.
  ASSERT_TRUE(driver_.Configure(576, static_cast<int>(DeviceId("calyra_card"))));
  ASSERT_TRUE(driver_.Open(nullptr, kMaxBuffers)) << driver_.ErrorText();
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Polls every 10 ms for up to 30 s until the feeder reports the error.
  while (driver_.ErrorText().empty() && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_NE(driver_.ErrorText().find("No such device"), std::string::npos) << driver_.ErrorText();
  // The feeder ends at the first block it cannot write: no more blocks are
  // prepared, so the level event goes quiet.
  AutoResetEvent* blockEvent = driver_.GetVUMeterEventHandle();
  ASSERT_NE(blockEvent, nullptr);
  bool quiet = false;
  // The auto-reset event may still be set from a block prepared before the failure, so one
  // successful wait proves nothing. Up to 20 waits run, and the loop ends at the first wait that
  // times out.
  for (int attempt = 0; attempt < 20 && !quiet; ++attempt) quiet = !blockEvent->Wait(std::chrono::milliseconds(500));
  EXPECT_TRUE(quiet);
  // Close after the feeder has already ended must not wait on it forever.
  EXPECT_TRUE(ReturnsWithoutHanging([&] { driver_.Close(); }));
}

}  // namespace
}  // namespace calyra
