/*
 * Tests the render device, an audio output that paces each Write by a clock and, given a path,
 * appends the block to a WAV file whose header sizes match the file. With the steady clock it
 * plays in real time, reports its delay and counts blocks that come late. With a VirtualClock it
 * advances virtual time by the frames taken, computed from the running total so no rounding
 * drifts. Offline it takes a block only when tracked threads are idle, calling the beforeBlock
 * hook first. Interrupt makes writes return Interrupted until Stop; a file that cannot be created
 * or grown fails the Open or the Write.
 */
#include "drivers/backends/render_device.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "drivers/backends/audio_device.h"
#include "platform/events.h"
#include "tests/support/drivers_fixture.h"

namespace calyra {
namespace {

using test::NumberedBlock;

std::uint32_t Le32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  // The last byte is cast first, because shifting a byte of 0x80 or more into bit 31 as an int
  // would overflow.
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

std::uint16_t Le16(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  // Little-endian 16-bit value at `at`.
  return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

// The WAV file as a reader sees it: a 16-bit stereo 44100 Hz header whose sizes
// match the file, and the data after it.
std::vector<std::uint8_t> WavData(const std::vector<std::uint8_t>& file) {
  EXPECT_GE(file.size(), 44u);
  // A file shorter than the header yields empty data after the failed check.
  if (file.size() < 44) return {};
  EXPECT_EQ(std::memcmp(file.data(), "RIFF", 4), 0);
  // The RIFF size counts everything after its own 8 bytes.
  EXPECT_EQ(Le32(file, 4), file.size() - 8);
  EXPECT_EQ(std::memcmp(file.data() + 8, "WAVEfmt ", 8), 0);
  EXPECT_EQ(Le32(file, 16), 16u);
  EXPECT_EQ(Le16(file, 20), 1);
  EXPECT_EQ(Le16(file, 22), 2);
  EXPECT_EQ(Le32(file, 24), 44100u);
  // The byte rate is 44100 × 4 = 176400, and the block alignment is 4.
  EXPECT_EQ(Le32(file, 28), 176400u);
  EXPECT_EQ(Le16(file, 32), 4);
  EXPECT_EQ(Le16(file, 34), 16);
  EXPECT_EQ(std::memcmp(file.data() + 36, "data", 4), 0);
  // The data size is whatever follows the 44 header bytes.
  EXPECT_EQ(Le32(file, 40), file.size() - 44);
  return {file.begin() + 44, file.end()};
}

class RenderDeviceTest : public test::DriversTest {
 protected:
  // Without a target: the steady clock, discarding the audio.
  std::unique_ptr<AudioOutput> OpenRender(RenderTarget target = {}) {
    std::string error;
    std::unique_ptr<AudioOutput> output =
        RenderBackend().Open(std::string(kRenderDeviceName), {.blockFrames = 576, .render = std::move(target)}, error);
    EXPECT_NE(output, nullptr) << error;
    return output;
  }
};

TEST_F(RenderDeviceTest, IsListedByItsName) {
  EXPECT_EQ(RenderBackend().ListDevices(), std::vector<std::string>{"Calyra render device"});
  std::string error;
  // A prefix of the name does not match; only the listed name opens.
  EXPECT_EQ(RenderBackend().Open("Calyra", {.blockFrames = 576}, error), nullptr);
  EXPECT_NE(error, "");
}

TEST_F(RenderDeviceTest, WritesTheBlocksToAWavFileWhoseHeaderIsExactOnceClosed) {
  // Starts at 5000 µs, so every expected time is an offset from that.
  VirtualClock clock(5000);
  std::unique_ptr<AudioOutput> output = OpenRender({.clock = &clock, .wavPath = Path("out.wav")});
  ASSERT_NE(output, nullptr);
  // The header is on disk from Open, with no data yet.
  EXPECT_TRUE(WavData(ReadFile("out.wav")).empty());

  // Frame counts whose durations are not whole microseconds.
  const std::uint32_t frames[] = {576, 1, 441, 2304, 7};
  std::vector<std::uint8_t> expected;
  std::uint64_t totalFrames = 0;
  for (std::uint32_t i = 0; i < std::size(frames); ++i) {
    std::vector<std::uint8_t> block = NumberedBlock(i, frames[i]);
    ASSERT_EQ(output->Write(block), WriteResult::Written);
    expected.insert(expected.end(), block.begin(), block.end());
    totalFrames += frames[i];
    const std::vector<std::uint8_t> file = ReadFile("out.wav");
    ASSERT_EQ(file.size(), 44 + expected.size()) << "after block " << i;
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), file.begin() + 44)) << "after block " << i;
    // For example, after the first block: 5000 + 576 × 1000000 / 44100 = 18061, truncated from the
    // total frames, not from each block.
    EXPECT_EQ(clock.NowMicros(), 5000 + totalFrames * 1000000 / 44100) << "after block " << i;
  }
  output.reset();
  EXPECT_EQ(WavData(ReadFile("out.wav")), expected);
  // 576 + 1 + 441 + 2304 + 7 = 3329 frames, and 3329 × 1000000 / 44100 = 75487.5, truncated to
  // 75487.
  EXPECT_EQ(clock.NowMicros(), 5000u + 75487u);  // 3329 frames
}

