/*
 * Tests a buffer that lends its ring to writers through Lock and Unlock and, once playing, sends
 * the ring to an audio output over and over while it reports a play cursor and a write cursor. The
 * fixture opens an output on a backend and hands it to LoopingBuffer::Create with a clock, a ring
 * size, a period and a lead, all in bytes of four per frame. The render-device tests run on a
 * VirtualClock inside RunTracked and check the WAV file the device wrote. The ALSA tests use a
 * SteadyClock and real time, against a recording card, a card that never plays and a card made to
 * fail.
 */
#include "drivers/directx/looping_buffer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "drivers/backends/audio_device.h"
#include "drivers/backends/render_device.h"
#include "platform/clock.h"
#include "platform/events.h"
#include "tests/support/drivers_fixture.h"
#include "tests/drivers/tracked_run.h"

namespace calyra {
namespace {

using test::NumberedBlock;
using test::ReturnsWithoutHanging;
using test::RunTracked;

// Bytes ahead of the samples in the WAV file the render device writes; the render test skips them
// and expects nothing but the played periods after them.
constexpr std::uint32_t kWavHeaderBytes = 44;

// Gives each test the backends and files of DriversTest, plus helpers that build a buffer and move
// bytes in and out of its ring.
class LoopingBufferTest : public test::DriversTest {
 protected:
  // `render` is what the render device plays to; other devices ignore it.
  static std::unique_ptr<LoopingBuffer> Create(AudioBackend& backend, const std::string& device, const Clock& clock,
                                               std::uint32_t ringBytes, std::uint32_t periodBytes,
                                               std::uint32_t leadBytes, RenderTarget render = {}) {
    std::string error;
    // The device block is one period of the buffer: 256 bytes give a block of 64 frames.
    std::unique_ptr<AudioOutput> output =
        backend.Open(device, {.blockFrames = periodBytes / 4, .render = std::move(render)}, error);
    // EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions that return
    // void; callers ASSERT on the returned pointer.
    EXPECT_NE(output, nullptr) << error;
    std::unique_ptr<LoopingBuffer> buffer =
        LoopingBuffer::Create(std::move(output), clock, ringBytes, periodBytes, leadBytes, error);
    EXPECT_NE(buffer, nullptr) << error;
    return buffer;
  }

  // Writes `bytes` into the ring from `offset` through Lock and Unlock.
  static void Write(SecondaryBuffer& buffer, std::uint32_t offset, const std::vector<std::uint8_t>& bytes) {
    LockedRegion region;
    // With flags 0 a region that runs past the end comes back split, so bytes1 goes to part1 and
    // the rest of `bytes` to part2 at the start of the ring.
    ASSERT_EQ(buffer.Lock(offset, static_cast<std::uint32_t>(bytes.size()), 0, region), kDsOk);
    std::memcpy(region.part1, bytes.data(), region.bytes1);
    if (region.part2 != nullptr) std::memcpy(region.part2, bytes.data() + region.bytes1, region.bytes2);
    ASSERT_EQ(buffer.Unlock(region), kDsOk);
  }

