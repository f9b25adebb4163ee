/*
 * Tests SampleRateConverter, which resamples a source to 44100 Hz with a raised-cosine start and
 * then a cubic. The sources are WAV files made by MakeWav, MPEG fixtures read through MediaReader,
 * and an Mp3Reader wrapped directly. Reference computes the expected output independently, and
 * Convert drains a MediaReader block by block while recording counts, delivered frames and whether
 * the block tails were zero. The checks compare sample for sample against Reference and against
 * hand-worked values, and cover clamping, sources of one to three frames, rewinds and resets.
 */
#include "media/sample_rate_converter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "media/block.h"
#include "media/media_reader.h"
#include "media/mp3_frame_scanner.h"
#include "media/mp3_reader.h"
#include "tests/support/mp3_fixture.h"
#include "tests/support/wav_fixture.h"

namespace calyra {
namespace {

using test::MakeWav;
using test::Noise;

// The conversion written out plainly, in two phases: the raised-cosine start
// while the read position is below frame 2, then the cubic until the position
// passes the last three frames. Sources too short for a neighbour end early.
std::vector<std::int16_t> Reference(const std::vector<std::int16_t>& source, std::uint32_t channels,
                                    std::uint32_t rate) {
  const std::int64_t frames = static_cast<std::int64_t>(source.size() / channels);
  // up is output frames per source frame and step is source frames per output frame; at 22050 Hz
  // these are 2 and 0.5.
  const double up = 44100.0 / rate;
  const double step = rate / 44100.0;
  // The promised count, for example floor(3000 x 2) = 6000, which can exceed what the loops
  // produce.
  const auto total = static_cast<std::int64_t>(std::floor(static_cast<double>(frames) * up));
  // The cubic scales mono by 32768 and stereo by 32767 before scaling back by 32767.
  const double divisor = channels == 1 ? 32768.0 : 32767.0;
  auto at = [&](std::int64_t frame, std::uint32_t c) { return static_cast<double>(source[frame * channels + c]); };

  std::vector<std::int16_t> out;
  std::int64_t produced = 0;
  double position = 0.0;
  // The start phase covers positions below 2, where the cubic would need a frame before frame 0.
  while (produced < total && std::floor(position) <= 1) {
    const auto f = static_cast<std::int64_t>(std::floor(position));
    const double frac = position - static_cast<double>(f);
    // Stops when the needed frame is missing: frame f on an exact position, frame f + 1 on a
    // blend.
    if (f + (frac > 0 ? 1 : 0) >= frames) return out;
    // The raised-cosine weight of the next frame, 0 at frac 0 and 0.5 at frac 0.5.
    const double w = (1 - std::cos(std::numbers::pi * frac)) / 2;
    for (std::uint32_t c = 0; c < channels; ++c) {
      if (frac == 0) {
        out.push_back(source[f * channels + c]);
      } else if (channels == 1) {
        // Mono in the start phase is floored and not clamped.
        out.push_back(static_cast<std::int16_t>(
            std::floor((at(f, c) / 32768 * (1 - w) + at(f + 1, c) / 32768 * w) * 32767)));
      } else {
        const double v = (at(f, c) / 32767 * (1 - w) + at(f + 1, c) / 32767 * w) * 32767;
        out.push_back(static_cast<std::int16_t>(std::trunc(std::clamp(v, -32767.0, 32767.0))));
      }
    }
    ++produced;
    position += step;
  }
  while (produced < total) {
    const auto f = static_cast<std::int64_t>(std::floor(position));
    // The cubic reads frames f - 1 to f + 2, so f may be at most frames - 3; f - 1 is at least 1
    // here, since the position has passed 2.
    if (f > frames - 3) break;
    const double t = position - static_cast<double>(f);
    for (std::uint32_t c = 0; c < channels; ++c) {
      if (t == 0) {
        out.push_back(source[f * channels + c]);
        continue;
      }
      const double y0 = at(f - 1, c) / divisor, y1 = at(f, c) / divisor;
      const double y2 = at(f + 1, c) / divisor, y3 = at(f + 2, c) / divisor;
      // Cubic coefficients through y0 to y3; at t = 0 the curve gives y1 and at t = 1 it gives y2.
      const double a0 = y3 - y2 - y0 + y1, a1 = y0 - y1 - a0, a2 = y2 - y0, a3 = y1;
      const double v = (a0 * t * (t * t) + a1 * (t * t) + a2 * t + a3) * 32767;
      // Clamped to plus or minus 32767, so the cubic's overshoot never comes out as -32768.
      out.push_back(static_cast<std::int16_t>(std::trunc(std::clamp(v, -32767.0, 32767.0))));
    }
    ++produced;
    position += step;
  }
  return out;
}

struct Converted {
  std::uint32_t frameCount = 0;
  std::uint32_t blockCount = 0;
  std::uint32_t delivered = 0;          // frames, over all blocks
  // Interleaved samples of the delivered frames only.
  std::vector<std::int16_t> frames;     // the delivered frames
  bool paddedWithZeros = true;          // everything after them in the blocks
};

Converted Convert(const std::vector<std::int16_t>& source, std::uint32_t channels, std::uint32_t rate) {
  const auto file = MakeWav({.channels = static_cast<std::uint16_t>(channels), .sampleRate = rate}, source);
  MediaReader reader(file);
  Converted result;
  // An invalid reader leaves every count at zero and the frames empty.
  if (!reader.IsValid()) return result;
  EXPECT_TRUE(reader.IsConverting());
  result.frameCount = reader.FrameCount();
  result.blockCount = reader.BlockCount();
  std::vector<std::int16_t> block(std::size_t{channels} * kBlockFrames);
  bool ended = false;
  // Reads one block more than BlockCount, so a reader that delivers past its count would be
  // caught.
  for (std::uint32_t b = 0; b <= result.blockCount; ++b) {
    // 0x5A5A marks any sample the reader leaves unwritten, so the tail check below can see it.
    std::fill(block.begin(), block.end(), std::int16_t{0x5A5A});
    const std::uint32_t frames = reader.ReadBlock(block);
    if (frames == 0) break;
    // Only the last block with data may be short.
    EXPECT_FALSE(ended) << "a short block comes last";
    ended = frames < kBlockFrames;
    result.delivered += frames;
    const auto end = block.begin() + static_cast<std::ptrdiff_t>(std::size_t{frames} * channels);
    result.frames.insert(result.frames.end(), block.begin(), end);
    result.paddedWithZeros &= std::all_of(end, block.end(), [](std::int16_t s) { return s == 0; });
  }
  return result;
}

TEST(SampleRateConverter, MatchesTheInterpolationRulesSampleForSample) {
  struct Case {
    std::uint32_t rate;
    std::uint32_t channels;
  };
  for (const Case& c : {Case{22050, 1}, Case{22050, 2}, Case{48000, 2}, Case{48000, 1}, Case{32000, 2},
                        Case{11025, 1}, Case{96000, 2}, Case{192000, 1}}) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " channels");
    // 3 x 4608 + 77 = 13901 frames, so the output spans several blocks and ends in a partial one;
    // the seed differs per case.
    const auto source = Noise(3 * kBlockFrames + 77, c.channels, c.rate + c.channels);
    const Converted converted = Convert(source, c.channels, c.rate);
    const auto expected = Reference(source, c.channels, c.rate);
    // For example, at 48000 Hz, 13901 x 0.91875 = 12771.5 floors to 12771 frames, which fill 3
    // blocks.
    ASSERT_EQ(converted.frameCount,
              static_cast<std::uint32_t>(std::floor((3 * kBlockFrames + 77) * (44100.0 / c.rate))));
    EXPECT_EQ(converted.blockCount, (converted.frameCount + kBlockFrames - 1) / kBlockFrames);
    EXPECT_EQ(converted.delivered * c.channels, expected.size());
    EXPECT_TRUE(converted.frames == expected) << "first difference at sample "
                                              << std::mismatch(converted.frames.begin(), converted.frames.end(),
                                                               expected.begin(), expected.end())
                                                         .first -
                                                     converted.frames.begin();
    EXPECT_TRUE(converted.paddedWithZeros);
  }
}

