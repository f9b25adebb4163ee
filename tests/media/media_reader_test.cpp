/*
 * Tests MediaReader on in-memory WAV and MPEG data: header checks with their refusal reasons,
 * finding the data chunk, fixed-size block reads with zero padding, conversion to 44100 Hz,
 * seeking, rewinding, very long MP3s and a file cut while mapped. Each test builds a reader over
 * bytes, checks IsValid or Refusal, then calls ReadBlock until it returns 0, with SeekToBlock or
 * Rewind between reads. ReadAll collects what the reader delivers, and helpers patch little-endian
 * fields at fixed WAV header offsets to produce broken files.
 */
#include "media/media_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "media/block.h"
#include "platform/mapped_file.h"
#include "tests/support/mp3_fixture.h"
#include "tests/support/tiled_view.h"
#include "tests/support/wav_fixture.h"

namespace calyra {
namespace {

using test::MakeWav;
using test::Ramp;
using test::WavLayout;

// Fill value for sample buffers, so a sample the reader did not write is told apart from the zeros
// it pads with.
constexpr std::int16_t kPoison = 0x5A5A;

// `samples` holds every delivered block whole, padding included, so a padded last block adds its
// zeros after the real samples.
struct Song {
  std::vector<std::int16_t> samples;  // whole blocks, as delivered
  std::vector<std::uint32_t> frames;  // per ReadBlock, the final 0 excluded
};

Song ReadAll(MediaReader& reader) {
  Song song;
  // One block is Channels() x kBlockFrames samples; mono blocks are half the size of stereo ones.
  std::vector<std::int16_t> block(std::size_t{reader.Channels()} * kBlockFrames, kPoison);
  // A return of 0 ends the song; its count is not stored in `frames`.
  while (const std::uint32_t frames = reader.ReadBlock(block)) {
    song.frames.push_back(frames);
    song.samples.insert(song.samples.end(), block.begin(), block.end());
    // Re-poisoned after each read so a later block cannot pass by showing samples left from an
    // earlier one.
    std::fill(block.begin(), block.end(), kPoison);
    // Stops a reader that never returns 0, so the test fails on its counts instead of hanging.
    if (song.frames.size() > 100000) break;  // a reader that never ends
  }
  return song;
}

// No bounds check: `begin + count` must not exceed samples.size().
std::vector<std::int16_t> Slice(const std::vector<std::int16_t>& samples, std::size_t begin, std::size_t count) {
  return {samples.begin() + static_cast<std::ptrdiff_t>(begin),
          samples.begin() + static_cast<std::ptrdiff_t>(begin + count)};
}

TEST(WavReader, SongOfWholeBlocksEndsWithAFullBlock) {
  // Exactly three blocks of frames, so BlockCount is 3 and no block is padded.
  const auto samples = Ramp(3 * kBlockFrames, 2);
  const auto file = MakeWav({}, samples);
  MediaReader reader(file);
  ASSERT_TRUE(reader.IsValid());
  EXPECT_EQ(reader.Channels(), 2u);
  EXPECT_EQ(reader.FrameCount(), 3 * kBlockFrames);
  EXPECT_EQ(reader.BlockCount(), 3u);
  EXPECT_FALSE(reader.IsConverting());
  EXPECT_EQ(reader.Format(), kFormatPcm);

  const Song song = ReadAll(reader);
  EXPECT_EQ(song.frames, (std::vector<std::uint32_t>{kBlockFrames, kBlockFrames, kBlockFrames}));
  EXPECT_EQ(song.samples, samples);
  // Once the song has ended, ReadBlock returns 0 and leaves the buffer untouched.
  std::vector<std::int16_t> block(2 * kBlockFrames, kPoison);
  EXPECT_EQ(reader.ReadBlock(block), 0u);
  EXPECT_EQ(block[0], kPoison) << "nothing is written at the end";
}

TEST(WavReader, OneFrameOverWholeBlocksGivesAPaddedLastBlock) {
  // 2 x kBlockFrames + 1 mono frames round up to 3 blocks, the last carrying a single real frame.
  const auto samples = Ramp(2 * kBlockFrames + 1, 1);
  const auto file = MakeWav({.channels = 1}, samples);
  MediaReader reader(file);
  ASSERT_TRUE(reader.IsValid());
  EXPECT_EQ(reader.FrameCount(), 2 * kBlockFrames + 1);
  EXPECT_EQ(reader.BlockCount(), 3u);

  const Song song = ReadAll(reader);
  ASSERT_EQ(song.frames, (std::vector<std::uint32_t>{kBlockFrames, kBlockFrames, 1}));
  EXPECT_EQ(Slice(song.samples, 0, samples.size()), samples);
  // The last block's unused frames are filled with zeros, not left as poison.
  EXPECT_TRUE(std::all_of(song.samples.begin() + static_cast<std::ptrdiff_t>(samples.size()), song.samples.end(),
                          [](std::int16_t s) { return s == 0; }));
}

// The file is taken by value, so the copy gets the little-endian value at `offset` and the
// caller's bytes stay as they were.
std::vector<std::uint8_t> WithU32(std::vector<std::uint8_t> file, std::size_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) file[offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
  return file;
}

// A LIST chunk of the given text (padded to an even length, as RIFF wants) put
// between the format chunk and the data chunk.
std::vector<std::uint8_t> WithText(const std::vector<std::uint8_t>& file, const std::string& text) {
  // The first 36 bytes are the RIFF header and the format chunk of the test WAV; the new chunk
  // goes right after them.
  std::vector<std::uint8_t> out(file.begin(), file.begin() + 36);
  test::PutTag(out, "LIST");
  test::PutU32(out, static_cast<std::uint32_t>(text.size()));
  for (const char c : text) out.push_back(static_cast<std::uint8_t>(c));
  // The chunk's size field keeps the unpadded length; only the bytes written get the pad byte.
  if (text.size() % 2 != 0) out.push_back(0);
  out.insert(out.end(), file.begin() + 36, file.end());
  return out;
}

// The data chunk is the one the chunk sizes lead to; only when they lead past
// the end of the file is it the first "data" within 2048 bytes after the
// format chunk, as it always was.
TEST(WavReader, FindsTheDataChunkByItsChunkSizesAndFallsBackToTheSearch) {
  const auto samples = Ramp(1000, 2);
  const auto plain = MakeWav({}, samples);
  const auto list = [&](std::uint32_t bytes) { return MakeWav({.listBytes = bytes}, samples); };
  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
    bool found;
  };
  // Offset 40 is the size field of the LIST chunk, which follows the format chunk at 36;
  // 0xFFFFFF00 sends the size walk past the end, forcing the search, and a 2040-byte LIST keeps
  // the data tag inside the search window, while 2041 bytes put it outside.
  const Case cases[] = {
      {"no other chunk", plain, true},
      {"LIST of 100 bytes", list(100), true},
      {"LIST of 4000 bytes, past the search", list(4000), true},
      {"text holding \"data\" before the data chunk", WithText(plain, "INFOICMT\x08\0\0\0metadata"), true},
      {"odd-sized text and its pad byte", WithText(plain, "INFOdatax"), true},
      {"broken LIST size, data within the search", WithU32(list(2040), 40, 0xFFFFFF00), true},
      {"broken LIST size, data past the search", WithU32(list(2041), 40, 0xFFFFFF00), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MediaReader reader(c.file);
    // Refusal is streamed so a wrong verdict shows the reader's reason.
    ASSERT_EQ(reader.IsValid(), c.found) << reader.Refusal();
    if (!c.found) {
      EXPECT_EQ(reader.Refusal(), "no data chunk found");
      continue;
    }
    EXPECT_EQ(reader.FrameCount(), 1000u);
    EXPECT_EQ(Slice(ReadAll(reader).samples, 0, samples.size()), samples);
  }
}

TEST(WavReader, PlaysOnlyTheDataTheChunkSizeAndTheFileBothHold) {
  const auto samples = Ramp(kBlockFrames + 100, 2);
  struct Case {
    std::uint32_t claimedBytes;
    std::uint32_t frames;
  };
  // 16-bit stereo: 4 bytes per frame, so the frames played are min(claimed, real bytes) / 4.
  const auto realBytes = static_cast<std::uint32_t>(samples.size() * 2);
  // Cases: a size four times too big or 0xFFFFFFFF plays what the file holds; realBytes - 200
  // drops the last 50 frames; 43 bytes give 10 frames, the 3 spare bytes being no whole frame.
  for (const Case& c : {Case{realBytes * 4, kBlockFrames + 100}, Case{0xFFFFFFFF, kBlockFrames + 100},
                        Case{realBytes - 4 * 50, kBlockFrames + 50}, Case{4 * 10 + 3, 10}}) {
    SCOPED_TRACE(c.claimedBytes);
    const auto file = MakeWav({.claimedDataBytes = c.claimedBytes}, samples);
    MediaReader reader(file);
    ASSERT_TRUE(reader.IsValid());
    EXPECT_EQ(reader.FrameCount(), c.frames);
    const Song song = ReadAll(reader);
    std::uint32_t total = 0;
    for (std::uint32_t frames : song.frames) total += frames;
    EXPECT_EQ(total, c.frames);
    EXPECT_EQ(Slice(song.samples, 0, std::size_t{c.frames} * 2), Slice(samples, 0, std::size_t{c.frames} * 2));
  }
}

// Little-endian store of a 16-bit header field in a copy; offset 20 is the format tag and 22 the
// channel count.
std::vector<std::uint8_t> WithU16(std::vector<std::uint8_t> file, std::size_t offset, std::uint16_t value) {
  file[offset] = static_cast<std::uint8_t>(value);
  file[offset + 1] = static_cast<std::uint8_t>(value >> 8);
  return file;
}

TEST(MediaReader, RejectsFilesItCannotPlay) {
  const auto samples = Ramp(200000, 1);
  const auto good = MakeWav({.channels = 1}, samples);
  const auto small = MakeWav({.channels = 1}, Ramp(100, 1));
  // "DATA" at offset 36 replaces the data tag; the upper-case tag is not taken for it.
  std::vector<std::uint8_t> noData = small;
  std::memcpy(noData.data() + 36, "DATA", 4);
  // 42 bytes end in the middle of the data chunk's 4-byte size field.
  std::vector<std::uint8_t> sizeFieldCut(small.begin(), small.begin() + 42);
  // Tag 85 needs the 2-byte extra-size field at 36; a 37-byte file holds only one of its bytes.
  std::vector<std::uint8_t> mpegTooShort(small.begin(), small.begin() + 37);
  mpegTooShort[20] = 85;
  // Tag 85 with no extra format bytes: the data chunk follows the extra-size field.
  std::vector<std::uint8_t> mpeg = small;
  mpeg[20] = 85;
  // Two zero bytes give an extra size of 0 and push the data chunk back by 2.
  mpeg.insert(mpeg.begin() + 36, 2, 0);

  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
    const char* reason;
  };
  // Bytes that are not a WAV file are searched for MPEG frames, so an empty or non-RIFF input is
  // refused for having none. Rates 999 and 384001 fall just outside the range whose ends, 1000 and
  // 384000, play in the next test; the larger Ramp keeps the converted frame count above zero, so
  // the rate alone causes the refusal.
  const std::vector<Case> cases = {
      {"empty", {}, "no MPEG audio frames found"},
      {"not RIFF", [&] { auto f = small; f[0] = 'r'; return f; }(), "no MPEG audio frames found"},
      {"cut inside the fixed header", std::vector<std::uint8_t>(small.begin(), small.begin() + 35),
       "too short for a WAV header"},
      {"tag 85 cut before its extra size", mpegTooShort, "too short for a WAV header"},
      {"float samples (tag 3)", WithU16(small, 20, 3), "format tag 3: 16-bit PCM or MPEG audio only"},
      {"tag 85 over data without MPEG frames", mpeg, "no MPEG audio frames found"},
      {"8-bit", MakeWav({.channels = 1, .bitsPerSample = 8}, Ramp(100, 1)), "16-bit PCM only (this file is 8-bit)"},
      {"24-bit", MakeWav({.channels = 1, .bitsPerSample = 24}, Ramp(100, 1)),
       "16-bit PCM only (this file is 24-bit)"},
      {"32-bit", MakeWav({.channels = 1, .bitsPerSample = 32}, Ramp(100, 1)),
       "16-bit PCM only (this file is 32-bit)"},
      {"0 channels", WithU16(small, 22, 0), "0 channels: mono or stereo only"},
      {"3 channels", WithU16(small, 22, 3), "3 channels: mono or stereo only"},
      {"65535 channels", WithU16(small, 22, 0xFFFF), "65535 channels: mono or stereo only"},
      {"rate 0", MakeWav({.channels = 1, .sampleRate = 0}, Ramp(100, 1)), "sample rate 0 Hz is not supported"},
      {"1 Hz: a few samples would be minutes of DC", MakeWav({.channels = 1, .sampleRate = 1}, samples),
       "sample rate 1 Hz is not supported"},
      {"999 Hz", MakeWav({.channels = 1, .sampleRate = 999}, samples), "sample rate 999 Hz is not supported"},
      {"384001 Hz", MakeWav({.channels = 1, .sampleRate = 384001}, samples),
       "sample rate 384001 Hz is not supported"},
      {"4294967295 Hz", MakeWav({.channels = 1, .sampleRate = 0xFFFFFFFF}, Ramp(100, 1)),
       "sample rate 4294967295 Hz is not supported"},
      {"no data chunk", noData, "no data chunk found"},
      {"data chunk without its size", sizeFieldCut, "no data chunk found"},
      {"data chunk of size 0", MakeWav({.claimedDataBytes = 0}, Ramp(100, 2)), "the data chunk is empty"},
      {"data chunk without a whole frame", MakeWav({.claimedDataBytes = 3}, Ramp(100, 2)), "no audio frames"},
      {"data chunk empty", MakeWav({}, {}), "the data chunk is empty"},
  };
  // The baseline shows the long mono file is accepted, so the rate cases that reuse its samples
  // fail only on the rate.
  ASSERT_TRUE(MediaReader(good).IsValid());
  EXPECT_EQ(MediaReader(good).Refusal(), "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MediaReader reader(c.file);
    EXPECT_FALSE(reader.IsValid());
    EXPECT_EQ(reader.Refusal(), c.reason);
    // A refused reader reports 0 blocks and 0 frames, writes nothing into the buffer, and neither
    // SeekToBlock nor Rewind makes it read.
    EXPECT_EQ(reader.BlockCount(), 0u);
    EXPECT_EQ(reader.FrameCount(), 0u);
    std::vector<std::int16_t> block(2 * kBlockFrames, kPoison);
    EXPECT_EQ(reader.ReadBlock(block), 0u);
    reader.SeekToBlock(3);
    reader.Rewind();
    EXPECT_EQ(reader.ReadBlock(block), 0u);
    EXPECT_TRUE(std::all_of(block.begin(), block.end(), [](std::int16_t s) { return s == kPoison; }));
  }
}

// The slowest and the fastest rates a song may have play their converted
// frames and no more.
TEST(MediaReader, TheExtremeRatesPlayAndStayInsideTheirCounts) {
  struct Case {
    std::uint32_t rate;
    std::uint32_t sourceFrames;
    std::uint32_t frames;  // floor(sourceFrames x 44100 / rate)
  };
  // 300 x 44100 / 1000 = 13230 exactly; 300000 x 44100 / 384000 = 34453.125, floored to 34453.
  for (const Case& c : {Case{1000, 300, 13230}, Case{384000, 300000, 34453}}) {
    SCOPED_TRACE(c.rate);
    const auto file = MakeWav({.channels = 2, .sampleRate = c.rate}, Ramp(c.sourceFrames, 2));
    MediaReader reader(file);
    ASSERT_TRUE(reader.IsValid()) << reader.Refusal();
    EXPECT_EQ(reader.FrameCount(), c.frames);
    const Song song = ReadAll(reader);
    std::uint64_t total = 0;
    for (std::uint32_t frames : song.frames) total += frames;
    // Conversion may deliver up to 100 frames fewer than FrameCount, never more.
    EXPECT_GT(total, c.frames - 100);
    EXPECT_LE(total, c.frames);
  }
}

TEST(MediaReader, EveryPrefixOfAFileIsReadWithinItsBytes) {
  // Exact-size copies, so that the sanitizer catches a read past the end.
  for (const WavLayout& layout : {WavLayout{.channels = 2}, WavLayout{.channels = 1, .sampleRate = 22050},
                                  WavLayout{.channels = 2, .sampleRate = 48000}}) {
    // Only 12 frames, so every prefix from 0 bytes to the whole file is tried and each reads at
    // most one block.
    const auto full = MakeWav(layout, Ramp(12, layout.channels));
    for (std::size_t length = 0; length <= full.size(); ++length) {
      SCOPED_TRACE(length);
      // Each prefix is its own vector of exactly `length` bytes.
      const std::vector<std::uint8_t> prefix(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(length));
      MediaReader reader(prefix);
      const std::size_t frameBytes = layout.channels * 2u;
      // 44 header bytes come before the first sample; a partial frame at the end does not count.
      const std::size_t frames = length >= 44 ? (length - 44) / frameBytes : 0;
      // Valid only when the converted count is above 0: at 48000 Hz stereo, one frame gives 44100
      // / 48000 = 0 and is refused, while two give 1; at 22050 Hz one frame already gives 2.
      ASSERT_EQ(reader.IsValid(), frames * 44100 / layout.sampleRate > 0);
      if (!reader.IsValid()) continue;
      EXPECT_EQ(reader.SourceFrames(), frames);
      const Song song = ReadAll(reader);
      // 12 source frames convert to fewer than one block, so ReadAll sees at most one non-empty
      // read.
      EXPECT_LE(song.frames.size(), 1u);
    }
  }
}

TEST(MediaReader, SeekToBlockClampsToFourBlocksBeforeTheEndAndNeverBelowTheFirst) {
  struct Case {
    std::uint32_t songBlocks;
    std::int32_t seek;
    std::uint32_t firstBlock;
  };
  // The first block read is max(0, min(seek, blocks - 4)): 10 blocks and seek 7 give 6; 5 blocks
  // and seek 9 give 1; 1 block and seek 5 give 0, since 1 - 4 is below 0.
  const Case cases[] = {
      {10, -5, 0}, {10, 0, 0}, {10, 3, 3}, {10, 6, 6}, {10, 7, 6}, {10, INT_MAX, 6}, {10, INT_MIN, 0},
      {4, 1, 0},   {2, 1, 0},  {1, 5, 0},  {5, 9, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.songBlocks << " blocks, seek " << c.seek);
    // Ten frames short of whole blocks, so the last block is padded and only real samples are
    // compared.
    const auto samples = Ramp(c.songBlocks * kBlockFrames - 10, 2);
    const auto file = MakeWav({}, samples);
    MediaReader reader(file);
    ASSERT_TRUE(reader.IsValid());
    ASSERT_EQ(reader.BlockCount(), c.songBlocks);
    std::vector<std::int16_t> block(2 * kBlockFrames);
    reader.ReadBlock(block);  // a seek does not depend on where the reader was
    reader.SeekToBlock(c.seek);
    const Song song = ReadAll(reader);
    // From the clamped block to the end, every block is delivered once.
    ASSERT_EQ(song.frames.size(), c.songBlocks - c.firstBlock);
    const std::size_t from = std::size_t{c.firstBlock} * kBlockFrames * 2;
    EXPECT_EQ(Slice(song.samples, 0, samples.size() - from), Slice(samples, from, samples.size() - from));
  }
}

TEST(MediaReader, RewindStartsOverFromTheEnd) {
  // 44100 Hz reads straight through; 22050 Hz converts, so both paths must start over identically.
  for (const std::uint32_t rate : {44100u, 22050u}) {
    SCOPED_TRACE(rate);
    const auto file = MakeWav({.channels = 1, .sampleRate = rate}, Ramp(2 * kBlockFrames, 1));
    MediaReader reader(file);
    ASSERT_TRUE(reader.IsValid());
    const Song first = ReadAll(reader);
    reader.Rewind();
    const Song second = ReadAll(reader);
    EXPECT_EQ(second.frames, first.frames);
    EXPECT_EQ(second.samples, first.samples);
  }
}

TEST(MediaReader, ConvertedSeekStartsAtTheMatchingSourceFrame) {
  // 10 blocks at 22050 Hz double to 20 blocks at 44100 Hz.
  const auto samples = Ramp(10 * kBlockFrames, 1);
  const auto file = MakeWav({.channels = 1, .sampleRate = 22050}, samples);
  MediaReader reader(file);
  ASSERT_TRUE(reader.IsValid());
  ASSERT_EQ(reader.BlockCount(), 20u);
  reader.SeekToBlock(3);
  std::vector<std::int16_t> block(kBlockFrames);
  ASSERT_EQ(reader.ReadBlock(block), kBlockFrames);
  // Block 3 at 44100 Hz starts at source frame 3 x 4608 / 2; even output frames
  // fall on source frames.
  const std::size_t source = 3 * kBlockFrames / 2;
  // At twice the rate, output frame k matches source frame source + k / 2 for even k.
  for (std::size_t k = 0; k < 8; k += 2) EXPECT_EQ(block[k], samples[source + k / 2]) << "output frame " << k;
  // 1000 clamps to block 20 - 4 = 16, leaving 4 blocks to read.
  reader.SeekToBlock(1000);
  std::uint32_t blocks = 0;
  while (reader.ReadBlock(block) > 0) ++blocks;
  EXPECT_EQ(blocks, 4u);
}

TEST(MediaReader, LongMp3sPlayWholeUpToThe32BitFrameCount) {
  // 96-byte silent frames (MPEG-1, 32 kbit/s, 48000 Hz, mono), 128 to a
  // three-page tile mapped over and over.
  const std::vector<std::uint8_t> tile =
      test::SilentStream(test::Mp3Header{.bitrateIndex = 1, .rateIndex = 1, .mode = 3}, 128);
  // 128 frames of 96 bytes are 12288 bytes, three 4096-byte pages, so the tile repeats on page
  // boundaries.
  ASSERT_EQ(tile.size(), 3u * 4096);

  // Ten hours: the whole song, to its last block, at the target rate.
  constexpr std::uint32_t kTenHourFrames = 10u * 3600 * 48000 / 1152;
  // 10 x 3600 x 48000 / 1152 = 1500000 frames of 96 bytes, built by repeating the tile.
  const test::TiledView tenHours(tile, std::size_t{kTenHourFrames} * 96);
  ASSERT_FALSE(tenHours.Bytes().empty());
  MediaReader reader(tenHours.Bytes());
  ASSERT_TRUE(reader.IsValid()) << reader.Refusal();
  // The reader counts 1152 samples for each MPEG frame but one.
  EXPECT_EQ(reader.SourceFrames(), (kTenHourFrames - 1) * 1152u);
  // Computed in 64 bits: SourceFrames x 44100 overflows 32 bits.
  const auto frames = static_cast<std::uint32_t>(std::uint64_t{reader.SourceFrames()} * 44100 / 48000);
  EXPECT_EQ(reader.FrameCount(), frames);
  EXPECT_EQ(reader.BlockCount(), (frames + kBlockFrames - 1) / kBlockFrames);
  // Seeking to BlockCount clamps to four blocks before the end, so four reads finish the song.
  reader.SeekToBlock(static_cast<std::int32_t>(reader.BlockCount()));
  std::vector<std::int16_t> block(kBlockFrames);
  std::uint64_t delivered = 0;
  for (int i = 0; i < 4; ++i) delivered += reader.ReadBlock(block);
  EXPECT_EQ(reader.ReadBlock(block), 0u);
  // A seek continues at an MPEG frame's start, so the tail is exact to within one frame.
  const std::uint64_t tail = frames - (std::uint64_t{reader.BlockCount()} - 4) * kBlockFrames;
  // The tolerance is one MPEG frame at the output rate: 1152 x 44100 / 48000 = 1058.4 frames.
  EXPECT_NEAR(static_cast<double>(delivered), static_cast<double>(tail), 1152.0 * 44100 / 48000);

  // One frame more than the 32-bit sample count holds is refused, and says so.
  const test::TiledView tooLong(tile, std::size_t{0xFFFFFFFFu / 1152 + 2} * 96);
  ASSERT_FALSE(tooLong.Bytes().empty());
  // 0xFFFFFFFF / 1152 + 2 frames, one fewer counted, make (3728270 + 1) x 1152 = 4294968192
  // samples, past 0xFFFFFFFF.
  const MediaReader refused(tooLong.Bytes());
  EXPECT_FALSE(refused.IsValid());
  EXPECT_EQ(refused.Refusal(), "too long: more than 24 hours at 48000 Hz");
}

TEST(MediaReader, TruncatedWhileMappedEndsTheSongEarlyWithoutACrash) {
  test::TempDir dir;
  const auto samples = Ramp(20 * kBlockFrames, 2);
  const std::string path = dir.Write("song.wav", MakeWav({}, samples));
  // The reader reads the mapped pages directly, so shrinking the file on disk changes what it
  // sees.
  MappedFile file(path);
  ASSERT_TRUE(file.IsOpen());
  MediaReader reader(file.Bytes());
  ASSERT_TRUE(reader.IsValid());
  std::vector<std::int16_t> block(2 * kBlockFrames);
  ASSERT_EQ(reader.ReadBlock(block), kBlockFrames);

  // Another program cuts the file in the middle of block 5.
  constexpr std::size_t kHeaderBytes = 44;
  // The cut falls 1000 bytes into block 5's samples.
  const std::size_t kept = kHeaderBytes + 5 * BlockBytes(2) + 1000;
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(kept)), 0);
  const Song rest = ReadAll(reader);

  // The block that met the first lost page is delivered, then the song ends.
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  // The page holding `kept` stays mapped, its bytes past the cut reading as zero; the first lost
  // page starts at the next page boundary.
  const std::size_t firstLostPage = (kept + page - 1) / page * page;
  // Index of the block whose bytes reach the first lost page; that block is still delivered, and
  // blocks 1 to it make up the rest.
  const std::size_t lastBlock = (firstLostPage - kHeaderBytes) / BlockBytes(2);
  ASSERT_EQ(rest.frames.size(), lastBlock);  // blocks 1 .. lastBlock
  EXPECT_TRUE(file.Faulted());
  const std::size_t keptSamples = (kept - kHeaderBytes) / 2;
  const std::size_t readFrom = kBlockFrames * 2;
  // Samples up to the cut match the file, starting after block 0, which was read before the
  // truncation.
  EXPECT_EQ(Slice(rest.samples, 0, keptSamples - readFrom), Slice(samples, readFrom, keptSamples - readFrom));
  // Everything after the cut, whether in the zeroed part of the page or in the faulted block,
  // arrives as zeros.
  EXPECT_TRUE(std::all_of(rest.samples.begin() + static_cast<std::ptrdiff_t>(keptSamples - readFrom),
                          rest.samples.end(), [](std::int16_t s) { return s == 0; }));
  // Once the mapping faulted, Rewind does not restart the song.
  reader.Rewind();
  EXPECT_EQ(reader.ReadBlock(block), 0u) << "a damaged song stays ended";
}

}  // namespace
}  // namespace calyra
