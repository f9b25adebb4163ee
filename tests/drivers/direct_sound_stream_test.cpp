#include "drivers/directx/direct_sound_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "drivers/backends/audio_device.h"
#include "drivers/directx/looping_buffer.h"
#include "drivers/backends/render_device.h"
#include "platform/clock.h"
#include "platform/events.h"
#include "tests/support/drivers_fixture.h"
#include "tests/drivers/numbered_imix.h"
#include "tests/drivers/tracked_run.h"

namespace calyra {
namespace {

using test::ReturnsWithoutHanging;
using test::RunTracked;

// 576 frames a block: blocks of 2304 bytes, a ring of 18432.
constexpr std::uint32_t kBlockFrames = 576;
constexpr std::uint32_t B = kBlockFrames * 4;
constexpr std::uint32_t R = 8 * B;
constexpr std::uint32_t kStartUpMs = 104;

// What a ScriptedBuffer reports and what was asked of it. The test sets the
// cursors and the failures while the feeder is idle, and reads the record.
struct BufferScript {
  enum class Call { Read, Status, Lock, Unlock };
  struct LockCall {
    std::uint32_t offset;
    std::uint32_t bytes;
    std::uint32_t flags;
  };

  mutable std::mutex mutex;
  std::vector<std::uint8_t> ring = std::vector<std::uint8_t>(R, 0xAA);
  std::uint32_t play = 0;
  std::uint32_t write = 0;
  std::optional<Call> failing;  // every call of this kind fails from now on
  int misshapenLocks = 0;       // locks from the write cursor lent one frame short
  int reads = 0;
  int plays = 0;
  int stops = 0;
  std::vector<LockCall> locks;

  // Back to a fresh buffer, for the next case.
  void Reset() {
    std::lock_guard lock(mutex);
    ring.assign(R, 0xAA);
    play = write = 0;
    failing.reset();
    misshapenLocks = 0;
    reads = plays = stops = 0;
    locks.clear();
  }
  void SetCursors(std::uint32_t playCursor, std::uint32_t writeCursor) {
    std::lock_guard lock(mutex);
    play = playCursor;
    write = writeCursor;
  }
  void FailFrom(Call call) {
    std::lock_guard lock(mutex);
    failing = call;
  }
  void Misshape(int count) {
    std::lock_guard lock(mutex);
    misshapenLocks = count;
  }
  int Reads() const {
    std::lock_guard lock(mutex);
    return reads;
  }
  int Stops() const {
    std::lock_guard lock(mutex);
    return stops;
  }
  int Plays() const {
    std::lock_guard lock(mutex);
    return plays;
  }
  std::vector<LockCall> Locks() const {
    std::lock_guard lock(mutex);
    return locks;
  }
  std::vector<std::uint8_t> Ring() const {
    std::lock_guard lock(mutex);
    return ring;
  }
};

// A looping buffer whose cursors the test dictates. It lends the ring itself.
class ScriptedBuffer final : public SecondaryBuffer {
 public:
  explicit ScriptedBuffer(BufferScript& script) : script_(script) {}

  std::uint32_t SizeBytes() const override { return R; }
  DsResult GetCurrentPosition(std::uint32_t& playCursor, std::uint32_t& writeCursor) override {
    std::lock_guard lock(script_.mutex);
    ++script_.reads;
    if (script_.failing == BufferScript::Call::Read) return kDsErrBufferLost;
    playCursor = script_.play;
    writeCursor = script_.write;
    return kDsOk;
  }
  DsResult GetStatus(std::uint32_t& status) override {
    std::lock_guard lock(script_.mutex);
    if (script_.failing == BufferScript::Call::Status) return kDsErrBufferLost;
    status = kDsStatusPlaying | kDsStatusLooping;
    return kDsOk;
  }
  DsResult Lock(std::uint32_t offset, std::uint32_t bytes, std::uint32_t flags, LockedRegion& region) override {
    std::lock_guard lock(script_.mutex);
    script_.locks.push_back({offset, bytes, flags});
    if (script_.failing == BufferScript::Call::Lock) return kDsErrBufferLost;
    if ((flags & kDsLockFromWriteCursor) != 0) offset = script_.write;
    if ((flags & kDsLockEntireBuffer) != 0) bytes = R;
    region.part1 = script_.ring.data() + offset;
    region.bytes1 = std::min(bytes, R - offset);
    region.bytes2 = bytes - region.bytes1;
    region.part2 = region.bytes2 > 0 ? script_.ring.data() : nullptr;
    if ((flags & kDsLockFromWriteCursor) != 0 && script_.misshapenLocks > 0) {
      --script_.misshapenLocks;
      region.bytes1 -= 4;
    }
    return kDsOk;
  }
  DsResult Unlock(const LockedRegion& /*region*/) override {
    std::lock_guard lock(script_.mutex);
    return script_.failing == BufferScript::Call::Unlock ? kDsErrBufferLost : kDsOk;
  }
  DsResult SetCurrentPosition(std::uint32_t /*offset*/) override { return kDsOk; }
  DsResult Play() override {
    std::lock_guard lock(script_.mutex);
    ++script_.plays;
    return kDsOk;
  }
  DsResult Stop() override {
    std::lock_guard lock(script_.mutex);
    ++script_.stops;
    return kDsOk;
  }
  std::uint64_t Underruns() const override { return 0; }
  std::string ErrorText() const override { return {}; }

