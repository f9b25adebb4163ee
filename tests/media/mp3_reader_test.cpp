/*
 * Tests the MPEG audio path at three levels: MediaReader over whole files, Mp3Reader that scans
 * frames and decodes them one at a time into blocks, and Mp3Decoder on single frames. Each check
 * builds a reader from fixture bytes, confirms it with IsValid or Scan, and only then reads,
 * seeks, rewinds or resets it. ReadToEnd drains a reader into a Decoded record of per-block frame
 * counts and samples. DecodeContinuously gives a one-shot libmpg123 decode that serves as the
 * reference. The tests cover counts, exact sample equality, seek cost and landing, refusal of
 * unplayable data, and mapped files truncated mid-read.
 */
#include "media/mp3_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "media/block.h"
#include "media/media_reader.h"
#include "media/mp3_decoder.h"
#include "media/mp3_frame_scanner.h"
#include "platform/mapped_file.h"
#include "tests/support/mp3_fixture.h"
#include "tests/support/wav_fixture.h"

namespace calyra {
namespace {

using test::Decoded;
using test::DecodeContinuously;
using test::FramesDelivered;
using test::LoadFixture;
using test::ReadToEnd;
using test::Repeat;
using test::SilentStream;

// Takes the first count samples, or all of them when count exceeds the size, so a short decode can
// be compared with a longer reference without running past its end.
std::vector<std::int16_t> Prefix(const std::vector<std::int16_t>& samples, std::size_t count) {
  return {samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(std::min(count, samples.size()))};
}

// The largest difference between two runs of samples of the same length.
int MaxDifference(const std::vector<std::int16_t>& a, const std::vector<std::int16_t>& b) {
  int largest = 0;
  // Walks only the shorter length; the int16 values are promoted to int before subtracting, so
  // even 32767 against -32768 gives 65535 without overflow.
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) largest = std::max(largest, std::abs(a[i] - b[i]));
  return largest;
}

TEST(Mp3Reader, EveryFixtureHasTheCountsOfItsFrames) {
  struct Case {
    const char* file;
    std::uint32_t channels;
    std::uint32_t rate;
    std::uint32_t frames;  // MPEG frames in the stream
    // Output frames at 44100 Hz, which is what MediaReader counts, unlike the MPEG frames above.
    std::uint32_t frameCount;
    // ceil(frameCount / kBlockFrames): for example 13 x 1152 = 14976 frames fill 3 blocks of 4608
    // and spill into a fourth.
    std::uint32_t blockCount;
    bool converting;
  };
  const Case cases[] = {
      {"cbr_44100_stereo.mp3", 2, 44100, test::kCbrStereoFrames, 13 * 1152, 4, false},
      {"cbr_44100_mono.mp3", 1, 44100, test::kCbrMonoFrames, 19 * 1152, 5, false},
      {"vbr_44100_stereo.mp3", 2, 44100, test::kVbrFrames, 21 * 1152, 6, false},
      {"id3_tags.mp3", 2, 44100, test::kCbrStereoFrames, 13 * 1152, 4, false},
      {"garbage_byte.mp3", 2, 44100, test::kCbrStereoFrames, 13 * 1152, 4, false},
      {"cut_mid_frame.mp3", 2, 44100, test::kCutFrames, 9 * 1152, 3, false},
      {"riff_tag85.wav", 2, 44100, test::kCbrStereoFrames, 13 * 1152, 4, false},
      // 21 x 576 frames at 22050 Hz, twice as many at 44100 Hz.
      {"mpeg2_22050_stereo.mp3", 2, 22050, test::kMpeg2Frames, 21 * 576 * 2, 6, true},
      // floor(12 x 1152 x 44100 / 32000)
      {"cbr_32000_mono.mp3", 1, 32000, test::kCbr32000Frames, 19051, 5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const auto bytes = LoadFixture(c.file);
    ASSERT_FALSE(bytes.empty());
    MediaReader reader(bytes);
    ASSERT_TRUE(reader.IsValid());
    EXPECT_EQ(reader.Format(), kFormatMpeg);
    EXPECT_EQ(reader.Channels(), c.channels);
    EXPECT_EQ(reader.SourceRate(), c.rate);
    EXPECT_EQ(reader.FrameCount(), c.frameCount);
    EXPECT_EQ(reader.BlockCount(), c.blockCount);
    EXPECT_EQ(reader.IsConverting(), c.converting);

    const Decoded decoded = ReadToEnd(reader);
    EXPECT_EQ(decoded.frames.size(), c.blockCount);
    // Every sample after the last delivered frame of a block must be zero.
    EXPECT_TRUE(decoded.paddedWithZeros);
    if (c.converting) {
      // The converter stops where the cubic would need frames past the last.
      EXPECT_GE(FramesDelivered(decoded), c.frameCount - 4);
      EXPECT_LT(FramesDelivered(decoded), c.frameCount);
    } else {
      EXPECT_EQ(FramesDelivered(decoded), c.frameCount);
    }

    // The data chunk of riff_tag85.wav starts at byte 70, after a 30-byte
    // format chunk and a fact chunk.
    Mp3Reader mp3(c.file == std::string("riff_tag85.wav") ? std::span(bytes).subspan(70) : std::span(bytes));
    ASSERT_TRUE(mp3.Scan());
    // Mp3Reader counts MPEG frames in the stream, not output sample frames as MediaReader does.
    EXPECT_EQ(mp3.FrameCount(), c.frames);
  }
}

TEST(Mp3Reader, DecodesFrameByFrameAsLibmpg123DoesInOneGo) {
  // The one-frame delay: N frames yield the samples of the first N - 1.
  for (const char* file : {"cbr_44100_stereo.mp3", "cbr_44100_mono.mp3", "vbr_44100_stereo.mp3"}) {
    SCOPED_TRACE(file);
    const auto bytes = LoadFixture(file);
    MediaReader reader(bytes);
    ASSERT_TRUE(reader.IsValid());
    const Decoded decoded = ReadToEnd(reader);
    const auto whole = DecodeContinuously(bytes, 44100, reader.Channels());
    const std::size_t expected = std::size_t{reader.FrameCount()} * reader.Channels();
    // The continuous decode holds one MPEG frame more (1152 frames per channel) than the reader
    // delivers.
    ASSERT_EQ(whole.size(), expected + 1152 * reader.Channels());
    // Exact equality: decoding frame by frame must keep the decoder state that a single run keeps.
    EXPECT_TRUE(decoded.samples == Prefix(whole, expected));
    // The song is the synthesised tone, not silence.
    EXPECT_GT(*std::max_element(decoded.samples.begin(), decoded.samples.end()), 8000);
  }
}

TEST(Mp3Reader, WhatSurroundsTheFramesDoesNotChangeTheirSamples) {
  const auto cleanBytes = LoadFixture("cbr_44100_stereo.mp3");
  MediaReader clean(cleanBytes);
  const Decoded reference = ReadToEnd(clean);
  struct Case {
    const char* file;
    std::size_t samples;
  };
  const Case cases[] = {
      {"id3_tags.mp3", reference.samples.size()},
      {"riff_tag85.wav", reference.samples.size()},
      // The byte between two frames is skipped; the bit reservoir runs on.
      {"garbage_byte.mp3", reference.samples.size()},
      // Nine whole frames: the samples of the first nine.
      {"cut_mid_frame.mp3", 9 * 1152 * 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const auto bytes = LoadFixture(c.file);
    MediaReader reader(bytes);
    ASSERT_TRUE(reader.IsValid());
    const Decoded decoded = ReadToEnd(reader);
    // Each surrounded stream must match the clean stream's samples exactly, up to its own length.
    EXPECT_TRUE(decoded.samples == Prefix(reference.samples, c.samples));
  }
}

TEST(Mp3Reader, TheFirstBlockAfterAResetDecodesFiveFramesToDeliverFour) {
  const auto bytes = LoadFixture("cbr_44100_stereo.mp3");
  Mp3Reader reader(bytes);
  ASSERT_TRUE(reader.Scan());
  std::vector<std::int16_t> block(2 * kBlockFrames);
  EXPECT_EQ(reader.ReadBlock(block.data()), kBlockFrames);
  // The first block needs 4 MPEG frames of 1152 samples (4608), but the one-frame delay costs a
  // fifth decode.
  EXPECT_EQ(reader.FramesDecoded(), 5u);
  EXPECT_EQ(reader.ReadBlock(block.data()), kBlockFrames);
  // Later blocks need only 4 more decodes, since the delay is already primed.
  EXPECT_EQ(reader.FramesDecoded(), 9u);
  reader.Reset();
  EXPECT_EQ(reader.ReadBlock(block.data()), kBlockFrames);
  // After Reset the delay is paid again: 9 + 5 = 14.
  EXPECT_EQ(reader.FramesDecoded(), 14u);
  // A reset before anything was decoded costs nothing and changes nothing.
  Mp3Reader fresh(bytes);
  ASSERT_TRUE(fresh.Scan());
  fresh.Reset();
  // NextFrame returns bytes: 1152 frames x 2 channels x 2 bytes = 4608.
  EXPECT_EQ(fresh.NextFrame(block.data()), 1152u * 2 * 2);
  EXPECT_EQ(fresh.FramesDecoded(), 2u);
}

TEST(Mp3Reader, NineFramesGiveTwoFullBlocksThenNothing) {
  const auto whole = LoadFixture("cbr_44100_stereo.mp3");
  Mp3FrameScanner scanner(whole);
  FramePages offsets;
  FramePages sizes;
  ASSERT_GT(scanner.ScanAll(offsets, sizes), 0u);
  // offsets[0][9] is where frame 9 starts, so the copy holds frames 0 to 8, nine whole frames.
  const std::vector<std::uint8_t> nine(whole.begin(), whole.begin() + offsets[0][9]);
  MediaReader reader(nine);
  ASSERT_TRUE(reader.IsValid());
  // Nine frames deliver eight frames of samples, 8 x 1152 = 9216 = 2 x 4608, so the second block
  // ends exactly at the end.
  EXPECT_EQ(reader.FrameCount(), 8u * 1152);
  EXPECT_EQ(reader.BlockCount(), 2u);
  const Decoded decoded = ReadToEnd(reader);
  EXPECT_EQ(decoded.frames, (std::vector<std::uint32_t>{kBlockFrames, kBlockFrames}));
}

TEST(Mp3Reader, SeekCostsAtMostEightDecodesAndStartsAtFrameZeroWithinTheFirstSeven) {
  const auto bytes = Repeat(LoadFixture("vbr_44100_stereo.mp3"), 4);
  Mp3Reader reader(bytes);
  ASSERT_TRUE(reader.Scan());
  ASSERT_EQ(reader.FrameCount(), 4 * test::kVbrFrames);
  struct Case {
    std::uint32_t frame;  // the target, in MPEG frames
    std::uint64_t decodes;
  };
  // The decode count is target + 1 up to a cap of 8: the reader decodes from seven frames before
  // the target, or from frame 0 when the target is within the first seven.
  for (const Case& c : {Case{0, 1}, Case{1, 2}, Case{6, 7}, Case{7, 8}, Case{8, 8}, Case{50, 8}, Case{87, 8}}) {
    SCOPED_TRACE(c.frame);
    std::vector<std::int16_t> block(2 * kBlockFrames);
    // A block is read before each seek, so every seek starts from a reader already in mid-song.
    reader.ReadBlock(block.data());
    const std::uint64_t before = reader.FramesDecoded();
    // The sample index lies 100 frames into MPEG frame c.frame.
    const std::uint32_t remaining = reader.SeekToFrame(std::uint64_t{c.frame} * 1152 + 100);
    EXPECT_EQ(reader.FramesDecoded() - before, c.decodes);
    // For example, target 6 leaves SourceFrames minus 7 x 1152 frames.
    EXPECT_EQ(remaining, reader.SourceFrames() - std::min(c.frame + 1, reader.FrameCount() - 1) * 1152);
  }
  // Past the end: nothing to decode, nothing remaining.
  EXPECT_EQ(reader.SeekToFrame(std::uint64_t{1} << 40), 0u);
  // Filled with 1, so that the zero fill of an ended reader can be seen.
  std::vector<std::int16_t> block(2 * kBlockFrames, 1);
  EXPECT_EQ(reader.ReadBlock(block.data()), 0u);
  EXPECT_TRUE(std::all_of(block.begin(), block.end(), [](std::int16_t s) { return s == 0; }));
}

TEST(Mp3Reader, SeekingLandsOnTheBlockAndDecodesCleanlyFromThere) {
  // Longer songs than the fixtures, so that a seek is not clamped to block 0.
  for (const char* file : {"cbr_44100_mono.mp3", "vbr_44100_stereo.mp3"}) {
    SCOPED_TRACE(file);
    const auto bytes = Repeat(LoadFixture(file), 6);
    MediaReader reader(bytes);
    ASSERT_TRUE(reader.IsValid());
    const std::uint32_t channels = reader.Channels();
    const Decoded straight = ReadToEnd(reader);
    ASSERT_GT(reader.BlockCount(), 20u);
    // The last seek is four blocks before the end, which leaves a short final block.
    for (const std::int32_t seek : {1, 2, 5, 11, 17, static_cast<std::int32_t>(reader.BlockCount()) - 4}) {
      SCOPED_TRACE(seek);
      reader.SeekToBlock(seek);
      const Decoded sought = ReadToEnd(reader);
      // Block b starts at sample b x 4608 x channels of the straight decode.
      const std::size_t from = std::size_t{static_cast<std::uint32_t>(seek)} * kBlockFrames * channels;
      ASSERT_EQ(sought.samples.size(), straight.samples.size() - from);
      const std::vector<std::int16_t> rest(straight.samples.begin() + static_cast<std::ptrdiff_t>(from),
                                           straight.samples.end());
      // With the bit reservoir refilled, the frames decode as in the straight
      // run; libmpg123's synthesis may round a sample differently by one
      // when its filter phase differs, a reservoir that ran dry by thousands.
      EXPECT_LE(MaxDifference(sought.samples, rest), 1);
    }
    reader.Rewind();
    // A rewind after all the seeks must reproduce the straight decode exactly.
    EXPECT_TRUE(ReadToEnd(reader).samples == straight.samples);
  }
}

TEST(Mp3Reader, ConvertedSeekLandsOnTheSourceFrameOfTheBlock) {
  const auto bytes = Repeat(LoadFixture("mpeg2_22050_stereo.mp3"), 5);
  MediaReader reader(bytes);
  ASSERT_TRUE(reader.IsValid());
  ASSERT_TRUE(reader.IsConverting());
  ASSERT_GT(reader.BlockCount(), 20u);
  // The frames' samples at 22050 Hz, as a straight decode gives them.
  Mp3Reader source(bytes);
  ASSERT_TRUE(source.Scan());
  std::vector<std::int16_t> pcm;
  std::vector<std::int16_t> frame(576 * 2);
  // NextFrame returns bytes written and 0 at the end; halving the byte count gives samples.
  while (const std::uint32_t bytesDecoded = source.NextFrame(frame.data())) {
    pcm.insert(pcm.end(), frame.begin(), frame.begin() + bytesDecoded / 2);
  }
  ASSERT_EQ(pcm.size(), std::size_t{source.SourceFrames()} * 2);

  for (const std::int32_t seek : {3, 8, 13}) {
    SCOPED_TRACE(seek);
    reader.SeekToBlock(seek);
    const Decoded sought = ReadToEnd(reader);
    // Block b starts at source frame b x 4608 / 2; every even output frame is
    // a source frame.
    const std::size_t first = std::size_t{static_cast<std::uint32_t>(seek)} * kBlockFrames / 2;
    int largest = 0;
    // Source frame first + k sits at output frame 2k, which is samples 4k and 4k + 1 in stereo;
    // the loop stops before the sought samples run out and three frames before the source ends,
    // where the converter may stop.
    for (std::size_t k = 0; 2 * k * 2 + 1 < sought.samples.size() && first + k + 3 < pcm.size() / 2; ++k) {
      for (std::size_t c = 0; c < 2; ++c) {
        largest = std::max(largest, std::abs(sought.samples[4 * k + c] - pcm[2 * (first + k) + c]));
      }
    }
    EXPECT_LE(largest, 1);
  }
}

// A RIFF file with format tag 85 and no extra format bytes holding data.
std::vector<std::uint8_t> Tag85(const std::vector<std::uint8_t>& data) {
  // A WAV with format tag 85 and no data; its header is then patched by hand.
  std::vector<std::uint8_t> file = test::MakeWav({.formatTag = 85}, {});
  // The two inserted bytes move the data chunk header along by two, so its size field is written
  // at byte 42.
  file.insert(file.begin() + 36, 2, 0);  // the extra-size field
  const auto dataBytes = static_cast<std::uint32_t>(data.size());
  std::memcpy(file.data() + 42, &dataBytes, 4);
  file.insert(file.end(), data.begin(), data.end());
  return file;
}

TEST(Mp3Reader, RefusesMpeg25AndDataWithoutAStream) {
  const auto mpeg25 = LoadFixture("mpeg25_8000_mono.mp3");
  const auto ramp = test::Ramp(2000, 2);
  std::vector<std::uint8_t> pcm(ramp.size() * 2);
  std::memcpy(pcm.data(), ramp.data(), pcm.size());
  // An ID3 header whose sync-safe size is 100, followed by exactly 100 zero bytes and no frames.
  std::vector<std::uint8_t> id3Only = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 100};
  id3Only.resize(110, 0);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
  };
  const Case cases[] = {
      {"MPEG-2.5", mpeg25},
      {"MPEG-2.5 in RIFF", Tag85(mpeg25)},
      {"tag 85 over PCM", Tag85(pcm)},
      {"an ID3 tag and nothing else", id3Only},
      {"one frame: no samples", SilentStream({}, 1)},
      {"free format frames", [] {
         auto f = SilentStream({}, 10);
         // Clears the bitrate index in the upper nibble of each frame's third header byte; index 0
         // marks a free-format frame.
         for (std::size_t at = 0; at < f.size(); at += 417) f[at + 2] &= 0x0F;
         return f;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MediaReader reader(c.file);
    EXPECT_FALSE(reader.IsValid());
    // Filled with 7, so that a write by a refused reader would show.
    std::vector<std::int16_t> block(2 * kBlockFrames, 7);
    EXPECT_EQ(reader.ReadBlock(block), 0u);
    // Seeking and rewinding a refused reader must not make it playable.
    reader.SeekToBlock(2);
    reader.Rewind();
    EXPECT_EQ(reader.ReadBlock(block), 0u);
  }
  // Two frames are the fewest accepted, since a single frame yields no samples.
  ASSERT_TRUE(MediaReader(SilentStream({}, 2)).IsValid());
  ASSERT_TRUE(MediaReader(Tag85(SilentStream({}, 2))).IsValid());
}

TEST(Mp3Reader, EveryPrefixOfAStreamPlaysItsWholeFramesWithinItsBytes) {
  const auto whole = LoadFixture("vbr_44100_stereo.mp3");
  MediaReader full(whole);
  const Decoded reference = ReadToEnd(full);
  // Exact-size copies, so that the sanitizer catches a read past the end.
  for (std::size_t length = 0; length <= whole.size(); length += length < 1200 ? 1 : 37) {
    SCOPED_TRACE(length);
    const std::vector<std::uint8_t> prefix(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
    MediaReader reader(prefix);
    if (!reader.IsValid()) {
      // Only prefixes shorter than 2000 bytes may be refused.
      ASSERT_LT(length, 2000u) << "a prefix holding frames is playable";
      continue;
    }
    const Decoded decoded = ReadToEnd(reader);
    // Delivered frames must equal FrameCount exactly, so the counts cannot promise frames the
    // bytes lack.
    ASSERT_EQ(FramesDelivered(decoded), reader.FrameCount());
    ASSERT_TRUE(decoded.samples == Prefix(reference.samples, decoded.samples.size()));
  }
}

TEST(Mp3Reader, AFileTruncatedWhileMappedEndsTheSongWithoutACrash) {
  test::TempDir dir;
  const auto bytes = Repeat(LoadFixture("cbr_44100_stereo.mp3"), 40);
  const std::string path = dir.Write("song.mp3", bytes);
  MappedFile file(path);
  ASSERT_TRUE(file.IsOpen());
  MediaReader reader(file.Bytes());
  ASSERT_TRUE(reader.IsValid());
  std::vector<std::int16_t> block(2 * kBlockFrames);
  ASSERT_EQ(reader.ReadBlock(block), kBlockFrames);
  // Cut at a page boundary: the frames after it lie in pages that are gone.
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  // Half the file, rounded down to a multiple of the page size.
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(bytes.size() / 2 / page * page)), 0);
  const Decoded rest = ReadToEnd(reader);
  // The mapping records that a read touched a page that no longer exists.
  EXPECT_TRUE(file.Faulted());
  // At most the blocks before the cut, plus a margin of two.
  EXPECT_LT(rest.frames.size(), reader.BlockCount() / 2 + 2);
  reader.Rewind();
  EXPECT_EQ(reader.ReadBlock(block), 0u) << "a damaged song stays ended";
}

TEST(Mp3Decoder, RefusesAFrameOfAnotherRateRatherThanResampleIt) {
  const auto bytes = SilentStream({}, 3);  // 44100 Hz, stereo
  auto at48000 = Mp3Decoder::Create(48000, 2, 1152);
  ASSERT_TRUE(at48000);
  EXPECT_EQ(at48000->ErrorText(), "");
  // A decoder set up for 48000 Hz meets a 44100 Hz frame and returns kError.
  EXPECT_EQ(at48000->DecodeFrame(std::span(bytes).first(417), 417, nullptr), Mp3Decoder::Result::kError);
  // libmpg123's own reason, not a code of ours.
  EXPECT_EQ(at48000->ErrorText(), mpg123_plain_strerror(MPG123_BAD_OUTFORMAT));

  auto decoder = Mp3Decoder::Create(44100, 2, 1152);
  ASSERT_TRUE(decoder);
  // Filled with 5, so that the decoded silence must overwrite every sample.
  std::vector<std::int16_t> samples(1152 * 2, 5);
  // The first frame yields nothing yet, because of the one-frame delay; the second yields the
  // first frame's silence.
  EXPECT_EQ(decoder->DecodeFrame(std::span(bytes).first(417), 417, samples.data()), Mp3Decoder::Result::kNeedMore);
  EXPECT_EQ(decoder->DecodeFrame(std::span(bytes).subspan(417, 417), 417, samples.data()),
            Mp3Decoder::Result::kDecoded);
  EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](std::int16_t s) { return s == 0; }));
  // More bytes than the frame's length is a caller's error, not a frame.
  EXPECT_EQ(decoder->DecodeFrame(std::span(bytes).subspan(834), 417 - 1, samples.data()), Mp3Decoder::Result::kError);
  EXPECT_EQ(decoder->ErrorText(), "the frame does not match the length its header gives");
}

}  // namespace
}  // namespace calyra