TEST_F(RenderDeviceTest, VirtualTimeFollowsTheFramesWithoutDrift) {
  VirtualClock clock;
  // An empty wavPath renders without writing any file.
  std::unique_ptr<AudioOutput> output = OpenRender({.clock = &clock, .wavPath = ""});
  ASSERT_NE(output, nullptr);
  const std::vector<std::uint8_t> block = NumberedBlock(0, 576);
  // 576 frames last 13061.2 microseconds: whole microseconds per block would
  // lose 0.2 each time.
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(output->Write(block), WriteResult::Written);
  // 576000 frames give 13061224 µs exactly as computed from the total; per-block rounding would be
  // 200 µs short.
  EXPECT_EQ(clock.NowMicros(), 576000ull * 1000000 / 44100);
  EXPECT_FALSE(std::filesystem::exists(Path("out.wav")));
  EXPECT_EQ(output->Underruns(), 0u);
}

TEST_F(RenderDeviceTest, AnInterruptionStopsWritingUntilStop) {
  VirtualClock clock;
  std::unique_ptr<AudioOutput> output = OpenRender({.clock = &clock, .wavPath = Path("out.wav")});
  ASSERT_NE(output, nullptr);
  ASSERT_EQ(output->Write(NumberedBlock(0, 100)), WriteResult::Written);
  // Blocks 1 and 2 are refused, take no time, and never reach the file.
  output->Interrupt();
  EXPECT_EQ(output->Write(NumberedBlock(1, 100)), WriteResult::Interrupted);
  EXPECT_EQ(output->Write(NumberedBlock(2, 100)), WriteResult::Interrupted);
  // Only block 0's 100 frames have advanced the clock: 2267 µs.
  EXPECT_EQ(clock.NowMicros(), 100ull * 1000000 / 44100);
  // Stop clears the interruption, so block 3 is written straight after block 0.
  output->Stop();
  ASSERT_EQ(output->Write(NumberedBlock(3, 100)), WriteResult::Written);
  output.reset();
  std::vector<std::uint8_t> expected = NumberedBlock(0, 100);
  const std::vector<std::uint8_t> last = NumberedBlock(3, 100);
  expected.insert(expected.end(), last.begin(), last.end());
  EXPECT_EQ(WavData(ReadFile("out.wav")), expected);
}