 private:
  BufferScript& script_;
};

// The stream's feeder over a ScriptedBuffer, on a virtual clock that only the
// test moves: after each move the test waits until the feeder is asleep again,
// so every step is exact.
class DirectSoundStreamTest : public test::DriversTest {
 protected:
  void TearDown() override {
    stream_.reset();
    DriversTest::TearDown();
  }

  void StartStream() {
    stream_.emplace(clock_);
    ASSERT_TRUE(stream_->SetBuffer(std::make_unique<ScriptedBuffer>(script_)));
    ASSERT_TRUE(stream_->Clear());
    stream_->SetSource(source_->Device());
    ASSERT_TRUE(stream_->Start());
    WaitUntilTrackedThreadsIdle();
  }

  // Starts, and has the start-up reading find the cursors at (play, write):
  // with play in the first quarter of block 1, block 0 is filled at once.
  void StartAt(std::uint32_t play, std::uint32_t write) {
    StartStream();
    script_.SetCursors(play, write);
    Advance(kStartUpMs);
  }

  void Advance(std::uint32_t ms) {
    clock_.AdvanceMs(ms);
    WaitUntilTrackedThreadsIdle();
  }

  // Ends the stream; the next case starts afresh.
  void NextCase() {
    stream_.reset();
    script_.Reset();
    source_.emplace(kBlockFrames, 8);
  }

  // What each block of the ring holds: the number of a prepared block, 0 for
  // the silence of the cleared ring, -1 for anything else.
  std::vector<int> Blocks() const {
    const std::vector<std::uint8_t> ring = script_.Ring();
    std::vector<int> blocks;
    for (std::uint32_t block = 0; block < 8; ++block) {
      const std::uint8_t* at = ring.data() + block * B;
      if (std::all_of(at, at + B, [](std::uint8_t byte) { return byte == 0; })) {
        blocks.push_back(0);
      } else {
        const std::optional<std::uint32_t> number = source_->BlockAt(at);
        blocks.push_back(number ? static_cast<int>(*number) : -1);
      }
    }
    return blocks;
  }

