// The decoding half of a song: blocks handed out and counted, the end, seeks,
// damaged files and the early release of the mapped file.

#include "engine/decode_source.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/engine/engine_fixtures.h"
#include "tests/support/child_processes.h"

namespace calyra {
namespace {

using engine_test::IsMapped;
using engine_test::MakeBlocksSong;
using engine_test::MakeSong;
using engine_test::Song;

// Uses EXPECT rather than ASSERT, so a file that fails to open still yields a source and the
// calling test goes on to check what that source reports.
std::unique_ptr<DecodeSource> Open(const std::string& path) {
  auto file = std::make_unique<MappedFile>(path);
  EXPECT_TRUE(file->IsOpen());
  return std::make_unique<DecodeSource>(std::move(file));
}

// One block read as the ring gets it: the song's samples, or zeros when the
// source hands out silence.
struct Read {
  // Byte count ReadBlock returned; 0 stands for a silent block.
  std::uint32_t bytes = 0;
  // Set through ReadBlock's out parameter: whether this block is, or lies past, the song's end.
  bool ended = false;
  std::vector<std::int16_t> samples;
};

// Gives each read a fresh block of BlockBytes, so any byte the source leaves unwritten is seen in
// the comparison.
Read ReadOne(DecodeSource& source) {
  Read read;
  // 0xAB marks untouched bytes: a read that returns a full count but writes only part of the block
  // shows up as wrong samples.
  std::vector<std::uint8_t> block(source.BlockBytes(), 0xAB);
  read.bytes = source.ReadBlock(block, read.ended);
  // A zero return means silence whatever the buffer still holds, so the block is cleared and
  // compares as zeros.
  if (read.bytes == 0) std::ranges::fill(block, std::uint8_t{0});
  read.samples.resize(block.size() / 2);
  // Reinterprets the block's bytes as native 16-bit samples, in the same interleaved order
  // SongBlock builds.
  std::memcpy(read.samples.data(), block.data(), block.size());
  return read;
}

// Expected interleaved samples of one block: perBlock = kBlockFrames * channels, starting at block
// * perBlock; samples past the song's end stay 0, so a last partial block is padded with silence.
std::vector<std::int16_t> SongBlock(const Song& song, int block) {
  const std::size_t perBlock = std::size_t{kBlockFrames} * song.channels;
  std::vector<std::int16_t> out(perBlock, 0);
  const std::size_t begin = perBlock * static_cast<std::size_t>(block);
  for (std::size_t i = 0; i < perBlock && begin + i < song.samples.size(); ++i) out[i] = song.samples[begin + i];
  return out;
}

TEST(DecodeSource, HandsOutTheSongThenCountsSilentBlocksAndReleasesTheFileAtTheEnd) {
  test::TempDir dir;
  for (std::uint32_t channels : {1u, 2u}) {
    // 2 * kBlockFrames + 100 frames round up to three blocks, the last holding 100 frames of song
    // and then zeros; the seed equals the channel count, so the mono and stereo songs differ.
    const Song song = MakeSong(dir, "short.wav", 2 * kBlockFrames + 100, channels, channels);
    auto source = Open(song.path);
    ASSERT_TRUE(source->IsValid());
    // Two bytes a sample times the channel count, per frame.
    EXPECT_EQ(source->BlockBytes(), kBlockFrames * 2 * channels);
    EXPECT_EQ(source->BlockCount(), 3);
    EXPECT_EQ(source->EndBlock(), 3);
    EXPECT_EQ(source->DurationMs(), 211);  // (9316 frames) / 44.1, rounded down
    EXPECT_TRUE(IsMapped(song.path));

    // All three reads return a full block, the short last one included, and only the last sets
    // ended.
    for (int block = 0; block < 3; ++block) {
      const Read read = ReadOne(*source);
      EXPECT_EQ(read.bytes, source->BlockBytes()) << block;
      EXPECT_EQ(read.ended, block == 2) << block;
      EXPECT_EQ(read.samples, SongBlock(song, block)) << block;
      EXPECT_EQ(source->BlockCounter(), block + 1);
    }
    EXPECT_TRUE(source->Finished());
    EXPECT_FALSE(IsMapped(song.path)) << "the last block is decoded: the file goes";
    // Past the end each read gives zero bytes with ended set, yet BlockCounter still advances: 4,
    // then 5.
    for (int extra = 1; extra <= 2; ++extra) {
      const Read read = ReadOne(*source);
      EXPECT_EQ(read.bytes, 0u);
      EXPECT_TRUE(read.ended);
      EXPECT_EQ(source->BlockCounter(), 3 + extra);
    }
  }
}

TEST(DecodeSource, SeekRequestsStayWhereTheReaderCanContinue) {
  test::TempDir dir;
  const Song tenBlocks = MakeBlocksSong(dir, "ten.wav", 10);
  const Song twoBlocks = MakeBlocksSong(dir, "two.wav", 2, 2, 7);
  struct Case {
    const Song* song;
    std::int32_t request;
    std::int32_t expected;
  };
  // Every expected value is the request kept within 0 and BlockCount - 4: ten blocks allow up to
  // 6, and two blocks give 2 - 4 = -2, which is raised to 0.
  const Case cases[] = {
      {&tenBlocks, 0, 0},   {&tenBlocks, 3, 3},   {&tenBlocks, 6, 6},
      {&tenBlocks, 8, 6},   // in the last four blocks: where the reader continues
      {&tenBlocks, 10, 6},  {&tenBlocks, 1000, 6}, {&tenBlocks, -5, 0},
      {&twoBlocks, 1, 0},   {&twoBlocks, 5, 0},    // never below block 0
  };
  for (const Case& c : cases) {
    auto source = Open(c.song->path);
    // One block is read first, so each seek moves a source already mid-stream.
    ReadOne(*source);
    // RequestSeek answers with the block actually reached; the next read must yield that block,
    // and BlockCounter restarts from it (reached + 1).
    EXPECT_EQ(source->RequestSeek(c.request), c.expected) << c.request;
    const Read read = ReadOne(*source);
    EXPECT_EQ(read.samples, SongBlock(*c.song, c.expected)) << c.request;
    EXPECT_EQ(source->BlockCounter(), c.expected + 1) << c.request;
  }
}

// Decoding has finished and the file is released, yet the song is still
// there to rewind or move: a seek maps the file again.
TEST(DecodeSource, AFinishedSourceMapsItsFileAgainToSeek) {
  test::TempDir dir;
  struct Case {
    int blocks;
    std::int32_t request;
    std::int32_t reached;
  };
  // Same limit after the end: 4 - 4 = 0 caps a request of 2 at 0, and 10 - 4 = 6 caps 8 at 6.
  for (const Case c : {Case{4, 0, 0}, Case{4, 2, 0}, Case{10, 0, 0}, Case{10, 5, 5}, Case{10, 8, 6}}) {
    SCOPED_TRACE(testing::Message() << c.blocks << " blocks, seek to " << c.request);
    const Song song = MakeBlocksSong(dir, "song.wav", c.blocks);
    auto source = Open(song.path);
    // Reading exactly the song's block count reaches the end, which unmaps the file.
    for (int block = 0; block < c.blocks; ++block) ReadOne(*source);
    ASSERT_TRUE(source->Finished());
    ASSERT_FALSE(IsMapped(song.path));
    // The seek maps the file again and clears Finished; the reads below must then run to the end
    // and release it once more.
    EXPECT_EQ(source->RequestSeek(c.request), c.reached);
    EXPECT_FALSE(source->Finished());
    for (int block = c.reached; block < c.blocks; ++block) {
      const Read read = ReadOne(*source);
      EXPECT_EQ(read.samples, SongBlock(song, block)) << "block " << block;
      EXPECT_EQ(read.ended, block == c.blocks - 1) << "block " << block;
    }
    EXPECT_TRUE(source->Finished());
    EXPECT_FALSE(IsMapped(song.path)) << "released again at the end";
  }
}

TEST(DecodeSource, AFinishedSourceWhoseFileIsGoneOrChangedCannotSeek) {
  test::TempDir dir;
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "replaced by a longer song" : "deleted");
    const Song song = MakeBlocksSong(dir, "song.wav", 5);
    auto source = Open(song.path);
    for (int block = 0; block < 5; ++block) ReadOne(*source);
    ASSERT_TRUE(source->Finished());
    // Removed while the source holds no mapping; in the second round a nine-block song is written
    // under the same name.
    ASSERT_EQ(::unlink(song.path.c_str()), 0);
    if (replaced) MakeBlocksSong(dir, "song.wav", 9);
    // -1 refuses the seek both for a missing file and for a different file at the same path, and
    // the source stays finished.
    EXPECT_EQ(source->RequestSeek(0), -1);
    EXPECT_TRUE(source->Finished());
    const Read read = ReadOne(*source);
    EXPECT_EQ(read.bytes, 0u) << "silence, as before";
    EXPECT_TRUE(read.ended);
  }
}

