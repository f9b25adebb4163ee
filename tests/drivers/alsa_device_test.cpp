/*
 * Exercises the ALSA output backend and the wave-out device list built on it, against the card
 * configurations the shared driver fixture provides. The checks cover three things: which hinted
 * ALSA devices are listed and in what order, how the same list appears through the wave-out calls
 * with the render device appended last, and how an opened output behaves. For an opened output
 * they check interruption of a blocked write, the queued-frame delay and a card that never drains.
 * The paced `calyra_recorded` card writes what it plays to `recording.raw`, which lets a test
 * compare exactly what was accepted.
 */
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <future>

#include "drivers/backends/audio_device.h"
#include "drivers/backends/render_device.h"
#include "drivers/common/device_settings.h"
#include "drivers/mmsys_wav/mmsys_wav_driver.h"
#include "drivers/mmsys_wav/wave_out.h"
#include "tests/support/drivers_fixture.h"

namespace calyra {
namespace {

using test::NumberedBlock;

// The order `AlsaBackend().ListDevices()` must return. The long name appears whole here, while the
// wave-out capabilities below carry only its first 31 characters.
const std::vector<std::string> kPlayableCards{"calyra_card", "calyra_recorded",
                                              "calyra_card_with_a_name_longer_than_31", "calyra_exclusive_card"};

class AlsaDeviceTest : public test::DriversTest {
 protected:
  // Uses EXPECT rather than ASSERT because gtest's ASSERT macros need a void-returning function;
  // callers ASSERT on the returned pointer themselves.
  std::unique_ptr<AudioOutput> OpenAlsa(const std::string& name, std::uint32_t blockFrames) {
    std::string error;
    std::unique_ptr<AudioOutput> output = AlsaBackend().Open(name, {.blockFrames = blockFrames}, error);
    EXPECT_NE(output, nullptr) << error;
    return output;
  }
};

TEST_F(AlsaDeviceTest, OffersTheHintedDevicesThatPlayTheOutputFormat) {
  // Not the mono-only card, the missing card, the card in use elsewhere or
  // ALSA's null device.
  EXPECT_EQ(AlsaBackend().ListDevices(), kPlayableCards);

  // Four ALSA cards plus the render device, which always comes after them.
  ASSERT_EQ(WaveOutGetNumDevs(), 5u);
  const char* names[] = {"calyra_card", "calyra_recorded", "calyra_card_with_a_name_longer_", "calyra_exclusive_card",
                         "Calyra render device"};
  for (unsigned id = 0; id < 5; ++id) {
    WaveOutCaps caps;
    ASSERT_EQ(WaveOutGetDevCaps(id, caps), kMmSysErrNoError);
    EXPECT_STREQ(caps.productName, names[id]);
  }

  // Every byte starts as '#', so any byte the call did not write is still recognisable afterwards.
  std::array<char, kDeviceListBytes> block;
  block.fill('#');
  // The returned count is the number of names, and the block holds them back to back, each ended
  // by a NUL.
  EXPECT_EQ(ListWaveOutDeviceNames(block), 5u);
  const char expectedBlock[] =
      "calyra_card\0calyra_recorded\0calyra_card_with_a_name_longer_\0calyra_exclusive_card\0Calyra render device";
  // sizeof counts the last terminator too.
  EXPECT_EQ(std::string(block.data(), sizeof expectedBlock), std::string(expectedBlock, sizeof expectedBlock));
  // The byte right after the last name's terminator is still '#', so the call wrote nothing past
  // the final name.
  EXPECT_EQ(block[sizeof expectedBlock], '#');
}

// The stored device index names a position in the list: a card that allows
// one open at a time must not drop out while the player plays on it.
TEST_F(AlsaDeviceTest, ACardThisProcessHasOpenKeepsItsPlace) {
  // The exclusive card is held open for the whole middle of the test.
  std::unique_ptr<AudioOutput> output = OpenAlsa("calyra_exclusive_card", 576);
  ASSERT_NE(output, nullptr);
  EXPECT_EQ(AlsaBackend().ListDevices(), kPlayableCards);
  std::string error;
  // A second open from the same process is refused while the first is held, with an error that
  // says "busy".
  EXPECT_EQ(AlsaBackend().Open("calyra_exclusive_card", {.blockFrames = 576}, error), nullptr);
  EXPECT_NE(error.find("busy"), std::string::npos) << error;
  output.reset();
  // After the output is released the list is still unchanged.
  EXPECT_EQ(AlsaBackend().ListDevices(), kPlayableCards);
  // Reopening succeeds, which shows that resetting the output gave the card back.
  EXPECT_NE(OpenAlsa("calyra_exclusive_card", 576), nullptr);
}

TEST_F(AlsaDeviceTest, WithoutAnAlsaDeviceTheRenderDeviceIsTheFirst) {
  // An empty ALSA configuration leaves ALSA with no devices, so the wave-out list holds only the
  // render device, as id 0.
  WriteFile("empty.conf", "");
  ::setenv("ALSA_CONFIG_PATH", Path("empty.conf").c_str(), 1);
  EXPECT_EQ(AlsaBackend().ListDevices(), std::vector<std::string>{});
  ASSERT_EQ(WaveOutGetNumDevs(), 1u);
  WaveOutCaps caps;
  ASSERT_EQ(WaveOutGetDevCaps(0, caps), kMmSysErrNoError);
  EXPECT_STREQ(caps.productName, "Calyra render device");
}

TEST_F(AlsaDeviceTest, AnUnknownDeviceFailsWithAlsasReason) {
  std::string error;
  // The error carries both the requested device name and ALSA's own failure text.
  EXPECT_EQ(AlsaBackend().Open("calyra_no_such_card", {.blockFrames = 576}, error), nullptr);
  EXPECT_NE(error.find("calyra_no_such_card"), std::string::npos) << error;
  EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
  // The mono card exists but is not offered; opening it fails, and the error still names it.
  EXPECT_EQ(AlsaBackend().Open("calyra_mono_card", {.blockFrames = 576}, error), nullptr);
  EXPECT_NE(error.find("calyra_mono_card"), std::string::npos) << error;
}

TEST_F(AlsaDeviceTest, AnInterruptionEndsAWriteWaitingForRoom) {
  // Judging by the four-seconds comment below, one block of 44100 frames is one second of
  // playback.
  constexpr std::uint32_t kFrames = 44100;
  std::unique_ptr<AudioOutput> output = OpenAlsa("calyra_recorded", kFrames);
  ASSERT_NE(output, nullptr);
  const std::vector<std::uint8_t> block = NumberedBlock(0, kFrames);
  // Four seconds fill the card's buffer; the next block waits a second for room.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(output->Write(block), WriteResult::Written);
  // This write runs on its own thread because it is expected to block while it waits for room in
  // the card's buffer.
  auto blocked = std::async(std::launch::async, [&] { return output->Write(block); });
  // Still pending after 50 ms, so the write really is waiting rather than finished.
  ASSERT_EQ(blocked.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  output->Interrupt();
  // The ten-second bound keeps a lost wake-up from hanging the test.
  ASSERT_EQ(blocked.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(blocked.get(), WriteResult::Interrupted);
  // The interruption sticks: later writes are refused until `Stop` is called.
  EXPECT_EQ(output->Write(block), WriteResult::Interrupted);
  output->Stop();
  const std::vector<std::uint8_t> after = NumberedBlock(1, 441);
  // After `Stop`, a 441-frame write is accepted again.
  EXPECT_EQ(output->Write(after), WriteResult::Written);
  // Closing the output before reading the recording means everything the card took has reached the
  // file.
  output.reset();
  // Everything the card took, and nothing of the refused writes.
  std::vector<std::uint8_t> expected;
  for (int i = 0; i < 4; ++i) expected.insert(expected.end(), block.begin(), block.end());
  expected.insert(expected.end(), after.begin(), after.end());
  EXPECT_EQ(ReadFile("recording.raw"), expected);
}

TEST_F(AlsaDeviceTest, TheDelayCountsWhatTheCardHoldsAndNotYetPlayed) {
  constexpr std::uint32_t kFrames = 44100;
  std::unique_ptr<AudioOutput> output = OpenAlsa("calyra_recorded", kFrames);
  ASSERT_NE(output, nullptr);
  // A freshly opened output reports no delay.
  EXPECT_EQ(output->DelayFrames(), 0u);
  for (int i = 0; i < 2; ++i) ASSERT_EQ(output->Write(NumberedBlock(i, kFrames)), WriteResult::Written);
  // Two seconds went in at once; the paced card cannot have played them yet.
  const std::uint32_t delay = output->DelayFrames();
  // More than one block must still be queued, but never more than the two that were written.
  EXPECT_GT(delay, kFrames);
  EXPECT_LE(delay, 2 * kFrames);
  output->Stop();
  // `Stop` discards whatever was queued, so the delay drops back to zero.
  EXPECT_EQ(output->DelayFrames(), 0u);
}

TEST_F(AlsaDeviceTest, AStuckCardFailsTheWriteInsteadOfHanging) {
  std::unique_ptr<AudioOutput> output = OpenAlsa("calyra_stuck_card", 576);
  ASSERT_NE(output, nullptr);
  const std::vector<std::uint8_t> block = NumberedBlock(0, 576);
  WriteResult result = WriteResult::Written;
  // More blocks than the card's buffer holds: the first one it has no room for fails.
  for (int i = 0; i < 64 && result == WriteResult::Written; ++i) result = output->Write(block);
  EXPECT_EQ(result, WriteResult::Failed);
  // The failure is explained in `ErrorText` with the word "stalled".
  EXPECT_NE(output->ErrorText().find("stalled"), std::string::npos) << output->ErrorText();
  // Once the output has failed, later writes fail too.
  EXPECT_EQ(output->Write(block), WriteResult::Failed);
}

}  // namespace
}  // namespace calyra