  VirtualClock clock_;
  BufferScript script_;
  std::optional<test::NumberedImix> source_{std::in_place, kBlockFrames, 8};
  std::optional<DirectSoundStream> stream_;
};

TEST_F(DirectSoundStreamTest, WaitsEightBlockDurationsThenPollsUntilTheFirstBlockHasBeenPlayed) {
  StartStream();
  EXPECT_EQ(stream_->BlockBytes(), 2304u);
  EXPECT_EQ(stream_->RingBytes(), 18432u);
  EXPECT_EQ(stream_->BlockMs(), 13u);
  EXPECT_EQ(stream_->SevenBlockMs(), 91u);
  EXPECT_EQ(Blocks(), std::vector<int>(8, 0)) << "the whole ring is cleared";
  EXPECT_EQ(script_.Plays(), 1);

  script_.SetCursors(B / 2, B / 2 + B);
  Advance(kStartUpMs - 1);
  EXPECT_EQ(script_.Reads(), 0);
  Advance(1);
  EXPECT_EQ(script_.Reads(), 1);
  Advance(1);
  EXPECT_EQ(script_.Reads(), 2);
  EXPECT_EQ(source_->Prepared(), 0u);

  script_.SetCursors(B + 8, 2 * B + 8);
  Advance(1);
  EXPECT_EQ(source_->Prepared(), 1u);
  EXPECT_EQ(Blocks(), (std::vector<int>{1, 0, 0, 0, 0, 0, 0, 0}));
  const std::vector<BufferScript::LockCall> locks = script_.Locks();
  ASSERT_EQ(locks.size(), 2u);  // the clearing, then block 0
  EXPECT_EQ(locks[1].offset, 0u);
  EXPECT_EQ(locks[1].bytes, B);
  EXPECT_EQ(locks[1].flags, 0u);
}

TEST_F(DirectSoundStreamTest, StartsOnceThePlayCursorIsSeenPastTheFirstBlock) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> plays;  // one reading a millisecond
    int startsAt;                      // the reading that fills block 0; -1: none
  };
  const Case cases[] = {
      {"in its first quarter", {B / 2, B + B / 4 - 4}, 1},
      {"a cursor that steps over the first quarter", {B - 4, B + B / 2}, 1},
      {"past it at the first reading: the next lap", {B + B / 2, 7 * B, B / 2, B + B / 2}, 3},
      {"over it from the end of the ring: not yet", {7 * B + B / 2, B + B / 2, 2 * B}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartStream();
    for (std::size_t reading = 0; reading < c.plays.size(); ++reading) {
      script_.SetCursors(c.plays[reading], (c.plays[reading] + B) % R);
      Advance(reading == 0 ? kStartUpMs : 1);
      const bool started = source_->Prepared() > 0;
      EXPECT_EQ(started, c.startsAt >= 0 && reading >= static_cast<std::size_t>(c.startsAt)) << "reading " << reading;
    }
    NextCase();
  }
}

TEST_F(DirectSoundStreamTest, RefillsEachBlockThePlayCursorLeftAndSleepsHalfTheTimeToTheNext) {
  StartAt(B + 8, 2 * B + 8);
  ASSERT_EQ(source_->Prepared(), 1u);

  struct Step {
    std::uint32_t play;
    std::uint32_t sleepMs;  // until the next reading
  };
  const Step steps[] = {
      // 8 bytes into block 1: 2296 bytes (13 ms) to go, so half of that.
      {B + 8, 6},
      // 1160 bytes into block 1: 1144 bytes (6 ms) to go.
      {B + B / 2 + 8, 3},
      // Three blocks on at once: blocks 1 to 3 refilled in one wake-up.
      {4 * B + 8, 6},
      // 100 bytes before the end of block 4: less than 1 ms, so 1 ms.
      {5 * B - 100, 1},
  };
  std::uint32_t sleepMs = 6;  // after the start-up fill
  for (const Step& step : steps) {
    SCOPED_TRACE(step.play);
    script_.SetCursors(step.play, (step.play + B) % R);
    const int reads = script_.Reads();
    Advance(sleepMs - 1);
    EXPECT_EQ(script_.Reads(), reads) << "woke early";
    Advance(1);
    EXPECT_EQ(script_.Reads(), reads + 1);
    sleepMs = step.sleepMs;
  }
  EXPECT_EQ(Blocks(), (std::vector<int>{1, 2, 3, 4, 0, 0, 0, 0}));
  EXPECT_EQ(stream_->BlocksSkipped(), 0u);
  EXPECT_EQ(stream_->Resyncs(), 0u);
}

TEST_F(DirectSoundStreamTest, EqualCursorsTakeTheWriteCursorABlockAhead) {
  {
    SCOPED_TRACE("equal: a block ahead, so block 0 is clear of the device");
    StartAt(B + 8, B + 8);
    EXPECT_EQ(Blocks(), (std::vector<int>{1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(stream_->BlocksSkipped(), 0u);
    // Equal near the end of the ring: the block ahead wraps to its start.
    script_.SetCursors(7 * B + 8, 7 * B + 8);
    Advance(6);
    EXPECT_EQ(Blocks(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 0}));
    EXPECT_EQ(stream_->BlocksSkipped(), 0u);
    EXPECT_EQ(stream_->Resyncs(), 0u);
  }
  NextCase();
  {
    SCOPED_TRACE("a write cursor just behind the play cursor: the device owns the ring, block 0 is skipped");
    StartAt(B + 8, B + 4);
    EXPECT_EQ(stream_->BlocksSkipped(), 1u);
    EXPECT_EQ(Blocks()[0], 0);
  }
}

TEST_F(DirectSoundStreamTest, SkipsABlockTheDeviceOwnsAndResynchronisesWhenTheNextIsNotClear) {
  struct Case {
    const char* name;
    std::uint32_t play;
    std::uint32_t write;
    std::vector<int> blocks;
    std::uint64_t skipped;
    std::uint64_t resyncs;
  };
  const Case cases[] = {
      {"block 1 skipped, blocks 2 and 3 clear", 4 * B, B + B / 2, {1, 0, 2, 3, 0, 0, 0, 0}, 1, 0},
      {"block 2 not clear of the write cursor: resynchronised",
       3 * B + B / 2,
       2 * B + B / 2,
       {1, 0, 0, 0, 0, 0, 0, 0},
       1,
       1},
      {"block 1 skipped, less than a block left", 2 * B + B / 2, B + B / 2 + 8, {1, 0, 0, 0, 0, 0, 0, 0}, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartAt(B + 8, 2 * B + 8);
    script_.SetCursors(c.play, c.write);
    Advance(6);
    EXPECT_EQ(Blocks(), c.blocks);
    EXPECT_EQ(stream_->BlocksSkipped(), c.skipped);
    EXPECT_EQ(stream_->Resyncs(), c.resyncs);
    NextCase();
  }
}

TEST_F(DirectSoundStreamTest, AStallOfSevenBlockDurationsResynchronisesBetweenTheWriteAndThePlayCursor) {
  struct Case {
    const char* name;
    std::uint32_t stallMs;
    std::uint32_t play;
    std::uint32_t write;
    std::uint32_t lockBytes;  // locked from the write cursor; 0: no resynchronisation
    std::vector<int> blocks;
  };
  const Case cases[] = {
      {"90 ms: refilled as usual", 90, 2 * B + 8, 3 * B + 8, 0, {1, 2, 0, 0, 0, 0, 0, 0}},
      // The free region wraps: blocks 0 to 5, from the lock's second part.
      {"91 ms", 91, 6 * B + B / 2, 7 * B + B / 2, 7 * B, {2, 3, 4, 5, 6, 7, 0, 0}},
      // Blocks 4 to 7, then 0 and 1; blocks 2 and 3 are the device's.
      {"200 ms", 200, 2 * B + B / 2, 3 * B + B / 4, 7 * B + B / 4, {6, 7, 0, 0, 2, 3, 4, 5}},
      // One free region, from the write cursor in block 0 to block 7.
      {"one free region", 91, 7 * B + B / 2, B / 4, 7 * B + B / 4, {1, 2, 3, 4, 5, 6, 7, 0}},
      // Seven blocks on within one sleep: resynchronised as well.
      {"seven blocks in 6 ms", 6, 8, B + 8, 7 * B, {1, 0, 2, 3, 4, 5, 6, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartAt(B + 8, 2 * B + 8);
    script_.SetCursors(c.play, c.write);
    Advance(c.stallMs);
    EXPECT_EQ(Blocks(), c.blocks);
    const std::vector<BufferScript::LockCall> locks = script_.Locks();
    ASSERT_GE(locks.size(), 2u);
    if (c.lockBytes == 0) {
      EXPECT_EQ(stream_->Resyncs(), 0u);
    } else {
      EXPECT_EQ(stream_->Resyncs(), 1u);
      EXPECT_EQ(locks.back().flags, kDsLockFromWriteCursor);
      EXPECT_EQ(locks.back().bytes, c.lockBytes);
      // The next block due is the play cursor's own, once it has been played.
      const std::uint32_t play = c.play / B * B + B + 8;
      script_.SetCursors(play % R, (play + B) % R);
      Advance(1);
      EXPECT_EQ(Blocks()[c.play / B], static_cast<int>(source_->Prepared()));
    }
    EXPECT_EQ(stream_->BlocksSkipped(), 0u);
    NextCase();
  }
}

TEST_F(DirectSoundStreamTest, ALockFromTheWriteCursorThatDoesNotMatchIsTriedOnceMore) {
  {
    SCOPED_TRACE("once: the second lock, with the cursors read again, fills");
    StartAt(B + 8, 2 * B + 8);
    script_.Misshape(1);
    script_.SetCursors(6 * B + B / 2, 7 * B + B / 2);
    const int reads = script_.Reads();
    Advance(91);
    EXPECT_EQ(script_.Reads(), reads + 1);
    EXPECT_EQ(source_->Prepared(), 1u) << "nothing filled into the misshapen lock";
    // The cursors moved on meanwhile: the retry goes by them.
    script_.SetCursors(6 * B + B / 2 + 4, 7 * B + B / 2 + 576);
    Advance(1);
    EXPECT_EQ(script_.Reads(), reads + 2);
    EXPECT_EQ(Blocks(), (std::vector<int>{2, 3, 4, 5, 6, 7, 0, 0}));
    const std::vector<BufferScript::LockCall> locks = script_.Locks();
    ASSERT_EQ(locks.size(), 4u);
    EXPECT_EQ(locks[3].bytes, 7 * B - 576 + 4);
    EXPECT_EQ(stream_->Resyncs(), 1u);
    EXPECT_FALSE(stream_->FeederFailed());
    EXPECT_EQ(script_.Stops(), 0);
  }
  NextCase();
  {
    SCOPED_TRACE("twice: the feeder stops the buffer and ends");
    StartAt(B + 8, 2 * B + 8);
    script_.Misshape(2);
    script_.SetCursors(6 * B + B / 2, 7 * B + B / 2);
    Advance(91);
    Advance(1);
    EXPECT_TRUE(stream_->FeederFailed());
    EXPECT_EQ(script_.Stops(), 1);
    EXPECT_EQ(script_.Locks().size(), 4u);
    const int reads = script_.Reads();
    Advance(500);
    EXPECT_EQ(script_.Reads(), reads) << "the feeder has ended";
  }
}

TEST_F(DirectSoundStreamTest, AFailedBufferCallStopsTheBufferAndEndsTheFeeder) {
  struct Case {
    const char* name;
    BufferScript::Call call;
    bool atStartUp;
  };
  const Case cases[] = {
      {"cursor reading at start-up", BufferScript::Call::Read, true},
      {"cursor reading", BufferScript::Call::Read, false},
      {"status", BufferScript::Call::Status, false},
      {"lock", BufferScript::Call::Lock, false},
      {"unlock", BufferScript::Call::Unlock, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.atStartUp) {
      StartStream();
      script_.FailFrom(c.call);
      Advance(kStartUpMs);
    } else {
      StartAt(B + 8, 2 * B + 8);
      script_.FailFrom(c.call);
      script_.SetCursors(2 * B + 8, 3 * B + 8);
      Advance(6);
    }
    EXPECT_TRUE(stream_->FeederFailed());
    EXPECT_EQ(script_.Stops(), 1);
    const int reads = script_.Reads();
    const std::size_t locks = script_.Locks().size();
    Advance(500);
    EXPECT_EQ(script_.Reads(), reads);
    EXPECT_EQ(script_.Locks().size(), locks);
    EXPECT_TRUE(ReturnsWithoutHanging([&] { stream_.reset(); }));
    EXPECT_EQ(script_.Stops(), 2);  // and by the destruction
    NextCase();
  }
}

TEST_F(DirectSoundStreamTest, DestructionWhileTheFeederSleepsOnAStoppedClockReturns) {
  for (const bool started : {false, true}) {
    SCOPED_TRACE(started ? "in a refill sleep" : "in the start-up sleep");
    if (started) {
      StartAt(B + 8, 2 * B + 8);
    } else {
      StartStream();
    }
    ASSERT_EQ(clock_.Sleepers(), 1);
    // The clock never moves again.
    EXPECT_TRUE(ReturnsWithoutHanging([&] { stream_.reset(); }));
    EXPECT_EQ(clock_.Sleepers(), 0);
    EXPECT_GE(script_.Stops(), 1);
    NextCase();
  }
}

// Checks every write of the feeder into a real looping buffer: the bytes it
// changed between Lock and Unlock must lie outside the region from the play
// to the write cursor as they were at the Lock.
class CursorCheckingBuffer final : public SecondaryBuffer {
 public:
  explicit CursorCheckingBuffer(std::unique_ptr<SecondaryBuffer> inner)
      : inner_(std::move(inner)), before_(inner_->SizeBytes()) {}

  std::uint32_t SizeBytes() const override { return inner_->SizeBytes(); }
  DsResult GetCurrentPosition(std::uint32_t& playCursor, std::uint32_t& writeCursor) override {
    return inner_->GetCurrentPosition(playCursor, writeCursor);
  }
  DsResult GetStatus(std::uint32_t& status) override { return inner_->GetStatus(status); }
  DsResult Lock(std::uint32_t offset, std::uint32_t bytes, std::uint32_t flags, LockedRegion& region) override {
    const DsResult result = inner_->Lock(offset, bytes, flags, region);
    if (result != kDsOk) return result;
    if (inner_->GetCurrentPosition(play_, write_) != kDsOk) play_ = write_ = 0;
    offset_ = (flags & kDsLockFromWriteCursor) != 0 ? write_ : offset;
    std::memcpy(before_.data(), region.part1, region.bytes1);
    std::memcpy(before_.data() + region.bytes1, region.part2 == nullptr ? region.part1 : region.part2, region.bytes2);
    if ((flags & kDsLockFromWriteCursor) != 0) ++resyncLocks_;
    return result;
  }
  DsResult Unlock(const LockedRegion& region) override {
    const std::uint32_t ring = SizeBytes();
    for (std::uint32_t i = 0; i < region.bytes1 + region.bytes2; ++i) {
      const std::uint8_t now = i < region.bytes1 ? region.part1[i] : region.part2[i - region.bytes1];
      if (now == before_[i]) continue;
      ++writtenBytes_;
      const std::uint32_t at = (offset_ + i) % ring;
      const bool owned = play_ <= write_ ? at >= play_ && at < write_ : at >= play_ || at < write_;
      if (owned) ++intrusions_;
    }
    return inner_->Unlock(region);
  }
  DsResult SetCurrentPosition(std::uint32_t offset) override { return inner_->SetCurrentPosition(offset); }
  DsResult Play() override { return inner_->Play(); }
  DsResult Stop() override { return inner_->Stop(); }
  std::uint64_t Underruns() const override { return inner_->Underruns(); }
  std::string ErrorText() const override { return inner_->ErrorText(); }

  // Read after the feeder has ended.
  std::uint64_t WrittenBytes() const { return writtenBytes_; }
  std::uint64_t Intrusions() const { return intrusions_; }
  int ResyncLocks() const { return resyncLocks_; }

 private:
  std::unique_ptr<SecondaryBuffer> inner_;
  std::vector<std::uint8_t> before_;
  std::uint32_t offset_ = 0;
  std::uint32_t play_ = 0;
  std::uint32_t write_ = 0;
  std::uint64_t writtenBytes_ = 0;
  std::uint64_t intrusions_ = 0;
  int resyncLocks_ = 0;
};

// Offline on the render device with the real looping buffer: the feeder is
// held asleep on the virtual clock for longer than seven blocks while the
// device plays on.
TEST_F(DirectSoundStreamTest, AfterAStallOnTheRenderDeviceItResynchronisesAndNeverWritesBetweenTheCursors) {
  constexpr std::uint32_t kHeldBlock = 20;
  constexpr std::uint32_t kHoldMs = 120;
  const auto render = [&](const std::string& wavName) {
    VirtualClock clock;
    test::NumberedImix source(kBlockFrames, 8);
    source.HoldAt(kHeldBlock, clock, kHoldMs);
    std::string error;
    const OutputSettings settings{.blockFrames = kBlockFrames / 4, .render = {.clock = &clock, .wavPath = Path(wavName)}};
    std::unique_ptr<AudioOutput> output = RenderBackend().Open(std::string(kRenderDeviceName), settings, error);
    std::unique_ptr<LoopingBuffer> looping = LoopingBuffer::Create(std::move(output), clock, R, B / 4, 2 * B, error);
    if (!looping) {
      ADD_FAILURE() << error;
      return std::vector<std::uint8_t>();
    }
    auto checking = std::make_unique<CursorCheckingBuffer>(std::move(looping));
    CursorCheckingBuffer* checked = checking.get();
    std::uint64_t resyncs = 0;
    std::uint64_t skipped = 0;
    // The device takes its first period once all is set up, and its last when
    // the tracked thread wakes.
    RunTracked([&] {
      DirectSoundStream stream(clock);
      ASSERT_TRUE(stream.SetBuffer(std::move(checking)));
      ASSERT_TRUE(stream.Clear());
      stream.SetSource(source.Device());
      ASSERT_TRUE(stream.Start());
      clock.SleepMs(1000);
      stream.Stop();
      resyncs = stream.Resyncs();
      skipped = stream.BlocksSkipped();
      EXPECT_FALSE(stream.FeederFailed());
      EXPECT_GT(checked->WrittenBytes(), 40u * B);
      EXPECT_EQ(checked->Intrusions(), 0u);
      EXPECT_EQ(checked->ResyncLocks(), 1);
    });
    EXPECT_EQ(resyncs, 1u);
    RecordProperty("blocks_skipped", static_cast<int>(skipped));
    return ReadFile(wavName);
  };
  const std::vector<std::uint8_t> first = render("first.wav");
  const std::vector<std::uint8_t> second = render("second.wav");
  ASSERT_GT(first.size(), 44u + 40u * B);
  EXPECT_EQ(first, second) << "not the same bytes on every run";
}

}  // namespace
}  // namespace calyra