TEST(DecodeSource, ADamagedFileFinishesWhereItStopsButKeepsItsNominalEnd) {
  test::TempDir dir;
  const Song song = MakeBlocksSong(dir, "damaged.wav", 10);
  auto source = Open(song.path);
  // Two blocks are read while the file is whole.
  for (int block = 0; block < 2; ++block) ReadOne(*source);
  // Another program cuts the file to its header and three blocks.
  ASSERT_EQ(::truncate(song.path.c_str(), 44 + 3 * static_cast<off_t>(kBlockFrames) * 4), 0);
  // Block 2 still lies inside the shortened file, so it reads intact.
  EXPECT_EQ(ReadOne(*source).samples, SongBlock(song, 2));
  // The pages past the new end read as zeros; the read after that delivers nothing.
  const Read cut = ReadOne(*source);
  EXPECT_TRUE(std::ranges::all_of(cut.samples, [](std::int16_t s) { return s == 0; }));
  // A fifth read gives no bytes; this zero read also counts, which makes BlockCounter 2 + 1 + 1 +
  // 1 = 5 below.
  const Read nothing = ReadOne(*source);
  EXPECT_EQ(nothing.bytes, 0u);
  EXPECT_TRUE(nothing.ended);
  EXPECT_TRUE(source->Finished());
  EXPECT_FALSE(IsMapped(song.path));
  // EndBlock keeps the length read from the header even though data ran out at block 4.
  EXPECT_EQ(source->EndBlock(), 10) << "the song still plays on in silence to its nominal end";
  EXPECT_EQ(source->BlockCounter(), 5);
}