  static std::vector<std::uint8_t> ReadAll(SecondaryBuffer& buffer) {
    LockedRegion region;
    // An entire-buffer lock from offset 0 lends the whole ring in part1 alone, with bytes2 zero,
    // so part1 is all that is copied.
    EXPECT_EQ(buffer.Lock(0, 0, kDsLockEntireBuffer, region), kDsOk);
    std::vector<std::uint8_t> bytes(region.part1, region.part1 + region.bytes1);
    EXPECT_EQ(buffer.Unlock(region), kDsOk);
    return bytes;
  }
};

// Byte i is seed + 7 * i, modulo 256: seed 1 gives 1, 8, 15 and so on, so each case leaves
// different bytes behind.
std::vector<std::uint8_t> Pattern(std::uint32_t bytes, std::uint8_t seed) {
  std::vector<std::uint8_t> pattern(bytes);
  for (std::uint32_t i = 0; i < bytes; ++i) pattern[i] = static_cast<std::uint8_t>(seed + i * 7);
  return pattern;
}

TEST_F(LoopingBufferTest, LocksLendTheRegionInTwoPartsWhenItWraps) {
  constexpr std::uint32_t kRing = 4096;
  VirtualClock clock;
  std::unique_ptr<LoopingBuffer> buffer = Create(RenderBackend(), std::string(kRenderDeviceName), clock, kRing, 256, 1024,
                                                  {.clock = &clock, .wavPath = ""});
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer->SizeBytes(), kRing);
  EXPECT_EQ(ReadAll(*buffer), std::vector<std::uint8_t>(kRing, 0)) << "a new ring is silent";
  // Moved while stopped, the write cursor sits at 2000 too, which the write-cursor cases rely on.
  ASSERT_EQ(buffer->SetCurrentPosition(2000), kDsOk);
  struct Case {
    const char* name;
    std::uint32_t offset;
    std::uint32_t bytes;
    std::uint32_t flags;
    std::uint32_t start;  // where the region starts in the ring
    std::uint32_t bytes1;
    std::uint32_t bytes2;
  };
  // Worked splits for a ring of 4096: "wrapping" starts at 3996, leaving 100 bytes before the end
  // and 200 from the start. An entire-buffer lock from offset 100 lends 3996 and then 100, the
  // whole ring in order from the offset. With the write-cursor flag the offset 999 is ignored and
  // the region starts at 2000, so an entire lock from there lends 2096 and 2000.
  const Case cases[] = {
      {"the whole ring", 0, kRing, 0, 0, kRing, 0},
      {"inside the ring", 100, 300, 0, 100, 300, 0},
      {"up to its end", kRing - 300, 300, 0, kRing - 300, 300, 0},
      {"wrapping", kRing - 100, 300, 0, kRing - 100, 100, 200},
      {"the entire buffer from an offset", 100, 0, kDsLockEntireBuffer, 100, kRing - 100, 100},
      {"from the write cursor", 999, 10, kDsLockFromWriteCursor, 2000, 10, 0},
      {"the entire buffer from the write cursor", 999, 0, kDsLockFromWriteCursor | kDsLockEntireBuffer, 2000,
       kRing - 2000, 2000},
  };
  std::uint8_t seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken fresh for every case, since each case before it has left its pattern in the ring.
    const std::vector<std::uint8_t> before = ReadAll(*buffer);
    LockedRegion region;
    ASSERT_EQ(buffer->Lock(c.offset, c.bytes, c.flags, region), kDsOk);
    ASSERT_NE(region.part1, nullptr);
    EXPECT_EQ(region.bytes1, c.bytes1);
    EXPECT_EQ(region.bytes2, c.bytes2);
    EXPECT_EQ(region.part2 != nullptr, c.bytes2 > 0);
    // The parts hold what the ring holds there.
    EXPECT_EQ(std::memcmp(region.part1, before.data() + c.start, region.bytes1), 0);
    if (region.part2 != nullptr) {
      EXPECT_EQ(std::memcmp(region.part2, before.data(), region.bytes2), 0);
    }
    const std::vector<std::uint8_t> pattern = Pattern(region.bytes1 + region.bytes2, seed++);
    std::memcpy(region.part1, pattern.data(), region.bytes1);
    if (region.part2 != nullptr) std::memcpy(region.part2, pattern.data() + region.bytes1, region.bytes2);
    ASSERT_EQ(buffer->Unlock(region), kDsOk);
    std::vector<std::uint8_t> expected = before;
    // The modulo puts the part past the end back at the ring's start, as the lock split it.
    for (std::size_t i = 0; i < pattern.size(); ++i) expected[(c.start + i) % kRing] = pattern[i];
    EXPECT_EQ(ReadAll(*buffer), expected);
  }
  {
    SCOPED_TRACE("only what the writer says it wrote reaches the ring");
    const std::vector<std::uint8_t> before = ReadAll(*buffer);
    LockedRegion region;
    ASSERT_EQ(buffer->Lock(kRing - 100, 300, 0, region), kDsOk);
    std::memset(region.part1, 0x5A, region.bytes1);
    std::memset(region.part2, 0x5A, region.bytes2);
    // The writer filled all 300 lent bytes but reports only 50 in part2, and Unlock accepts a
    // smaller count; the ring then changes only in the last 100 bytes and the first 50.
    region.bytes2 = 50;
    ASSERT_EQ(buffer->Unlock(region), kDsOk);
    std::vector<std::uint8_t> expected = before;
    std::memset(expected.data() + kRing - 100, 0x5A, 100);
    std::memset(expected.data(), 0x5A, 50);
    EXPECT_EQ(ReadAll(*buffer), expected);
  }
}

