// The WAV-file driver module, loaded and driven as a host drives it.

#include <signal.h>
#include <sys/resource.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "mixing/asio_types.h"
#include "platform/clock.h"
#include "tests/asio_plugins/asio_test_host.h"
#include "tests/support/wav_fixture.h"

namespace calyra::test {
namespace {

constexpr std::int32_t kFrames = 512;
constexpr std::uint32_t kRate = 44100;

std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What the file must hold after `blocks` blocks of the test host's ramps.
std::vector<std::uint8_t> ExpectedWav(ASIOSampleType type, std::int64_t blocks) {
  const std::uint32_t bytes = BytesOf(type);
  const auto frames = static_cast<std::uint32_t>(blocks * kFrames);
  std::vector<std::uint8_t> out;
  PutTag(out, "RIFF");
  PutU32(out, 36 + frames * 2 * bytes);
  PutTag(out, "WAVE");
  PutTag(out, "fmt ");
  PutU32(out, 16);
  PutU16(out, 1);
  PutU16(out, 2);
  PutU32(out, kRate);
  PutU32(out, kRate * 2 * bytes);
  PutU16(out, 2 * bytes);
  PutU16(out, bytes * 8);
  PutTag(out, "data");
  PutU32(out, frames * 2 * bytes);
  for (std::uint32_t n = 0; n < frames; ++n) {
    for (int c = 0; c < 2; ++c) {
      std::uint8_t sample[4];
      PutSample(sample, type, RampValue(type, n, c));
      out.insert(out.end(), sample, sample + bytes);
    }
  }
  return out;
}

// Blocks the driver has taken once the clock reached `ms`: block k is due at
// k blocks' duration after start.
std::int64_t BlocksDueAt(std::uint64_t ms) {
  std::int64_t blocks = 0;
  while (static_cast<std::uint64_t>(blocks) * kFrames * 1000000 / kRate <= ms * 1000) ++blocks;
  return blocks;
}

// Waits until the driver's thread is asleep on the clock: it has finished
// with the clock time reached so far.
void WaitUntilAsleep(const VirtualClock& clock) {
  while (clock.Sleepers() < 1) std::this_thread::yield();
}

// Advances the clock millisecond by millisecond, letting the driver catch up
// after each step.
void AdvanceSettled(VirtualClock& clock, std::uint32_t ms) {
  for (std::uint32_t i = 0; i < ms; ++i) {
    clock.AdvanceMs(1);
    WaitUntilAsleep(clock);
  }
}

class WavFileDriverTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(driver_.get(), nullptr) << driver_.Error(); }

  // Hands over the clock (when given), the file and the sample type, then
  // inits as a host does; the driver must report the type it was handed.
  void Prepare(Clock* clock, const std::string& path, ASIOSampleType type) {
    if (clock != nullptr) {
      ASSERT_EQ(driver_->future(kCalyraFutureSetClock, clock), kASIOOk);
    }
    if (!path.empty()) {
      ASSERT_EQ(driver_->future(kCalyraFutureSetOutputPath, const_cast<char*>(path.c_str())), kASIOOk);
    }
    ASSERT_EQ(driver_->future(kCalyraFutureSetSampleType, &type), kASIOOk);
    ASSERT_TRUE(driver_->init(nullptr));
    std::int32_t inputs = -1;
    std::int32_t outputs = -1;
    ASSERT_EQ(driver_->getChannels(&inputs, &outputs), kASIOOk);
    EXPECT_EQ(inputs, 0);
    EXPECT_EQ(outputs, 2);
    ASIOChannelInfo info{};
    info.channelNumber = 0;
    ASSERT_EQ(driver_->getChannelInfo(&info), kASIOOk);
    EXPECT_EQ(info.sampleType, type);
    EXPECT_FALSE(info.isActive);
  }

  TempDir dir_;
  LoadedDriver driver_{CALYRA_WAV_FILE_ASIO_DRIVER};
};