TEST(SampleRateConverter, DoublesA22050HzSongKeepingEverySourceFrame) {
  constexpr std::uint32_t kFrames = 3000;
  std::vector<std::int16_t> source = Noise(kFrames, 1, 7);
  // A steady slope around frame 100, for values worked out by hand below.
  for (int i = 0; i < 4; ++i) source[99 + i] = static_cast<std::int16_t>(-8192 + 8192 * i);
  // The mirrored slope around output frame 401.
  for (int i = 0; i < 4; ++i) source[199 + i] = static_cast<std::int16_t>(8192 - 8192 * i);
  // Frames 0 and 1 fall under the start rule, and output frame 1 sits halfway between them.
  source[0] = 1000;
  source[1] = 2000;

  const Converted converted = Convert(source, 1, 22050);
  EXPECT_EQ(converted.frameCount, 2 * kFrames);
  // The output ends once the position passes frame kFrames - 3.
  ASSERT_EQ(converted.delivered, 2 * kFrames - 4);
  // At 22050 Hz, output frame 2k lies exactly on source frame k, so it is a copy.
  for (std::uint32_t k = 0; k <= kFrames - 3; ++k) ASSERT_EQ(converted.frames[2 * k], source[k]) << k;
  // Raised cosine halfway from 1000 to 2000: 1500 x 32767 / 32768, floored.
  EXPECT_EQ(converted.frames[1], 1499);
  // Cubic halfway along a slope of 8192 per frame: 0.125 x 32767 = 4095.875,
  // truncated toward zero on both sides.
  EXPECT_EQ(converted.frames[2 * 100 + 1], 4095);
  EXPECT_EQ(converted.frames[2 * 200 + 1], -4095);
}