TEST_F(LoopingBufferTest, RefusesCallsOutsideTheRingOrItsState) {
  constexpr std::uint32_t kRing = 4096;
  VirtualClock clock;
  std::unique_ptr<LoopingBuffer> buffer = Create(RenderBackend(), std::string(kRenderDeviceName), clock, kRing, 256, 1024,
                                                  {.clock = &clock, .wavPath = ""});
  ASSERT_NE(buffer, nullptr);
  LockedRegion region;
  // Refused in turn: an offset at the end of the ring, zero bytes without the entire-buffer flag,
  // more bytes than the ring holds, and a flags value of 4.
  EXPECT_EQ(buffer->Lock(kRing, 4, 0, region), kDsErrInvalidParam);
  EXPECT_EQ(buffer->Lock(0, 0, 0, region), kDsErrInvalidParam);
  EXPECT_EQ(buffer->Lock(0, kRing + 1, 0, region), kDsErrInvalidParam);
  EXPECT_EQ(buffer->Lock(0, 4, 4, region), kDsErrInvalidParam);
  EXPECT_EQ(buffer->Unlock(region), kDsErrInvalidParam) << "nothing is locked";

  ASSERT_EQ(buffer->Lock(kRing - 8, 16, 0, region), kDsOk);
  LockedRegion second;
  // A second lock while one is held is a wrong call rather than a wrong parameter.
  EXPECT_EQ(buffer->Lock(0, 4, 0, second), kDsErrInvalidCall);
  // Unlock checks the region against what it lent: a moved pointer, a larger count or a missing
  // second part is refused, and the lock stays held, since the unchanged region is still accepted
  // afterwards.
  for (const auto& [name, change] :
       {std::pair<const char*, void (*)(LockedRegion&)>{"another first part", [](LockedRegion& r) { r.part1 += 4; }},
        {"more than was lent", [](LockedRegion& r) { r.bytes1 += 4; }},
        {"no second part", [](LockedRegion& r) { r.part2 = nullptr; }}}) {
    SCOPED_TRACE(name);
    LockedRegion other = region;
    change(other);
    EXPECT_EQ(buffer->Unlock(other), kDsErrInvalidParam);
  }
  EXPECT_EQ(buffer->Unlock(region), kDsOk);
  EXPECT_EQ(buffer->Unlock(region), kDsErrInvalidParam) << "unlocked twice";

  EXPECT_EQ(buffer->SetCurrentPosition(kRing), kDsErrInvalidParam);
  // Positions must be whole frames, a multiple of four bytes.
  EXPECT_EQ(buffer->SetCurrentPosition(2), kDsErrInvalidParam) << "not a whole frame";
  // Preset to a nonzero value so that reading 0 shows GetStatus wrote it.
  std::uint32_t status = 99;
  EXPECT_EQ(buffer->GetStatus(status), kDsOk);
  EXPECT_EQ(status, 0u);

  // Played on a tracked thread, so that the device takes nothing meanwhile.
  RunTracked([&] {
    ASSERT_EQ(buffer->Play(), kDsOk);
    EXPECT_EQ(buffer->Play(), kDsOk) << "playing already";
    EXPECT_EQ(buffer->GetStatus(status), kDsOk);
    EXPECT_EQ(status, kDsStatusPlaying | kDsStatusLooping);
    // The position can be set only while stopped.
    EXPECT_EQ(buffer->SetCurrentPosition(0), kDsErrInvalidCall);
    EXPECT_EQ(buffer->Stop(), kDsOk);
    EXPECT_EQ(buffer->Stop(), kDsOk) << "stopped already";
    EXPECT_EQ(buffer->GetStatus(status), kDsOk);
    EXPECT_EQ(status, 0u);
  });

  struct BadShape {
    const char* name;
    std::uint32_t ring;
    std::uint32_t period;
    std::uint32_t lead;
  };
  // Together these ask for a nonempty ring of whole frames, a nonzero period, and a period no
  // longer than the lead, which is no longer than the ring; each refusal must leave error text.
  const BadShape shapes[] = {
      {"a ring of part of a frame", 4098, 256, 1024},
      {"an empty ring", 0, 256, 1024},
      {"no period", 4096, 0, 1024},
      {"a period longer than the lead", 4096, 512, 256},
      {"a lead longer than the ring", 4096, 256, 8192},
  };
  for (const BadShape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    std::string error;
    // A new output for every shape, because Create takes ownership of the one it is given.
    std::unique_ptr<AudioOutput> output = RenderBackend().Open(std::string(kRenderDeviceName), {.blockFrames = 64}, error);
    EXPECT_EQ(LoopingBuffer::Create(std::move(output), clock, shape.ring, shape.period, shape.lead, error), nullptr);
    EXPECT_FALSE(error.empty());
  }
  std::string error;
  EXPECT_EQ(LoopingBuffer::Create(nullptr, clock, 4096, 256, 1024, error), nullptr);
  EXPECT_FALSE(error.empty());
}

