// The sound buffer as the engine and the mixers use it: construction, positions,
// Lock regions, notifications, Play and Stop.

#include "mixing/audio_buffer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "tests/mixing/buffer_fixtures.h"

namespace calyra {
namespace {

using mixing_test::kBlockFrames;
using mixing_test::MakeBuffer;
using mixing_test::Position;
using mixing_test::Render16;
using mixing_test::Render32;
using std::chrono::milliseconds;

// Bytes of storage one 576-frame block consumes for a given rate and channel count.
struct ConsumptionCase {
  std::uint32_t sampleRate;
  std::uint32_t channels;
  std::uint32_t bytesPerBlock;
};

TEST(AudioBuffer, ConsumesStorageByRateAndChannelsPerBlock) {
  // 576 stereo 16-bit frames at 44100 Hz consume 576 × 4 = 2304 bytes. Half the rate or one
  // channel halves that. The table shows 22051 Hz consuming like 44100 and 8000 Hz like 22050, and
  // three channels consuming like two.
  const ConsumptionCase cases[] = {
      {44100, 2, 2304}, {22050, 2, 1152}, {44100, 1, 1152}, {22050, 1, 576},
      {22051, 2, 2304}, {22051, 1, 1152}, {44100, 3, 2304}, {8000, 3, 1152},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sampleRate << " Hz, " << c.channels << " channels");
    // 73728 bytes of storage keeps both blocks well clear of a wrap.
    auto buffer = MakeBuffer(4 * 18432, c.sampleRate, c.channels);
    ASSERT_TRUE(buffer->InitSuccess());
    buffer->Play(true);
    Render16(*buffer);
    EXPECT_EQ(Position(*buffer), c.bytesPerBlock);
    Render16(*buffer);
    EXPECT_EQ(Position(*buffer), 2 * c.bytesPerBlock);
  }
}

TEST(AudioBuffer, ReportsBlockSizesForTheOutputWidth) {
  auto narrow = MakeBuffer(18432, 44100, 2, kBlockFrames, true);
  auto wide = MakeBuffer(18432, 44100, 2, kBlockFrames, false);
  // These are per-channel block sizes: 576 × 2 bytes for 16-bit output and 576 × 4 for 32-bit
  // output.
  EXPECT_EQ(narrow->GetPrimaryBufSizeBytes(), 1152u);
  EXPECT_EQ(wide->GetPrimaryBufSizeBytes(), 2304u);
  EXPECT_EQ(narrow->GetPrimaryBufferSampleSize(), kBlockFrames);
  EXPECT_EQ(wide->GetPrimaryBufferSampleSize(), kBlockFrames);
}

// The buffers fail for five reasons: no description, zero block frames, zero output rate, one byte
// of storage, and no storage. Each must refuse Lock and positioning, and must still render
// silence.
TEST(AudioBuffer, WithoutUsableStorageInitFailsAndNothingIsHandedOut) {
  const BufferDescription good{4608, 44100, 2};
  const BufferDescription tiny{1, 44100, 2};
  const BufferDescription empty{0, 44100, 2};
  AudioBuffer noDescription(nullptr, kBlockFrames, 44100, 0, true);
  AudioBuffer noBlock(&good, 0, 44100, 0, true);
  AudioBuffer noRate(&good, kBlockFrames, 0, 0, true);
  AudioBuffer oneByte(&tiny, kBlockFrames, 44100, 0, true);
  AudioBuffer noBytes(&empty, kBlockFrames, 44100, 0, true);
  for (AudioBuffer* buffer : {&noDescription, &noBlock, &noRate, &oneByte, &noBytes}) {
    EXPECT_FALSE(buffer->InitSuccess());
    // The region starts pointing at itself, so the nullptr check proves that Lock overwrote it.
    void* region = &region;
    std::uint32_t length = 7;
    EXPECT_FALSE(buffer->Lock(0, 0, &region, &length, nullptr, nullptr, kLockEntireBuffer));
    EXPECT_EQ(region, nullptr);
    EXPECT_FALSE(buffer->SetAudioPosition(0));
  }
  std::vector<std::int16_t> left(kBlockFrames, 9), right(kBlockFrames, 9);
  noBytes.ProcessBuffers(left.data(), right.data());
  // The output started at 9, so zeros show the failed buffer wrote silence rather than leaving the
  // block untouched.
  EXPECT_EQ(left, std::vector<std::int16_t>(kBlockFrames, 0));
}

TEST(AudioBuffer, PositionsRoundDownToEvenAndStayInsideTheStorage) {
  auto buffer = MakeBuffer(4608, 44100, 2);
  EXPECT_EQ(Position(*buffer), 0u);
  // A position equal to the storage size is refused and the old position kept. 4607 is accepted
  // and rounded down to 4606.
  EXPECT_FALSE(buffer->SetAudioPosition(4608));
  EXPECT_EQ(Position(*buffer), 0u);
  EXPECT_TRUE(buffer->SetAudioPosition(4607));
  EXPECT_EQ(Position(*buffer), 4606u);
  EXPECT_TRUE(buffer->SetAudioPosition(0));
  EXPECT_EQ(Position(*buffer), 0u);
  // A null out-pointer is refused.
  EXPECT_FALSE(buffer->GetAudioPosition(nullptr));

  // Odd storage ends its playable part on the last even byte.
  auto odd = MakeBuffer(4607, 44100, 2);
  EXPECT_FALSE(odd->SetAudioPosition(4606));  // the playable storage ends at 4606
  EXPECT_TRUE(odd->SetAudioPosition(4605));
  EXPECT_EQ(Position(*odd), 4604u);
}

TEST(AudioBuffer, LockEntireBufferRewindsAndHandsOutTheDescribedSize) {
  auto odd = MakeBuffer(4607, 44100, 2);
  ASSERT_TRUE(odd->SetAudioPosition(2000));
  void* region = nullptr;
  std::uint32_t length = 0;
  void* second = &second;
  std::uint32_t secondLength = 5;
  // Offset 123 and size 9 are ignored in this mode. The first region is the full described 4607
  // bytes, the second is cleared, and the play position rewinds to 0.
  ASSERT_TRUE(odd->Lock(123, 9, &region, &length, &second, &secondLength, kLockEntireBuffer));
  EXPECT_EQ(length, 4607u);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(secondLength, 0u);
  EXPECT_EQ(Position(*odd), 0u);
  // The writer may fill every byte it was given, the odd one included.
  std::memset(region, 0x11, length);
}

struct LockCase {
  const char* name;
  std::uint32_t cursor;
  std::uint32_t offset;
  std::uint32_t bytes;
  std::uint32_t mode;
  bool secondPointers;
  bool ok;
  std::uint32_t firstOffset;
  std::uint32_t firstLength;
  bool hasSecond;
  std::uint32_t secondLength;
};

TEST(AudioBuffer, LockHandsOutRegionsThatNeverCrossThePlayPosition) {
  // All cases use 4608-byte storage. Offset 4000 with 1000 bytes gives 608 bytes to the end plus
  // 392 from the start, allowed only if the cursor is at 392 or beyond. A cursor inside a region
  // refuses it, while one at the region's end does not. From a cursor at 4000, 4608 bytes end
  // exactly at the cursor, but 4610 bytes would pass it.
  const LockCase cases[] = {
      {"cursor inside the region", 100, 0, 200, kLockAtOffset, true, false, 0, 0, false, 0},
      {"cursor at the region start", 0, 0, 200, kLockAtOffset, true, true, 0, 200, false, 0},
      {"cursor at the region end", 200, 0, 200, kLockAtOffset, true, true, 0, 200, false, 0},
      {"odd offset rounds down", 0, 101, 50, kLockAtOffset, true, true, 100, 50, false, 0},
      {"wraps behind the cursor", 2000, 4000, 1000, kLockAtOffset, true, true, 4000, 608, true,
       392},
      {"wrap would pass the cursor", 300, 4000, 1000, kLockAtOffset, true, false, 4000, 608, false,
       0},
      {"wrap without second pointers", 2000, 4000, 1000, kLockAtOffset, false, false, 4000, 608,
       false, 0},
      {"region at the very end", 2000, 4608, 100, kLockAtOffset, true, true, 4608, 0, true, 100},
      {"offset beyond the storage", 0, 4610, 10, kLockAtOffset, true, false, 0, 0, false, 0},
      {"more than the whole ring", 4000, 0, 9000, kLockAtOffset, true, false, 0, 4608, false, 0},
      {"unknown mode", 0, 0, 10, 3, true, false, 0, 0, false, 0},
      {"from the cursor", 1000, 0, 500, kLockFromCursor, true, true, 1000, 500, false, 0},
      {"from the cursor, wrapping", 4000, 0, 4608, kLockFromCursor, true, true, 4000, 608, true,
       4000},
      {"from the cursor, past it", 4000, 0, 4610, kLockFromCursor, true, false, 4000, 608, false,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto buffer = MakeBuffer(4608, 44100, 2);
    void* base = nullptr;
    std::uint32_t all = 0;
    // The base address is taken before the cursor is set, because the entire-buffer lock would
    // rewind it.
    ASSERT_TRUE(buffer->Lock(0, 0, &base, &all, nullptr, nullptr, kLockEntireBuffer));
    ASSERT_TRUE(buffer->SetAudioPosition(c.cursor));
    // Sentinel values, so that unwritten outputs show.
    void* first = &first;
    std::uint32_t firstLength = 77;
    void* second = &second;
    std::uint32_t secondLength = 77;
    const bool ok =
        buffer->Lock(c.offset, c.bytes, &first, &firstLength, c.secondPointers ? &second : nullptr,
                     c.secondPointers ? &secondLength : nullptr, c.mode);
    EXPECT_EQ(ok, c.ok);
    if (c.ok) {
      EXPECT_EQ(first, static_cast<std::uint8_t*>(base) + c.firstOffset);
      EXPECT_EQ(firstLength, c.firstLength);
      // A wrapped second region always starts at the storage base.
      EXPECT_EQ(second, c.hasSecond ? base : nullptr);
      EXPECT_EQ(secondLength, c.hasSecond ? c.secondLength : 0u);
    }
    EXPECT_EQ(Position(*buffer), c.cursor);  // only mode 2 moves the play position
    buffer->Unlock();
  }
}

TEST(AudioBuffer, LockRefusesMissingFirstRegionPointers) {
  auto buffer = MakeBuffer(4608, 44100, 2);
  void* region = &region;
  std::uint32_t length = 5;
  // A missing first-region pointer or length is refused. In the second call, the region is still
  // cleared before the refusal.
  EXPECT_FALSE(buffer->Lock(0, 10, nullptr, &length, nullptr, nullptr, kLockAtOffset));
  EXPECT_FALSE(buffer->Lock(0, 10, &region, nullptr, nullptr, nullptr, kLockAtOffset));
  EXPECT_EQ(region, nullptr);
}

TEST(AudioBuffer, StopKeepsThePositionAndPlayResumesThere) {
  auto buffer = MakeBuffer(4 * 2304, 44100, 2);
  std::vector<std::int16_t> samples(4 * 1152);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>(i);
  // Each 16-bit sample holds its own index, so a rendered value tells which storage sample was
  // read.
  mixing_test::WriteStorage(*buffer, samples);
  EXPECT_FALSE(buffer->IsPlaying());
  EXPECT_TRUE(buffer->Play(true));
  EXPECT_TRUE(buffer->IsPlaying());
  Render16(*buffer);
  buffer->Stop();
  EXPECT_FALSE(buffer->IsPlaying());
  EXPECT_EQ(buffer->GetOwner(), kOwnerNone);
  // Stop keeps the position one block in (2304 bytes) and gives up the output owner.
  EXPECT_EQ(Position(*buffer), 2304u);
  buffer->Play(true);
  const auto block = Render16(*buffer);
  // Play resumes at frame 576, whose left sample has index 1152 and right sample index 1153.
  EXPECT_EQ(block.left[0], 1152);
  EXPECT_EQ(block.right[0], 1153);
  EXPECT_EQ(Position(*buffer), 4608u);
}

// What the engine judges lateness by: only the blocks the mixer rendered
// count, however the position moves or wraps.
TEST(AudioBuffer, PlayedBytesCountTheBlocksRenderedOnly) {
  auto buffer = MakeBuffer(2 * 2304, 44100, 2);
  std::uint64_t played = 99;
  EXPECT_FALSE(buffer->GetPlayedBytes(nullptr));
  ASSERT_TRUE(buffer->GetPlayedBytes(&played));
  EXPECT_EQ(played, 0u);
  // A block rendered while stopped adds nothing.
  Render16(*buffer);
  buffer->GetPlayedBytes(&played);
  EXPECT_EQ(played, 0u) << "not playing";
  buffer->Play(true);
  for (int block = 0; block < 3; ++block) Render16(*buffer);
  Render32(*buffer);
  buffer->GetPlayedBytes(&played);
  // Four blocks of 2304 bytes each, whichever output width rendered them, while the 4608-byte
  // storage wraps back to 0.
  EXPECT_EQ(played, 4u * 2304u) << "four blocks, twice round the storage";
  EXPECT_EQ(Position(*buffer), 0u);
  // Moving the position and then rendering while stopped leave the count untouched.
  buffer->SetAudioPosition(2304);
  buffer->Stop();
  Render16(*buffer);
  buffer->GetPlayedBytes(&played);
  EXPECT_EQ(played, 4u * 2304u);
}

TEST(AudioBuffer, SetNotifyRefusesBadArgumentsAndKeepsThePreviousNotification) {
  auto buffer = MakeBuffer(4 * 2304, 44100, 2);
  AutoResetEvent event;
  // Three refused calls follow: no event, mode 0 and mode 4. Each must leave this notification
  // armed.
  EXPECT_EQ(buffer->SetNotify(&event, 2304, kNotifyOnce), kNotifyArmed);
  EXPECT_EQ(buffer->SetNotify(nullptr, 4608, kNotifyOnce), kNotifyNoEvent);
  EXPECT_EQ(buffer->SetNotify(&event, 4608, 0), kNotifyBadMode);
  EXPECT_EQ(buffer->SetNotify(&event, 4608, 4), kNotifyBadMode);
  buffer->Play(true);
  Render16(*buffer);
  // The first notification is still armed, so the signal comes after a single 2304-byte block.
  EXPECT_TRUE(event.Wait(milliseconds(0)));  // still the first: after 2304 bytes
}

TEST(AudioBuffer, NotifiesOnceAfterTheIntervalThenDisarms) {
  auto buffer = MakeBuffer(4 * 2304, 44100, 2);
  AutoResetEvent event;
  buffer->Play(true);
  // 4608 bytes is two blocks, so the signal comes after the second render only.
  ASSERT_EQ(buffer->SetNotify(&event, 4608, kNotifyOnce), kNotifyArmed);
  Render16(*buffer);
  EXPECT_FALSE(event.IsSet());
  Render16(*buffer);
  EXPECT_TRUE(event.Wait(milliseconds(0)));
  for (int i = 0; i < 6; ++i) Render16(*buffer);
  EXPECT_FALSE(event.IsSet());
}

TEST(AudioBuffer, NotifiesEveryIntervalWhileArmedAndNotAfterCancel) {
  auto buffer = MakeBuffer(4 * 2304, 44100, 2);
  AutoResetEvent event;
  buffer->Play(true);
  ASSERT_EQ(buffer->SetNotify(&event, 4608, kNotifyEvery), kNotifyArmed);
  for (int block = 1; block <= 8; ++block) {
    Render16(*buffer);
    // Every 4608 bytes means every second block. Wait consumes the auto-reset signal, so each
    // check sees only its own block.
    EXPECT_EQ(event.Wait(milliseconds(0)), block % 2 == 0) << "block " << block;
  }
  buffer->CancelNotify();
  Render16(*buffer);
  Render16(*buffer);
  EXPECT_FALSE(event.IsSet());
}

TEST(AudioBuffer, NotifiesAtTheEndOfOneShotStorageOnly) {
  AutoResetEvent oneShotEvent;
  AutoResetEvent loopingEvent;
  auto oneShot = MakeBuffer(3 * 2304, 44100, 2);
  auto looping = MakeBuffer(3 * 2304, 44100, 2);
  oneShot->Play(false);
  looping->Play(true);
  // Interval 0 is accepted here. The 3-block one-shot storage reaches its end on block 3, and the
  // looping buffer never ends.
  oneShot->SetNotify(&oneShotEvent, 0, kNotifyAtEnd);
  looping->SetNotify(&loopingEvent, 0, kNotifyAtEnd);
  for (int block = 1; block <= 6; ++block) {
    Render32(*oneShot);
    Render32(*looping);
    EXPECT_EQ(oneShotEvent.Wait(milliseconds(0)), block == 3) << "block " << block;
    EXPECT_FALSE(loopingEvent.IsSet());
  }
}

TEST(AudioBuffer, ReArmingRightAfterTheSignalIsNeverLost) {
  auto buffer = MakeBuffer(4 * 2304, 44100, 2);
  AutoResetEvent event;
  buffer->Play(true);
  ASSERT_EQ(buffer->SetNotify(&event, 2304, kNotifyOnce), kNotifyArmed);
  for (int block = 0; block < 5; ++block) {
    Render16(*buffer);
    ASSERT_TRUE(event.Wait(milliseconds(0))) << "block " << block;
    // Re-arming right after consuming each signal must still catch the next block's 2304 bytes.
    ASSERT_EQ(buffer->SetNotify(&event, 2304, kNotifyOnce), kNotifyArmed);
  }
}

}  // namespace
}  // namespace calyra