class WavFileTypes : public WavFileDriverTest, public ::testing::WithParamInterface<ASIOSampleType> {};

// Each sample type, paced by a virtual clock: as many blocks as the clock's
// time holds, every byte of them in the file, the halves taken in turn.
TEST_P(WavFileTypes, WritesWhatTheHostRendersBitForBitAtTheClocksPace) {
  const ASIOSampleType type = GetParam();
  VirtualClock clock;
  const std::string path = dir_.File("out.wav");
  Prepare(&clock, path, type);
  EXPECT_EQ(driver_->setSampleRate(44100.0), kASIOOk);
  EXPECT_EQ(driver_->setSampleRate(48000.0), kASIONoClock);
  TestHost host(driver_.get(), type);
  ASSERT_EQ(host.CreateBuffers(kFrames), kASIOOk);
  for (int c = 0; c < 2; ++c) {
    ASIOChannelInfo info{};
    info.channelNumber = c;
    ASSERT_EQ(driver_->getChannelInfo(&info), kASIOOk);
    EXPECT_TRUE(info.isActive);
  }
  ASSERT_EQ(driver_->start(), kASIOOk);
  WaitUntilAsleep(clock);
  EXPECT_EQ(host.Switches(), 1) << "the first block is taken at start";

  constexpr std::uint32_t kMs = 300;
  AdvanceSettled(clock, kMs);
  const std::int64_t blocks = BlocksDueAt(kMs);
  EXPECT_EQ(host.Switches(), blocks);
  std::int64_t position = 0;
  std::int64_t stamp = 0;
  ASSERT_EQ(driver_->getSamplePosition(&position, &stamp), kASIOOk);
  EXPECT_EQ(position, blocks * kFrames);
  EXPECT_EQ(stamp, std::int64_t{kMs} * 1000000);

  ASSERT_EQ(driver_->stop(), kASIOOk);
  ASSERT_EQ(driver_->disposeBuffers(), kASIOOk);
  EXPECT_TRUE(host.HalvesAlternated());
  EXPECT_EQ(ReadFile(path), ExpectedWav(type, blocks));
}

INSTANTIATE_TEST_SUITE_P(SampleTypes, WavFileTypes,
                         ::testing::Values(kASIOSampleInt16, kASIOSampleInt24, kASIOSampleInt32));

// The header is up to date after every block, before the host disposes of the
// buffers (a render killed halfway still leaves a valid file), and a second
// start goes on in the same file.
TEST_F(WavFileDriverTest, KeepsTheHeaderCurrentAndAppendsAfterARestart) {
  VirtualClock clock;
  const std::string path = dir_.File("out.wav");
  Prepare(&clock, path, kASIOSampleInt16);
  TestHost host(driver_.get(), kASIOSampleInt16);
  ASSERT_EQ(host.CreateBuffers(kFrames), kASIOOk);
  ASSERT_EQ(driver_->start(), kASIOOk);
  AdvanceSettled(clock, 50);
  ASSERT_EQ(driver_->stop(), kASIOOk);
  const std::int64_t first = host.Switches();
  EXPECT_EQ(ReadFile(path), ExpectedWav(kASIOSampleInt16, first));

  ASSERT_EQ(driver_->start(), kASIOOk);
  AdvanceSettled(clock, 50);
  ASSERT_EQ(driver_->stop(), kASIOOk);
  EXPECT_GT(host.Switches(), first);
  EXPECT_EQ(ReadFile(path), ExpectedWav(kASIOSampleInt16, host.Switches()));
  ASSERT_EQ(driver_->disposeBuffers(), kASIOOk);
}