TEST(DecodeSource, ARejectedFileIsReleasedAtOnce) {
  test::TempDir dir;
  // 8-bit samples make the source invalid, and the test expects it to unmap the file inside its
  // constructor.
  test::WavLayout eightBit;
  eightBit.bitsPerSample = 8;
  const std::vector<std::int16_t> samples(4000, 1);
  const std::string path = dir.Write("eight.wav", test::MakeWav(eightBit, samples));
  auto source = Open(path);
  EXPECT_FALSE(source->IsValid());
  EXPECT_FALSE(IsMapped(path));
}

// A field of /proc/self/status in kilobytes ("VmRSS", "VmHWM"); 0 when missing.
std::uint64_t StatusKb(const std::string& field) {
  // A file that cannot be opened yields no lines, so the result is 0, as for a missing field.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // stoull skips the blanks after the colon and stops at the " kB" unit.
    if (line.starts_with(field + ":")) return std::stoull(line.substr(field.size() + 1));
  }
  return 0;
}

TEST(DecodeSource, ReadingALongSongKeepsResidentMemoryFlat) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer keeps shadow memory for every page read, which giving pages back does not free";
#endif
  // A sparse WAV of 384 MiB of silence: no disk blocks, but every page read
  // from it is resident until it is given back.
  constexpr std::uint64_t kDataBytes = 384ull << 20;
  // 32 MiB expressed in kB, a twelfth of the 384 MiB read, so keeping every page that was read
  // would break the bound.
  constexpr std::uint64_t kBoundKb = 32 << 10;
  test::TempDir dir;
  const std::string path = dir.File("long.wav");
  {
    std::vector<std::uint8_t> header(44);
    auto put32 = [&](std::size_t at, std::uint32_t value) { std::memcpy(&header[at], &value, 4); };
    std::memcpy(header.data(), "RIFF", 4);
    // RIFF size counts everything after its first 8 bytes: the 36 header bytes that follow plus
    // the data.
    put32(4, static_cast<std::uint32_t>(36 + kDataBytes));
    std::memcpy(&header[8], "WAVEfmt ", 8);
    // The format chunk is 16 bytes long.
    put32(16, 16);
    put32(20, 1 | 2 << 16);  // PCM, stereo
    put32(24, 44100);
    // Byte rate: 44100 frames a second at 4 bytes a frame.
    put32(28, 44100 * 4);
    put32(32, 4 | 16 << 16);  // four bytes a frame, 16 bits
    std::memcpy(&header[36], "data", 4);
    put32(40, static_cast<std::uint32_t>(kDataBytes));
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(header.data()), 44);
    // Extending the 44-byte file with truncate leaves a hole that reads as zeros and occupies no
    // disk blocks.
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(44 + kDataBytes)), 0);
  }
  // In a child of its own, so that the peak is this song's alone.
  const std::function<bool()> job = [&] {
    auto file = std::make_unique<MappedFile>(path);
    if (!file->IsOpen()) return false;
    DecodeSource source(std::move(file));
    std::vector<std::uint8_t> block(source.BlockBytes());
    // Baseline taken after the source is built, so only the reading loop's growth counts.
    const std::uint64_t before = StatusKb("VmRSS");
    bool ended = false;
    std::int32_t blocks = 0;
    while (!ended) {
      source.ReadBlock(block, ended);
      ++blocks;
    }
    // VmHWM is the peak resident size, so pages held even briefly during the loop raise it.
    const std::uint64_t grown = StatusKb("VmHWM") - before;
    if (grown >= kBoundKb) std::fprintf(stderr, "resident memory grew by %llu kB\n", static_cast<unsigned long long>(grown));
    // Passes only if the loop ran once per block up to ended, the peak was found, and it grew less
    // than the bound.
    return blocks == source.BlockCount() && StatusKb("VmHWM") > 0 && grown < kBoundKb;
  };
  // The job runs in a child process, which keeps the parent's earlier peak out of VmHWM.
  EXPECT_TRUE(test::RunInChildProcessesAtOnce(std::span(&job, 1)));
}

}  // namespace
}  // namespace calyra