TEST(SampleRateConverter, ShortensA48000HzSongByTheRatio) {
  constexpr std::uint32_t kFrames = 48000;
  auto source = Noise(kFrames, 2, 3);
  source[2] = 1000, source[3] = -1000;  // frame 1
  source[4] = 2000, source[5] = -2000;  // frame 2
  const Converted converted = Convert(source, 2, 48000);
  EXPECT_EQ(converted.frameCount, 44100u);
  // ceil(44100 / 4608) = 10 blocks, the last one partial.
  EXPECT_EQ(converted.blockCount, 10u);
  // Frame 1 of the output lies at source position 48000 / 44100 = 1.0884: a
  // raised cosine from frame 1 to frame 2, weight (1 - cos(0.0884 pi)) / 2.
  const double w = (1 - std::cos(std::numbers::pi * (48000.0 / 44100.0 - 1))) / 2;
  // The values stay positive, so truncation by the cast matches the stereo start rule.
  EXPECT_EQ(converted.frames[2], static_cast<std::int16_t>(1000 + 1000 * w));
  EXPECT_EQ(converted.frames[3], static_cast<std::int16_t>(-1000 - 1000 * w));
  EXPECT_GE(converted.delivered, 44100u - 4);
  EXPECT_LE(converted.delivered, 44100u);
}

TEST(SampleRateConverter, FullScaleNeverComesOutAsMinus32768) {
  for (const std::uint32_t channels : {1u, 2u}) {
    for (const std::uint32_t rate : {48000u, 22050u}) {
      SCOPED_TRACE(testing::Message() << rate << " Hz, " << channels << " channels");
      // A full-scale square wave makes the cubic overshoot in both directions.
      std::vector<std::int16_t> source(std::size_t{2000} * channels);
      // Each run of 3 frames alternates between 32767 and -32767.
      for (std::size_t i = 0; i < source.size(); ++i) source[i] = (i / channels / 3) % 2 ? -32767 : 32767;
      const Converted converted = Convert(source, channels, rate);
      ASSERT_GT(converted.delivered, 1000u);
      // The first frames come from the start rule (mono there is floored, unclamped).
      const auto cubic = converted.frames.begin() + 4 * channels;
      EXPECT_EQ(std::count(cubic, converted.frames.end(), std::int16_t{-32768}), 0);
      EXPECT_GT(std::count(cubic, converted.frames.end(), std::int16_t{-32767}), 0) << "the clamp was reached";
      EXPECT_GT(std::count(cubic, converted.frames.end(), std::int16_t{32767}), 0);
    }
  }
}

TEST(SampleRateConverter, SourcesOfOneToThreeFramesEndWithoutReadingPastThem) {
  struct Case {
    std::uint32_t rate;
    std::uint32_t frames;
    std::uint32_t delivered;
  };
  // 22050 Hz: outputs at positions 0, 0.5, 1, 1.5, 2 ...; a blend needs the
  // frame after, the cubic the two after.
  for (const Case& c : {Case{22050, 1, 1}, Case{22050, 2, 3}, Case{22050, 3, 4}, Case{48000, 3, 2}, Case{1000, 1, 1}}) {
    for (const std::uint32_t channels : {1u, 2u}) {
      SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.frames << " frames, " << channels << " channels");
      const auto source = Noise(c.frames, channels, 11);
      const Converted converted = Convert(source, channels, c.rate);
      EXPECT_EQ(converted.frameCount, static_cast<std::uint32_t>(std::floor(c.frames * (44100.0 / c.rate))));
      EXPECT_EQ(converted.delivered, c.delivered);
      EXPECT_TRUE(converted.frames == Reference(source, channels, c.rate));
      // The first output frame always copies the first source frame.
      EXPECT_TRUE(std::equal(source.begin(), source.begin() + channels, converted.frames.begin()));
    }
  }
}