// A virtual clock that nobody advances any more: stop still returns, the
// thread has left the clock, and no block follows.
TEST_F(WavFileDriverTest, StopsWhileTheClockStandsStill) {
  VirtualClock clock;
  Prepare(&clock, dir_.File("out.wav"), kASIOSampleInt32);
  TestHost host(driver_.get(), kASIOSampleInt32);
  ASSERT_EQ(host.CreateBuffers(kFrames), kASIOOk);
  ASSERT_EQ(driver_->start(), kASIOOk);
  WaitUntilAsleep(clock);
  MustReturn("stop", [&] { EXPECT_EQ(driver_->stop(), kASIOOk); });
  EXPECT_EQ(clock.Sleepers(), 0);
  clock.AdvanceMs(1000);
  EXPECT_EQ(host.Switches(), 1);
  MustReturn("disposeBuffers", [&] { EXPECT_EQ(driver_->disposeBuffers(), kASIOOk); });
}

// Stopped before its thread ever reached the clock: the stop must not be lost.
TEST_F(WavFileDriverTest, StopsRightAfterStart) {
  VirtualClock clock;
  Prepare(&clock, "", kASIOSampleInt16);
  TestHost host(driver_.get(), kASIOSampleInt16);
  ASSERT_EQ(host.CreateBuffers(kFrames), kASIOOk);
  for (int run = 0; run < 50; ++run) {
    ASSERT_EQ(driver_->start(), kASIOOk);
    MustReturn("stop", [&] { EXPECT_EQ(driver_->stop(), kASIOOk); });
  }
  EXPECT_EQ(clock.Sleepers(), 0);
  ASSERT_EQ(driver_->disposeBuffers(), kASIOOk);
}

// Without a clock the driver paces itself, and without a path it writes nothing.
TEST_F(WavFileDriverTest, WithoutClockOrPathPlaysAndDiscards) {
  Prepare(nullptr, "", kASIOSampleInt16);
  TestHost host(driver_.get(), kASIOSampleInt16);
  ASSERT_EQ(host.CreateBuffers(kFrames), kASIOOk);
  ASSERT_EQ(driver_->start(), kASIOOk);
  ASSERT_TRUE(host.WaitForSwitches(4));
  MustReturn("stop", [&] { EXPECT_EQ(driver_->stop(), kASIOOk); });
  ASSERT_EQ(driver_->disposeBuffers(), kASIOOk);
  EXPECT_TRUE(std::filesystem::is_empty(dir_.Path()));
}

// A type no mixer takes is reported as it is (the host refuses it), and
// createBuffers refuses it too, saying why, without creating the file.
TEST_F(WavFileDriverTest, RefusesAnUnsupportedSampleType) {
  VirtualClock clock;
  const std::string path = dir_.File("out.wav");
  Prepare(&clock, path, kASIOSampleFloat32);
  TestHost host(driver_.get(), kASIOSampleFloat32);
  EXPECT_EQ(host.CreateBuffers(kFrames), kASIONotPresent);
  char message[kASIOErrorMessageChars] = {};
  driver_->getErrorMessage(message);
  EXPECT_NE(std::string(message).find("19"), std::string::npos) << message;
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(driver_->start(), kASIOInvalidMode);
}