// Offline on the render device, a period of 441 frames (10 ms) at a time.
TEST_F(LoopingBufferTest, PlaysTheRingOverAndOverWithTheCursorsOfTheDevice) {
  constexpr std::uint32_t kPeriodFrames = 441;
  constexpr std::uint32_t kPeriod = kPeriodFrames * 4;
  constexpr std::uint32_t kSlots = 16;
  // Sixteen periods of 1764 bytes: a ring of 28224 bytes, started at slot 3, byte 5292, with a
  // lead of two periods.
  constexpr std::uint32_t kRing = kSlots * kPeriod;
  constexpr std::uint32_t kStartSlot = 3;
  VirtualClock clock;
  std::unique_ptr<LoopingBuffer> buffer = Create(RenderBackend(), std::string(kRenderDeviceName), clock, kRing, kPeriod, 2 * kPeriod,
                                                  {.clock = &clock, .wavPath = Path("ring.wav")});
  ASSERT_NE(buffer, nullptr);
  // Slot s of the ring holds numbered block s + 1.
  for (std::uint32_t slot = 0; slot < kSlots; ++slot)
    Write(*buffer, slot * kPeriod, NumberedBlock(slot + 1, kPeriodFrames));
  ASSERT_EQ(buffer->SetCurrentPosition(kStartSlot * kPeriod), kDsOk);
  constexpr std::uint32_t kReplaced = 99;

  struct Cursors {
    std::uint32_t play = 0;
    std::uint32_t write = 0;
  };
  std::vector<Cursors> seen;
  RunTracked([&] {
    const auto look = [&] {
      Cursors cursors;
      EXPECT_EQ(buffer->GetCurrentPosition(cursors.play, cursors.write), kDsOk);
      seen.push_back(cursors);
    };
    look();
    ASSERT_EQ(buffer->Play(), kDsOk);
    // Woken as the device has played its third period.
    clock.SleepMs(25);
    look();
    // What is written at the write cursor is the very next thing played.
    LockedRegion region;
    // After the 25 ms look the write cursor is at slot 6, so this replaces slot 6.
    ASSERT_EQ(buffer->Lock(0, kPeriod, kDsLockFromWriteCursor, region), kDsOk);
    const std::vector<std::uint8_t> replacement = NumberedBlock(kReplaced, kPeriodFrames);
    std::memcpy(region.part1, replacement.data(), kPeriod);
    ASSERT_EQ(buffer->Unlock(region), kDsOk);
    // Another 170 ms brings the total to about 200 ms, twenty periods of 10 ms since Play.
    clock.SleepMs(200 - 30);
    look();
    ASSERT_EQ(buffer->Stop(), kDsOk);
    look();
    // Resumes where it stopped.
    ASSERT_EQ(buffer->Play(), kDsOk);
    // Five more periods, making 25 in the file.
    clock.SleepMs(50);
    ASSERT_EQ(buffer->Stop(), kDsOk);
  });
  buffer.reset();

  ASSERT_EQ(seen.size(), 4u);
  // Maps a count of periods from the ring's start to a byte offset: at(22) is 6 * 1764 = 10584.
  const auto at = [&](std::uint32_t slots) { return slots % kSlots * kPeriod; };
  EXPECT_EQ(seen[0].play, at(kStartSlot));
  EXPECT_EQ(seen[0].write, at(kStartSlot));
  // After the third period: the device is playing it, the fourth is next.
  EXPECT_EQ(seen[1].play, at(kStartSlot + 2));
  EXPECT_EQ(seen[1].write, at(kStartSlot + 3));
  // Twenty-two periods from the start is slot 6 on the second lap, with slot 7 next.
  EXPECT_EQ(seen[2].play, at(kStartSlot + 19));
  EXPECT_EQ(seen[2].write, at(kStartSlot + 20));
  // Stopped: nothing is on its way any more.
  EXPECT_EQ(seen[3].play, at(kStartSlot + 20));
  EXPECT_EQ(seen[3].write, at(kStartSlot + 20));

  // Twenty periods from slot 3 on, around the ring, with slot 6 replaced, then
  // five more from where it stopped.
  std::vector<std::uint8_t> expected;
  for (std::uint32_t n = 0; n < 25; ++n) {
    const std::uint32_t slot = (kStartSlot + n) % kSlots;
    // Slot 6 comes round twice, at n = 3 and n = 19, and both times plays the replacement.
    const std::vector<std::uint8_t> block = NumberedBlock(slot == 6 ? kReplaced : slot + 1, kPeriodFrames);
    expected.insert(expected.end(), block.begin(), block.end());
  }
  const std::vector<std::uint8_t> wav = ReadFile("ring.wav");
  // Exactly 25 periods after the header: nothing was played after either Stop.
  ASSERT_EQ(wav.size(), kWavHeaderBytes + expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), wav.begin() + kWavHeaderBytes));
}