TEST(SampleRateConverter, ConvertsDecodedMpegFramesAsItConvertsPcm) {
  struct Case {
    const char* file;
    std::uint32_t channels;
    std::uint32_t rate;
    std::uint32_t frameSamples;
  };
  // The window holds two frames: 576-sample frames at MPEG-2, 1152 at MPEG-1.
  for (const Case& c : {Case{"mpeg2_22050_stereo.mp3", 2, 22050, 576}, Case{"cbr_32000_mono.mp3", 1, 32000, 1152}}) {
    SCOPED_TRACE(c.file);
    const auto bytes = test::LoadFixture(c.file);
    MediaReader reader(bytes);
    ASSERT_TRUE(reader.IsValid());
    ASSERT_TRUE(reader.IsConverting());
    ASSERT_EQ(reader.Channels(), c.channels);
    // The reader's source: every frame's samples but the last frame's.
    std::vector<std::int16_t> source = test::DecodeContinuously(bytes, c.rate, c.channels);
    ASSERT_GT(source.size(), std::size_t{c.frameSamples} * c.channels * 3);
    // Dropping the last frame's samples matches the reader's one-frame delay.
    source.resize(source.size() - std::size_t{c.frameSamples} * c.channels);
    ASSERT_EQ(reader.SourceFrames(), source.size() / c.channels);
    const auto expected = Reference(source, c.channels, c.rate);
    EXPECT_EQ(reader.FrameCount(),
              static_cast<std::uint32_t>(std::floor(reader.SourceFrames() * (44100.0 / c.rate))));

    // A second pass after Rewind must give the same samples.
    for (int pass = 0; pass < 2; ++pass) {
      SCOPED_TRACE(pass == 0 ? "first read" : "after a rewind");
      const test::Decoded converted = test::ReadToEnd(reader);
      EXPECT_TRUE(converted.samples == expected)
          << "first difference at sample "
          << std::mismatch(converted.samples.begin(), converted.samples.end(), expected.begin(), expected.end())
                     .first -
                 converted.samples.begin();
      EXPECT_TRUE(converted.paddedWithZeros);
      reader.Rewind();
    }
  }
}

TEST(SampleRateConverter, AnMpegSourceWithOneFrameOrNoneLeftEndsThere) {
  const auto bytes = test::LoadFixture("mpeg2_22050_stereo.mp3");
  std::vector<std::int16_t> block(2 * kBlockFrames, 7);

  // The frames are exhausted before the converter starts: nothing comes out.
  Mp3Reader exhausted(bytes);
  ASSERT_TRUE(exhausted.Scan());
  std::vector<std::int16_t> frame(576 * 2);
  // Drains every frame, so the converter starts with no source left.
  while (exhausted.NextFrame(frame.data()) > 0) {
  }
  // 2.0 and 0.5 are the ratios for 22050 Hz, the same up and step that Reference uses.
  SampleRateConverter ended(exhausted, 2.0, 0.5);
  EXPECT_EQ(ended.ReadBlock(block.data()), 0u);
  EXPECT_EQ(block[0], 7) << "nothing is written";
  exhausted.Reset();
  // Reset takes the source's frame count again, after the source itself has been reset.
  ended.Reset(exhausted.SourceFrames());
  EXPECT_EQ(ended.ReadBlock(block.data()), kBlockFrames) << "a reset source plays again";

  // Two frames: one frame of samples, and a window holding only that.
  Mp3FrameScanner scanner(bytes);
  FramePages offsets;
  FramePages sizes;
  ASSERT_GT(scanner.ScanAll(offsets, sizes), 0u);
  // The first two MPEG frames, which the reader turns into one frame of 576 samples per channel.
  const std::vector<std::uint8_t> two(bytes.begin(), bytes.begin() + offsets[0][2]);
  Mp3Reader twoFrames(two);
  ASSERT_TRUE(twoFrames.Scan());
  std::vector<std::int16_t> source = test::DecodeContinuously(two, 22050, 2);
  // Keeps the first frame's samples, which is all the reader will deliver.
  source.resize(576 * 2);
  SampleRateConverter converter(twoFrames, 2.0, 0.5);
  const std::uint32_t frames = converter.ReadBlock(block.data());
  const auto expected = Reference(source, 2, 22050);
  // All the output fits in one block, and the next read returns nothing.
  ASSERT_EQ(std::size_t{frames} * 2, expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), block.begin()));
  EXPECT_EQ(converter.ReadBlock(block.data()), 0u);
}

}  // namespace
}  // namespace calyra
