/*
 * Tests the WaveOut layer through its public calls: Open with a format, block size and render
 * target, header prepare and write, Reset and Close, and the codes each returns. The offline tests
 * use the render device with a VirtualClock and a WAV path, so refill times and output bytes can
 * be checked exactly. The ALSA tests open named test devices and compare recording.raw with the
 * bytes the feeder gave. A RingFeeder owns the ring of headers and refills each returned block
 * through its fill function. It also records messages and done counts, which the tests read after
 * Stop and before or after Close.
 */
#include "drivers/mmsys_wav/wave_out.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "drivers/backends/render_device.h"
#include "platform/clock.h"
#include "tests/support/drivers_fixture.h"
#include "tests/drivers/wave_out_fixture.h"

namespace calyra {
namespace {

using test::DeviceId;
using test::NumberedBlock;
using test::RingFeeder;
using test::StereoFormat;

// Skips the 44-byte header of a canonical PCM WAV file. A shorter file gives an empty vector, so
// the comparison fails instead of reading past the end.
std::vector<std::uint8_t> WavData(const std::vector<std::uint8_t>& file) {
  if (file.size() < 44) return {};
  return {file.begin() + 44, file.end()};
}

// Writes the bytes NumberedBlock builds for block n. `data` must hold at least one block of
// `frames` frames.
void FillNumbered(std::uint32_t frames, std::uint32_t n, std::uint8_t* data) {
  const std::vector<std::uint8_t> block = NumberedBlock(n, frames);
  std::memcpy(data, block.data(), block.size());
}

class WaveOutTest : public test::DriversTest {
 protected:
  // The render device plays to `render`: by default in real time, discarding.
  std::unique_ptr<WaveOut> Open(std::string_view device, std::uint32_t blockFrames, RingFeeder* feeder,
                                RenderTarget render = {}) {
    // Opening is expected to succeed, and any error text is printed with the failure. A failed
    // open returns nullptr, which callers stop on with ASSERT_NE.
    std::unique_ptr<WaveOut> waveOut;
    std::string error;
    EXPECT_EQ(WaveOut::Open(waveOut, DeviceId(device), StereoFormat(),
                            {.blockFrames = blockFrames, .render = std::move(render)},
                            feeder != nullptr ? RingFeeder::Callback : nullptr, feeder, &error),
              kMmSysErrNoError)
        << error;
    return waveOut;
  }
};

// Offline rendering through the layer, with the feeder of the MMSys Wav
// driver: each refill sees the virtual time at which the block it replaces
// was played, on every run.
TEST_F(WaveOutTest, RendersTheRingInOrderAndDeterministically) {
  // 576 frames at 44100 Hz last 13061 µs after integer division: 576 * 1000000 / 44100 = 13061.2.
  constexpr std::uint32_t kFrames = 576;
  constexpr std::uint32_t kBlocks = 40;
  VirtualClock clock;
  // Indexed by block number, so each fill records when that block was written.
  std::vector<std::uint64_t> filledAt(kBlocks);
  RingFeeder feeder(kFrames, kBlocks, [&](std::uint32_t n, std::uint8_t* data) {
    FillNumbered(kFrames, n, data);
    filledAt[n] = clock.NowMicros();
  });
  std::unique_ptr<WaveOut> waveOut =
      Open(kRenderDeviceName, kFrames, &feeder, {.clock = &clock, .wavPath = Path("out.wav")});
  ASSERT_NE(waveOut, nullptr);
  // The feeder is started only after Open, since it needs the opened object to write to.
  feeder.Start(*waveOut);
  // Every tracked thread idle: the layer has played all and the feeder waits.
  WaitUntilTrackedThreadsIdle();
  // With every tracked thread idle, every block of the run must have come back.
  ASSERT_EQ(feeder.DoneCount(), kBlocks);
  // The virtual clock moves only as blocks play. 40 blocks of 576 frames are 23040 frames, which
  // is 522448 µs at 44100 Hz.
  EXPECT_EQ(clock.NowMicros(), std::uint64_t{kBlocks} * kFrames * 1000000 / 44100);
  // Blocks below kRingBlocks fill the ring before playback starts, so only later blocks are
  // refills.
  for (std::uint32_t n = RingFeeder::kRingBlocks; n < kBlocks; ++n) {
    // Block n reuses the header that carried block n - kRingBlocks, which was played (n -
    // kRingBlocks + 1)th. For n = kRingBlocks, that is after one block, at 13061 µs.
    const std::uint64_t replacedPlayedBy = std::uint64_t{n - RingFeeder::kRingBlocks + 1} * kFrames * 1000000 / 44100;
    EXPECT_EQ(filledAt[n], replacedPlayedBy) << "block " << n;
  }
  feeder.Stop();
  EXPECT_EQ(waveOut->Close(), kMmSysErrNoError);
  // The file is read only after Close, when the layer is done with it. Its sample data must equal
  // every block fed, in order.
  EXPECT_EQ(WavData(ReadFile("out.wav")), feeder.Expected());

  const auto messages = feeder.Messages();
  // One Open message, one Done per block and one Close: 40 + 2 = 42.
  ASSERT_EQ(messages.size(), kBlocks + 2);
  EXPECT_EQ(messages.front().first, WaveOutMessage::Open);
  EXPECT_EQ(messages.back().first, WaveOutMessage::Close);
  for (std::uint32_t n = 0; n < kBlocks; ++n) {
    EXPECT_EQ(messages[n + 1].first, WaveOutMessage::Done);
    // Done messages name headers in ring order: block n comes back in header n mod kRingBlocks.
    EXPECT_EQ(messages[n + 1].second, &feeder.Headers()[n % RingFeeder::kRingBlocks]);
  }
}

TEST_F(WaveOutTest, ResetReturnsEveryQueuedBlockWhileTheDeviceIsBusy) {
  // The steady render device keeps a second block waiting for the first to
  // play: a whole second.
  constexpr std::uint32_t kFrames = 44100;
  // A block of 44100 frames lasts one second at 44100 Hz, and there are four headers in the ring.
  RingFeeder feeder(kFrames, 4, [](std::uint32_t n, std::uint8_t* data) { FillNumbered(kFrames, n, data); });
  std::unique_ptr<WaveOut> waveOut = Open(kRenderDeviceName, kFrames, &feeder);
  ASSERT_NE(waveOut, nullptr);
  feeder.Start(*waveOut);
  while (feeder.DoneCount() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(waveOut->Reset(), kMmSysErrNoError);
  const auto resetTook = std::chrono::steady_clock::now() - start;
  // Reset must not wait for the queued block's second of playing; 900 ms leaves a margin below
  // that.
  EXPECT_LT(resetTook, std::chrono::milliseconds(900));
  EXPECT_EQ(feeder.DoneCount(), 4u);
  for (std::uint32_t i = 0; i < 4; ++i) {
    const std::uint32_t flags = feeder.Headers()[i].flags.load();
    // Each header must be marked done and no longer in the queue.
    EXPECT_EQ(flags & (kWhdrDone | kWhdrInQueue), kWhdrDone) << "header " << i;
  }
  feeder.Stop();
  EXPECT_EQ(waveOut->Close(), kMmSysErrNoError);
}

TEST_F(WaveOutTest, CloseRightAfterOpenReturnsAndEndsTheStream) {
  // Each block is 576 frames of four bytes, zeroed.
  RingFeeder feeder(576, 8, [](std::uint32_t, std::uint8_t* data) { std::memset(data, 0, 576 * 4); });
  std::unique_ptr<WaveOut> waveOut = Open(kRenderDeviceName, 576, &feeder);
  ASSERT_NE(waveOut, nullptr);
  feeder.Start(*waveOut);
  // Reset right after Start returns whatever was queued. The DoneCount check below shows that all
  // eight came back.
  EXPECT_EQ(waveOut->Reset(), kMmSysErrNoError);
  feeder.Stop();
  EXPECT_EQ(waveOut->Close(), kMmSysErrNoError);
  EXPECT_EQ(feeder.DoneCount(), 8u);
  // Once closed, the object refuses Close, Reset and Write as an invalid handle instead of acting
  // again.
  EXPECT_EQ(waveOut->Close(), kMmSysErrInvalHandle);
  EXPECT_EQ(waveOut->Reset(), kMmSysErrInvalHandle);
  EXPECT_EQ(waveOut->Write(feeder.Headers()[0]), kMmSysErrInvalHandle);
}

TEST_F(WaveOutTest, RefusesMisusedHeaders) {
  // There is no feeder, so headers are prepared and written by hand and no callback runs.
  std::unique_ptr<WaveOut> waveOut = Open(kRenderDeviceName, 44100, nullptr);
  ASSERT_NE(waveOut, nullptr);
  std::vector<char> data(44100 * 4);
  WaveHeader empty;
  // A header with no data is refused.
  EXPECT_EQ(waveOut->PrepareHeader(empty), kMmSysErrInvalParam);
  WaveHeader partFrame;
  partFrame.data = data.data();
  // Three bytes is not a whole four-byte frame.
  partFrame.bufferLength = 3;
  EXPECT_EQ(waveOut->PrepareHeader(partFrame), kMmSysErrInvalParam);

  WaveHeader first;
  first.data = data.data();
  first.bufferLength = static_cast<std::uint32_t>(data.size());
  // Writing a header before PrepareHeader is refused as unprepared.
  EXPECT_EQ(waveOut->Write(first), kWaveErrUnprepared);
  ASSERT_EQ(waveOut->PrepareHeader(first), kMmSysErrNoError);
  WaveHeader second;
  second.data = data.data();
  second.bufferLength = static_cast<std::uint32_t>(data.size());
  ASSERT_EQ(waveOut->PrepareHeader(second), kMmSysErrNoError);
  // The first block is taken at once; the second waits a second behind it.
  ASSERT_EQ(waveOut->Write(first), kMmSysErrNoError);
  ASSERT_EQ(waveOut->Write(second), kMmSysErrNoError);
  // While the second header is queued, writing it again, unpreparing it, preparing it again and
  // closing the stream all give StillPlaying.
  EXPECT_EQ(waveOut->Write(second), kWaveErrStillPlaying);
  EXPECT_EQ(waveOut->UnprepareHeader(second), kWaveErrStillPlaying);
  EXPECT_EQ(waveOut->PrepareHeader(second), kWaveErrStillPlaying);
  EXPECT_EQ(waveOut->Close(), kWaveErrStillPlaying);
  EXPECT_EQ(waveOut->Reset(), kMmSysErrNoError);
  // Reset returns the header with Done set and InQueue cleared, and Prepared kept.
  EXPECT_EQ(second.flags.load(), kWhdrPrepared | kWhdrDone);
  EXPECT_EQ(waveOut->UnprepareHeader(second), kMmSysErrNoError);
  // Unpreparing clears only Prepared.
  EXPECT_EQ(second.flags.load(), kWhdrDone);
  EXPECT_EQ(waveOut->Close(), kMmSysErrNoError);
}

TEST_F(WaveOutTest, OpensOnlyTheOutputFormatOnAListedDevice) {
  const unsigned render = DeviceId(kRenderDeviceName);
  EXPECT_EQ(WaveOut::QueryFormat(render, StereoFormat()), kMmSysErrNoError);
  struct Case {
    const char* name;
    WaveFormat format;
  };
  WaveFormat base = StereoFormat();
  // Each case changes one thing from the stereo format. The first three keep blockAlign and byte
  // rate consistent: 48000 * 4 = 192000, and for mono or 8 bits, 2 bytes * 44100 = 88200. The last
  // two break only a derived field.
  const Case cases[] = {
      {"48000 Hz", [&] { WaveFormat f = base; f.samplesPerSec = 48000; f.avgBytesPerSec = 192000; return f; }()},
      {"mono", [&] { WaveFormat f = base; f.channels = 1; f.blockAlign = 2; f.avgBytesPerSec = 88200; return f; }()},
      {"8 bits", [&] { WaveFormat f = base; f.bitsPerSample = 8; f.blockAlign = 2; f.avgBytesPerSec = 88200; return f; }()},
      {"float", [&] { WaveFormat f = base; f.formatTag = 3; return f; }()},
      {"wrong alignment", [&] { WaveFormat f = base; f.blockAlign = 8; return f; }()},
      {"wrong byte rate", [&] { WaveFormat f = base; f.avgBytesPerSec = 44100; return f; }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WaveOut::QueryFormat(render, c.format), kWaveErrBadFormat);
    std::unique_ptr<WaveOut> waveOut;
    EXPECT_EQ(WaveOut::Open(waveOut, render, c.format, {.blockFrames = 576}, nullptr, nullptr), kWaveErrBadFormat);
    // A refused format leaves the output pointer empty.
    EXPECT_EQ(waveOut, nullptr);
  }
  // Device ids count from 0, so the device count is the first id past the end.
  const unsigned pastTheEnd = WaveOutGetNumDevs();
  EXPECT_EQ(WaveOut::QueryFormat(pastTheEnd, StereoFormat()), kMmSysErrBadDeviceId);
  std::unique_ptr<WaveOut> waveOut;
  EXPECT_EQ(WaveOut::Open(waveOut, pastTheEnd, StereoFormat(), {.blockFrames = 576}, nullptr, nullptr),
            kMmSysErrBadDeviceId);
  WaveOutCaps caps;
  EXPECT_EQ(WaveOutGetDevCaps(pastTheEnd, caps), kMmSysErrBadDeviceId);
  // A block size of zero frames is refused as a parameter error, even with a valid device and
  // format.
  EXPECT_EQ(WaveOut::Open(waveOut, render, StereoFormat(), {.blockFrames = 0}, nullptr, nullptr),
            kMmSysErrInvalParam);
}

TEST_F(WaveOutTest, AFailedRenderFileFailsTheOpenWithItsReason) {
  VirtualClock clock;
  std::unique_ptr<WaveOut> waveOut;
  std::string error;
  // The directory does not exist, so the WAV file cannot be created.
  const OutputSettings output{.blockFrames = 576, .render = {.clock = &clock, .wavPath = Path("missing/out.wav")}};
  EXPECT_EQ(WaveOut::Open(waveOut, DeviceId(kRenderDeviceName), StereoFormat(), output, nullptr, nullptr, &error),
            kMmSysErrError);
  EXPECT_EQ(waveOut, nullptr);
  // The error text must name the path that failed.
  EXPECT_NE(error.find("missing/out.wav"), std::string::npos) << error;
}

// The layer on the real ALSA library and the test card.
class WaveOutAlsaTest : public WaveOutTest {};

TEST_F(WaveOutAlsaTest, TheRecordingHoldsExactlyTheBlocksWritten) {
  constexpr std::uint32_t kFrames = 576;
  // 80 * 576 = 46080 frames, about 1.04 s at 44100 Hz.
  constexpr std::uint32_t kBlocks = 80;  // about a second
  RingFeeder feeder(kFrames, kBlocks, [](std::uint32_t n, std::uint8_t* data) { FillNumbered(kFrames, n, data); });
  std::unique_ptr<WaveOut> waveOut = Open("calyra_recorded", kFrames, &feeder);
  ASSERT_NE(waveOut, nullptr);
  feeder.Start(*waveOut);
  ASSERT_TRUE(feeder.WaitAllDone());
  feeder.Stop();
  EXPECT_EQ(waveOut->Close(), kMmSysErrNoError);
  // The recording device's file must match every block byte for byte, with nothing dropped or
  // added.
  EXPECT_EQ(ReadFile("recording.raw"), feeder.Expected());
  // A shared machine may stall the layer's thread: underruns are reported, not failed.
  RecordProperty("underruns", static_cast<int>(waveOut->Underruns()));
  // A clean run leaves no error text.
  EXPECT_EQ(waveOut->ErrorText(), "");
}

TEST_F(WaveOutAlsaTest, ResetReturnsQueuedBlocksWhileTheCardIsFull) {
  // Blocks of a second: the card's buffer takes four, the fifth write waits a
  // second for room.
  constexpr std::uint32_t kFrames = 44100;
  // There are eight headers of one second each, so Reset can find blocks still waiting.
  RingFeeder feeder(kFrames, 8, [](std::uint32_t n, std::uint8_t* data) { FillNumbered(kFrames, n, data); });
  std::unique_ptr<WaveOut> waveOut = Open("calyra_recorded", kFrames, &feeder);
  ASSERT_NE(waveOut, nullptr);
  feeder.Start(*waveOut);
  while (feeder.DoneCount() < 4) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(waveOut->Reset(), kMmSysErrNoError);
  // Reset must cut that wait short, well within the second it would take.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(800));
  EXPECT_EQ(feeder.DoneCount(), 8u);
  feeder.Stop();
  EXPECT_EQ(waveOut->Close(), kMmSysErrNoError);
  // What the card took before the reset, in order, and nothing after.
  const std::vector<std::uint8_t> recording = ReadFile("recording.raw");
  const std::vector<std::uint8_t> expected = feeder.Expected();
  // The recording must hold at least the four blocks the card took and no more than all eight. It
  // must be a prefix of the expected bytes.
  ASSERT_GE(recording.size(), 4u * kFrames * 4);
  ASSERT_LE(recording.size(), expected.size());
  EXPECT_TRUE(std::equal(recording.begin(), recording.end(), expected.begin()));
}

TEST_F(WaveOutAlsaTest, ACardThatDisappearsEndsTheStreamWithoutAHang) {
  ::setenv("CALYRA_TEST_PCM_FAIL_AFTER_PERIODS", "10", 1);
  constexpr std::uint32_t kFrames = 576;
  // There are far more blocks than can play before the failure, so the feeder ends only when a
  // write is refused.
  RingFeeder feeder(kFrames, 100000, [](std::uint32_t n, std::uint8_t* data) { FillNumbered(kFrames, n, data); });
  std::unique_ptr<WaveOut> waveOut = Open("calyra_card", kFrames, &feeder);
  ASSERT_NE(waveOut, nullptr);
  feeder.Start(*waveOut);
  // The feeder ends at the first write refused.
  ASSERT_TRUE(feeder.WaitFeederEnded());
  feeder.Stop();
  EXPECT_TRUE(waveOut->Failed());
  // The refused write reports the device as gone.
  EXPECT_EQ(feeder.FailedWrite(), kMmSysErrNoDriver);
  EXPECT_NE(waveOut->ErrorText().find("No such device"), std::string::npos) << waveOut->ErrorText();
  // After the failure, no header may be left marked as queued.
  for (const WaveHeader& header : feeder.Headers()) EXPECT_EQ(header.flags.load() & kWhdrInQueue, 0u);
  // Close still succeeds on a failed stream and keeps the error text.
  EXPECT_EQ(waveOut->Close(), kMmSysErrNoError);
  EXPECT_NE(waveOut->ErrorText(), "");
}

TEST_F(WaveOutAlsaTest, AnUnderrunIsCountedAndPlayingGoesOn) {
  constexpr std::uint32_t kFrames = 441;  // 10 ms
  // Two blocks of 10 ms are played and then nothing more is fed.
  RingFeeder feeder(kFrames, 2, [](std::uint32_t n, std::uint8_t* data) { FillNumbered(kFrames, n, data); });
  std::unique_ptr<WaveOut> waveOut = Open("calyra_recorded", kFrames, &feeder);
  ASSERT_NE(waveOut, nullptr);
  feeder.Start(*waveOut);
  ASSERT_TRUE(feeder.WaitAllDone());
  feeder.Stop();
  // The card plays the two blocks out and runs dry.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::vector<char> late(kFrames * 4, 1);
  WaveHeader header;
  header.data = late.data();
  header.bufferLength = static_cast<std::uint32_t>(late.size());
  ASSERT_EQ(waveOut->PrepareHeader(header), kMmSysErrNoError);
  ASSERT_EQ(waveOut->Write(header), kMmSysErrNoError);
  while ((header.flags.load() & kWhdrDone) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The late write finds the card in an underrun, which is counted but does not fail the stream.
  EXPECT_GE(waveOut->Underruns(), 1u);
  EXPECT_FALSE(waveOut->Failed());
  EXPECT_EQ(waveOut->Close(), kMmSysErrNoError);
  std::vector<std::uint8_t> expected = feeder.Expected();
  expected.insert(expected.end(), late.begin(), late.end());
  // The recording is the two blocks followed straight by the late one, with no bytes for the gap.
  EXPECT_EQ(ReadFile("recording.raw"), expected);
}

TEST_F(WaveOutAlsaTest, AFailedOpenLeavesNoDeviceOpen) {
  const unsigned recorded = DeviceId("calyra_recorded");
  // The file is removed first, so the existence check below shows that the refused open did not
  // create it.
  std::filesystem::remove(Path("recording.raw"));
  WaveFormat mono = StereoFormat();
  mono.channels = 1;
  mono.blockAlign = 2;
  mono.avgBytesPerSec = 88200;
  std::unique_ptr<WaveOut> waveOut;
  EXPECT_EQ(WaveOut::Open(waveOut, recorded, mono, {.blockFrames = 576}, nullptr, nullptr), kWaveErrBadFormat);
  EXPECT_EQ(waveOut, nullptr);
  EXPECT_FALSE(std::filesystem::exists(Path("recording.raw")));

  // A device that cannot be opened a second time.
  const unsigned exclusive = DeviceId("calyra_exclusive_card");
  std::unique_ptr<WaveOut> first;
  // The first open holds the device, so the second must be refused.
  ASSERT_EQ(WaveOut::Open(first, exclusive, StereoFormat(), {.blockFrames = 576}, nullptr, nullptr),
            kMmSysErrNoError);
  std::string error;
  EXPECT_EQ(WaveOut::Open(waveOut, exclusive, StereoFormat(), {.blockFrames = 576}, nullptr, nullptr, &error),
            kMmSysErrError);
  EXPECT_EQ(waveOut, nullptr);
  // The error names the device and says it is busy.
  EXPECT_NE(error.find("calyra_exclusive_card"), std::string::npos) << error;
  EXPECT_NE(error.find("busy"), std::string::npos) << error;
  // The first stream still closes normally after the refused open.
  EXPECT_EQ(first->Close(), kMmSysErrNoError);
}

}  // namespace
}  // namespace calyra