// The test card plays a device period (here 576 frames) at a time, while the
// pump writes 144 frames at a time. (Whether the cursor keeps to the card's
// periods is not checked: after an underrun, which a busy machine may cause,
// the card starts again from a new position.)
TEST_F(LoopingBufferTest, OnTheTestCardThePlayCursorGoesRoundAndTheCardGetsTheRing) {
  // The card plays 2304 bytes (576 frames) at a time; the buffer's period is a quarter of that,
  // 576 bytes; the ring is 18432 bytes, 32 buffer periods; the lead is two card periods, 4608
  // bytes.
  constexpr std::uint32_t kCardPeriod = 576 * 4;
  constexpr std::uint32_t kPeriod = kCardPeriod / 4;
  constexpr std::uint32_t kRing = 8 * kCardPeriod;
  constexpr std::uint32_t kLead = 2 * kCardPeriod;
  SteadyClock clock;
  // No render target is given; the test reads afterwards what the device saved to recording.raw.
  std::unique_ptr<LoopingBuffer> buffer = Create(AlsaBackend(), "calyra_recorded", clock, kRing, kPeriod, kLead);
  ASSERT_NE(buffer, nullptr);
  std::vector<std::uint8_t> ring;
  for (std::uint32_t slot = 0; slot < kRing / kPeriod; ++slot) {
    const std::vector<std::uint8_t> block = NumberedBlock(slot + 1, kPeriod / 4);
    ring.insert(ring.end(), block.begin(), block.end());
  }
  Write(*buffer, 0, ring);
  ASSERT_EQ(buffer->Play(), kDsOk);

  // Watch for a lap and a half, without a tight bound on the time it takes.
  std::uint64_t heard = 0;
  std::uint32_t lastPlay = 0;
  int looks = 0;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (heard < kRing + kRing / 2 && std::chrono::steady_clock::now() < limit) {
    std::uint32_t play = 0;
    std::uint32_t write = 0;
    ASSERT_EQ(buffer->GetCurrentPosition(play, write), kDsOk);
    ++looks;
    // Bytes between the play and write cursors, counted forward around the ring: play 18000 and
    // write 400 give 832.
    const std::uint32_t onItsWay = (write + kRing - play) % kRing;
    EXPECT_LE(onItsWay, kLead) << "look " << looks;
    // The forward distance since the last look; a move of a whole ring or more between two looks
    // would be counted short, and the looks are 2 ms apart.
    heard += (play + kRing - lastPlay) % kRing;
    lastPlay = play;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_GE(heard, kRing + kRing / 2) << "the play cursor went round the ring";
  ASSERT_EQ(buffer->Stop(), kDsOk);
  std::uint32_t play = 0;
  std::uint32_t write = 0;
  ASSERT_EQ(buffer->GetCurrentPosition(play, write), kDsOk);
  // After Stop the cursors meet, as in the render test.
  EXPECT_EQ(play, write);
  // Underruns are only recorded, since a busy machine may cause them.
  RecordProperty("underruns", static_cast<int>(buffer->Underruns()));
  buffer.reset();

  // The card was given the ring, round and round, from its start.
  const std::vector<std::uint8_t> recording = ReadFile("recording.raw");
  ASSERT_GE(recording.size(), kRing);
  ASSERT_EQ(recording.size() % kPeriod, 0u);
  // Each lap of the recording must match the ring from its start; a last, shorter lap is matched
  // against the ring's first bytes.
  for (std::size_t at = 0; at < recording.size(); at += kRing) {
    const std::size_t bytes = std::min<std::size_t>(kRing, recording.size() - at);
    EXPECT_TRUE(std::equal(ring.begin(), ring.begin() + static_cast<std::ptrdiff_t>(bytes),
                           recording.begin() + static_cast<std::ptrdiff_t>(at)))
        << "lap at byte " << at;
  }
}

// A card that starts but never plays: the pump gives it the lead and no more,
// and the play cursor does not move.
TEST_F(LoopingBufferTest, OnACardThatPlaysNothingThePlayCursorStays) {
  // Ring 18432 bytes, period 576 and lead 4608; the write cursor should stop at the lead, one lead
  // ahead of a play cursor stuck at 0.
  constexpr std::uint32_t kPeriod = 576;
  constexpr std::uint32_t kLead = 8 * kPeriod;
  SteadyClock clock;
  std::unique_ptr<LoopingBuffer> buffer =
      Create(AlsaBackend(), "calyra_stuck_card", clock, 32 * kPeriod, kPeriod, kLead);
  ASSERT_NE(buffer, nullptr);
  ASSERT_EQ(buffer->Play(), kDsOk);
  std::uint32_t play = 0;
  std::uint32_t write = 0;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < limit) {
    ASSERT_EQ(buffer->GetCurrentPosition(play, write), kDsOk);
    EXPECT_EQ(play, 0u);
    // Done waiting once the lead is out; if it never is, the check after the loop fails after 30
    // s.
    if (write == kLead) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(write, kLead);
  // A while longer (its length changes nothing if all is well): nothing moves.
  for (int look = 0; look < 50; ++look) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(buffer->GetCurrentPosition(play, write), kDsOk);
    EXPECT_EQ(play, 0u);
    EXPECT_EQ(write, kLead);
  }
  // Nothing was heard: a new Play starts from the beginning again.
  ASSERT_EQ(buffer->Stop(), kDsOk);
  ASSERT_EQ(buffer->GetCurrentPosition(play, write), kDsOk);
  EXPECT_EQ(play, 0u);
  EXPECT_EQ(write, 0u);
}