// Offline rendering: a block is taken only once every tracked thread has
// finished reacting to the one before, so what a reaction puts into the next
// block never depends on how the threads were scheduled.
TEST_F(RenderDeviceTest, TakesEachBlockOnlyOnceTrackedThreadsAreIdle) {
  VirtualClock clock;
  std::unique_ptr<AudioOutput> output = OpenRender({.clock = &clock, .wavPath = ""});
  ASSERT_NE(output, nullptr);
  AutoResetEvent played;
  AutoResetEvent stop;
  std::atomic<std::uint64_t> reactedAt{0};
  std::array<AutoResetEvent*, 2> events{&played, &stop};
  std::thread reactor = StartTrackedThread([&] {
    // WaitForAny returns the index of the set event; 0 is `played`, and `stop` ends the loop.
    while (WaitForAny(events) == 0) {
      // A real sleep, during which the virtual clock must not move if the device waits for this
      // thread.
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
      reactedAt = clock.NowMicros();
    }
  });
  int stale = 0;
  // The device's writer is tracked as well, as the wave-out layer's thread is.
  std::thread writer = StartTrackedThread([&] {
    const std::vector<std::uint8_t> block = NumberedBlock(0, 441);
    for (int i = 0; i < 20; ++i) {
      const std::uint64_t before = clock.NowMicros();
      output->Write(block);
      // `before` is the time at which this write starts. The reaction to the previous block must
      // have recorded that same time, or a block was taken while the reactor was still busy.
      if (i > 0 && reactedAt != before) ++stale;
      played.Set();
    }
  });
  writer.join();
  stop.Set();
  reactor.join();
  EXPECT_EQ(stale, 0);
}