TEST_F(WavFileDriverTest, RefusesBadBufferRequests) {
  Prepare(nullptr, "", kASIOSampleInt16);
  const ASIOCallbacks callbacks{[](std::int32_t, bool) {}, nullptr, nullptr, nullptr};
  struct Case {
    const char* what;
    std::vector<ASIOBufferInfo> records;
    std::int32_t frames;
    ASIOError expected;
  };
  const Case cases[] = {
      {"an input", {{true, 0, {}}, {false, 1, {}}}, kFrames, kASIOInvalidParameter},
      {"channel 2", {{false, 0, {}}, {false, 2, {}}}, kFrames, kASIOInvalidParameter},
      {"a channel twice", {{false, 1, {}}, {false, 1, {}}}, kFrames, kASIOInvalidParameter},
      {"three channels", {{false, 0, {}}, {false, 1, {}}, {false, 1, {}}}, kFrames, kASIOInvalidParameter},
      {"too few frames", {{false, 0, {}}, {false, 1, {}}}, 63, kASIOInvalidParameter},
      {"too many frames", {{false, 0, {}}, {false, 1, {}}}, 8193, kASIOInvalidParameter},
  };
  for (const Case& c : cases) {
    std::vector<ASIOBufferInfo> records = c.records;
    EXPECT_EQ(driver_->createBuffers(records.data(), static_cast<std::int32_t>(records.size()), c.frames, &callbacks),
              c.expected)
        << c.what;
    EXPECT_EQ(records[0].buffers[0], nullptr) << c.what;
  }
  ASIOBufferInfo records[2] = {{false, 0, {}}, {false, 1, {}}};
  const ASIOCallbacks noSwitch{};
  EXPECT_EQ(driver_->createBuffers(records, 2, kFrames, &noSwitch), kASIONoMemory);
  EXPECT_EQ(driver_->createBuffers(records, 2, kFrames, nullptr), kASIONoMemory);

  ASSERT_EQ(driver_->createBuffers(records, 2, kFrames, &callbacks), kASIOOk);
  EXPECT_EQ(driver_->createBuffers(records, 2, kFrames, &callbacks), kASIOInvalidMode);
  ASIOSampleType type = kASIOSampleInt32;
  EXPECT_EQ(driver_->future(kCalyraFutureSetSampleType, &type), kASIOInvalidMode);
  EXPECT_EQ(driver_->future(0x12345, nullptr), kASIONotPresent);
  ASSERT_EQ(driver_->disposeBuffers(), kASIOOk);
  EXPECT_EQ(driver_->disposeBuffers(), kASIOInvalidMode);
}

TEST_F(WavFileDriverTest, SaysWhyTheFileCannotBeCreated) {
  const std::string path = dir_.File("missing/out.wav");
  Prepare(nullptr, path, kASIOSampleInt16);
  TestHost host(driver_.get(), kASIOSampleInt16);
  EXPECT_EQ(host.CreateBuffers(kFrames), kASIOHardwareFault);
  char message[kASIOErrorMessageChars] = {};
  driver_->getErrorMessage(message);
  EXPECT_NE(std::string(message).find(path), std::string::npos) << message;
}

// A write that fails halfway (the file size limit here, a full disk for a
// user) ends the writing with the complete blocks in a valid file, says why,
// and asks the host for a reset, whose stop comes from the driver's thread.
TEST_F(WavFileDriverTest, AWriteFailureEndsWritingAndAsksForAReset) {
  const std::string path = dir_.File("out.wav");
  Prepare(nullptr, path, kASIOSampleInt16);
  TestHost host(driver_.get(), kASIOSampleInt16);
  ASSERT_EQ(host.CreateBuffers(kFrames), kASIOOk);

  constexpr std::int64_t kWholeBlocks = 2;
  const rlim_t limit = 44 + (kWholeBlocks * kFrames + kFrames / 2) * 4;
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto savedSignal = signal(SIGXFSZ, SIG_IGN);
  rlimit limited = saved;
  limited.rlim_cur = limit;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);

  ASSERT_EQ(driver_->start(), kASIOOk);
  const auto reset = host.WaitForMessage(kASIOResetRequest);
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, savedSignal);
  ASSERT_TRUE(reset.has_value());
  MustReturn("stop", [&] { EXPECT_EQ(driver_->stop(), kASIOOk); });
  EXPECT_EQ(host.Switches(), kWholeBlocks + 1);
  EXPECT_EQ(ReadFile(path), ExpectedWav(kASIOSampleInt16, kWholeBlocks));
  char message[kASIOErrorMessageChars] = {};
  driver_->getErrorMessage(message);
  EXPECT_NE(std::string(message).find("cannot write"), std::string::npos) << message;
  ASSERT_EQ(driver_->disposeBuffers(), kASIOOk);
}

}  // namespace
}  // namespace calyra::test