TEST_F(LoopingBufferTest, ACardThatDisappearsLosesTheBuffer) {
  ::setenv("CALYRA_TEST_PCM_FAIL_AFTER_PERIODS", "10", 1);
  SteadyClock clock;
  std::unique_ptr<LoopingBuffer> buffer = Create(AlsaBackend(), "calyra_card", clock, 8 * 2304, 576, 2 * 2304);
  ASSERT_NE(buffer, nullptr);
  ASSERT_EQ(buffer->Play(), kDsOk);
  LockedRegion held;
  // Held across the loss to show that a lent region can still be given back afterwards.
  ASSERT_EQ(buffer->Lock(0, 16, 0, held), kDsOk);
  std::uint32_t play = 0;
  std::uint32_t write = 0;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Polls until GetCurrentPosition stops returning OK, or 30 s pass.
  while (buffer->GetCurrentPosition(play, write) == kDsOk && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(buffer->GetCurrentPosition(play, write), kDsErrBufferLost);
  // The error text carries the device's message.
  EXPECT_NE(buffer->ErrorText().find("No such device"), std::string::npos) << buffer->ErrorText();
  std::uint32_t status = 0;
  EXPECT_EQ(buffer->GetStatus(status), kDsErrBufferLost);
  LockedRegion region;
  EXPECT_EQ(buffer->Lock(0, 16, 0, region), kDsErrBufferLost);
  EXPECT_EQ(buffer->SetCurrentPosition(0), kDsErrBufferLost);
  EXPECT_EQ(buffer->Play(), kDsErrBufferLost);
  // What was lent can be given back, and stopping is always possible.
  EXPECT_EQ(buffer->Unlock(held), kDsOk);
  EXPECT_EQ(buffer->Stop(), kDsOk);
  // Destroying a lost buffer must return rather than wait on the failed card.
  EXPECT_TRUE(ReturnsWithoutHanging([&] { buffer.reset(); }));
}

}  // namespace
}  // namespace calyra