// The hook runs before each block at the moment nothing else runs; what it
// has a tracked thread do is done before the block is taken.
TEST_F(RenderDeviceTest, CallsTheHookBeforeEachBlockAndWaitsForWhatItSetsOff) {
  VirtualClock clock;
  AutoResetEvent act;
  AutoResetEvent stop;
  std::vector<std::uint64_t> hookTimes;
  std::atomic<int> actions{0};
  const auto hook = [&] {
    // Records the virtual time of each block's start.
    hookTimes.push_back(clock.NowMicros());
    act.Set();
  };
  std::unique_ptr<AudioOutput> output = OpenRender({.clock = &clock, .wavPath = Path("out.wav"), .beforeBlock = hook});
  ASSERT_NE(output, nullptr);
  std::array<AutoResetEvent*, 2> events{&act, &stop};
  std::thread actor = StartTrackedThread([&] {
    while (WaitForAny(events) == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
      ++actions;
    }
  });
  std::vector<int> actionsBeforeReturn;
  std::thread writer = StartTrackedThread([&] {
    for (int i = 0; i < 5; ++i) {
      output->Write(NumberedBlock(0, 441));
      actionsBeforeReturn.push_back(actions);
    }
  });
  writer.join();
  stop.Set();
  actor.join();
  // 441 frames last 441 × 1000000 / 44100 = 10000 µs, so the hook sees the start of each block.
  EXPECT_EQ(hookTimes, (std::vector<std::uint64_t>{0, 10000, 20000, 30000, 40000})) << "each block's start";
  // Each Write returned only after the action its hook set off had counted.
  EXPECT_EQ(actionsBeforeReturn, (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST_F(RenderDeviceTest, PlaysInRealTimeWithTheSteadyClock) {
  std::unique_ptr<AudioOutput> output = OpenRender();
  ASSERT_NE(output, nullptr);
  // 2205 / 44100 s = 50 ms, so five blocks take 200 ms, and the 199 ms bound allows for rounding.
  const std::vector<std::uint8_t> block = NumberedBlock(0, 2205);  // 50 ms
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 5; ++i) ASSERT_EQ(output->Write(block), WriteResult::Written);
  // The fifth block is taken once the first four have played.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(199));
}

TEST_F(RenderDeviceTest, TheDelayIsWhatTheClockHasNotYetPlayed) {
  {
    std::unique_ptr<AudioOutput> output = OpenRender();
    ASSERT_NE(output, nullptr);
    // Thirty seconds of audio taken at once leaves almost all of it unplayed.
    ASSERT_EQ(output->Write(NumberedBlock(0, 44100 * 30)), WriteResult::Written);
    const std::uint32_t delay = output->DelayFrames();
    EXPECT_GT(delay, 44100u * 20) << "thirty seconds were taken just now";
    EXPECT_LE(delay, 44100u * 30);
  }
  VirtualClock clock;
  std::unique_ptr<AudioOutput> offline = OpenRender({.clock = &clock, .wavPath = ""});
  ASSERT_NE(offline, nullptr);
  ASSERT_EQ(offline->Write(NumberedBlock(0, 4410)), WriteResult::Written);
  // A virtual clock has already moved past the block, so nothing is owed.
  EXPECT_EQ(offline->DelayFrames(), 0u) << "offline, a block is heard when it is taken";
}

TEST_F(RenderDeviceTest, AnInterruptionEndsAWaitForRealTime) {
  std::unique_ptr<AudioOutput> output = OpenRender();
  ASSERT_NE(output, nullptr);
  const std::vector<std::uint8_t> block = NumberedBlock(0, 44100 * 30);
  ASSERT_EQ(output->Write(block), WriteResult::Written);
  // 30 s are already owed, so this second write waits for real time.
  auto blocked = std::async(std::launch::async, [&] { return output->Write(block); });
  // Still waiting after 50 ms, which shows the write is blocked.
  ASSERT_EQ(blocked.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  output->Interrupt();
  ASSERT_EQ(blocked.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(blocked.get(), WriteResult::Interrupted);
  output->Stop();
  // After Stop the device starts afresh: nothing is owed from before.
  EXPECT_EQ(output->Write(NumberedBlock(1, 10)), WriteResult::Written);
}

TEST_F(RenderDeviceTest, CountsAnUnderrunWhenABlockComesLate) {
  std::unique_ptr<AudioOutput> output = OpenRender();
  ASSERT_NE(output, nullptr);
  // 44 frames last about 1 ms, so after 20 ms the next block arrives late and counts one underrun.
  ASSERT_EQ(output->Write(NumberedBlock(0, 44)), WriteResult::Written);  // 1 ms
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(output->Write(NumberedBlock(1, 44)), WriteResult::Written);
  EXPECT_EQ(output->Underruns(), 1u);
}

TEST_F(RenderDeviceTest, AFileThatCannotBeCreatedFailsTheOpen) {
  VirtualClock clock;
  std::string error;
  // The directory does not exist, so the file cannot be created, and the error names the path.
  EXPECT_EQ(RenderBackend().Open(std::string(kRenderDeviceName),
                                 {.blockFrames = 576, .render = {.clock = &clock, .wavPath = Path("missing/out.wav")}},
                                 error),
            nullptr);
  EXPECT_NE(error.find("missing/out.wav"), std::string::npos) << error;
}

TEST_F(RenderDeviceTest, AFileThatCannotGrowFailsTheWriteAndEveryLaterOne) {
  VirtualClock clock;
  std::unique_ptr<AudioOutput> output = OpenRender({.clock = &clock, .wavPath = Path("out.wav")});
  ASSERT_NE(output, nullptr);
  const std::vector<std::uint8_t> block = NumberedBlock(0, 576);
  ASSERT_EQ(output->Write(block), WriteResult::Written);
  // The file may grow by one block more; the signal the limit raises is ignored
  // so that the write fails with EFBIG instead.
  rlimit previous{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
  struct sigaction ignore {};
  struct sigaction previousAction {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previousAction), 0);
  rlimit limit = previous;
  // 44 + 2 × 2304 = 4652 bytes: the header, the block already written and one more.
  limit.rlim_cur = 44 + 2 * block.size();
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  const WriteResult second = output->Write(block);
  const WriteResult third = output->Write(block);
  const WriteResult fourth = output->Write(block);
  // Restored before the checks, so a failed expectation does not leave the limit or the ignored
  // signal in place.
  setrlimit(RLIMIT_FSIZE, &previous);
  sigaction(SIGXFSZ, &previousAction, nullptr);
  EXPECT_EQ(second, WriteResult::Written);
  // Once a write has failed, the next one fails too, even with space to spare.
  EXPECT_EQ(third, WriteResult::Failed);
  EXPECT_EQ(fourth, WriteResult::Failed);
  EXPECT_NE(output->ErrorText().find("out.wav"), std::string::npos) << output->ErrorText();
  // Only the two written blocks advanced the clock; the failed writes take no time.
  EXPECT_EQ(clock.NowMicros(), 2 * 576ull * 1000000 / 44100);
  output.reset();
  // Closing fixes the header to the two blocks actually in the file.
  EXPECT_EQ(WavData(ReadFile("out.wav")).size(), 2 * block.size());
}

}  // namespace
}  // namespace calyra
