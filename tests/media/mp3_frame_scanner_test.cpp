/*
 * Tests Mp3FrameScanner on MPEG audio byte streams built in memory from Mp3Header values. Lay puts
 * frames end to end and notes where each starts and how long it is. Scan runs the scanner on an
 * exact-size copy and reads the paged offset and size tables back into flat vectors. Each test
 * damages, prefixes or cuts such a stream and compares what the scanner recorded with the layout.
 * Zero pages is the scanner's way of saying no stream was found.
 */
#include "media/mp3_frame_scanner.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/mp3_fixture.h"
#include "tests/support/tiled_view.h"

namespace calyra {
namespace {

using test::AppendFrame;
using test::Mp3Header;
using test::PutHeader;
using test::SilentStream;

// Flat copy of what one ScanAll reports; offsets and sizes share an index per recorded frame.
struct Scanned {
  std::uint32_t pages = 0;
  std::uint32_t sampleRate = 0;
  std::uint32_t channels = 0;
  std::uint32_t totalFrames = 0;
  std::vector<std::uint32_t> offsets;
  std::vector<std::uint32_t> sizes;
};

// Scans an exact-size copy, so that the sanitizer sees any read past the end.
Scanned Scan(const std::vector<std::uint8_t>& bytes) {
  const std::vector<std::uint8_t> data(bytes);
  Mp3FrameScanner scanner(data);
  FramePages offsetPages;
  FramePages sizePages;
  Scanned result;
  // ScanAll fills both page tables and returns how many pages it used. The accessors after it are
  // read only once the scan is done.
  result.pages = scanner.ScanAll(offsetPages, sizePages);
  result.sampleRate = scanner.SampleRate();
  result.channels = scanner.Channels();
  result.totalFrames = scanner.TotalFrames();
  // Frame i sits in page i / kFramePageEntries at slot i % kFramePageEntries. The pages check
  // keeps the tables unread when nothing was found. The growth test expects 1024 frames to take
  // one page and 1025 to take two.
  for (std::uint32_t i = 0; i < scanner.FrameCount() && result.pages > 0; ++i) {
    result.offsets.push_back(offsetPages[i / kFramePageEntries][i % kFramePageEntries]);
    result.sizes.push_back(sizePages[i / kFramePageEntries][i % kFramePageEntries]);
  }
  return result;
}

// Frames laid end to end from the given headers; their offsets and lengths.
struct Layout {
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint32_t> offsets;
  std::vector<std::uint32_t> sizes;
};

Layout Lay(const std::vector<Mp3Header>& headers) {
  Layout layout;
  for (const Mp3Header& header : headers) {
    // The offset is the byte count before the frame is appended. For PaddedCbr(3) the sizes are
    // 417, 418, 418 and the offsets are 0, 417, 835.
    layout.offsets.push_back(static_cast<std::uint32_t>(layout.bytes.size()));
    layout.sizes.push_back(header.Length());
    AppendFrame(layout.bytes, header);
  }
  return layout;
}

// 128 kbit/s at 44100 Hz, padded as an encoder pads: 417 and 418 bytes.
std::vector<Mp3Header> PaddedCbr(std::uint32_t frames) {
  std::vector<Mp3Header> headers;
  // Padding is off when i % 3 == 0, so the lengths run 417, 418, 418, 417, 418, 418 and so on.
  for (std::uint32_t i = 0; i < frames; ++i) headers.push_back({.padding = static_cast<std::uint8_t>(i % 3 != 0)});
  return headers;
}

void Overwrite(std::vector<std::uint8_t>& file, std::uint32_t at, const Mp3Header& header) {
  // Writes the four bytes of Word() least significant first. No bounds check is made, so at + 4
  // must not exceed the file size.
  for (int i = 0; i < 4; ++i) file[at + i] = static_cast<std::uint8_t>(header.Word() >> (8 * i));
}

// The frames of a clean stream, with one frame's header replaced.
std::vector<std::uint8_t> WithHeader(const Layout& layout, std::uint32_t frame, const Mp3Header& header) {
  std::vector<std::uint8_t> file = layout.bytes;
  Overwrite(file, layout.offsets[frame], header);
  return file;
}

std::vector<std::uint8_t> WithEveryHeader(const Layout& layout, const Mp3Header& header) {
  std::vector<std::uint8_t> file = layout.bytes;
  for (const std::uint32_t offset : layout.offsets) Overwrite(file, offset, header);
  return file;
}

TEST(Mp3FrameScanner, FrameLengthsFollowTheStandardForEveryValidHeader) {
  // Version 3 is MPEG-1 and 2 is MPEG-2. Bitrate index 0 (free format) and 15 are left out, and so
  // is rate index 3. Each of those is refused elsewhere in these tests.
  for (const std::uint8_t version : {std::uint8_t{3}, std::uint8_t{2}}) {
    for (std::uint8_t bitrate = 1; bitrate < 15; ++bitrate) {
      for (std::uint8_t rate = 0; rate < 3; ++rate) {
        for (std::uint8_t padding = 0; padding < 2; ++padding) {
          const Mp3Header header{.version = version, .bitrateIndex = bitrate, .rateIndex = rate, .padding = padding};
          ASSERT_EQ(Mp3FrameScanner::FrameLength(header.Word()), header.Length())
              << "version " << int{version} << ", bitrate " << int{bitrate} << ", rate " << int{rate};
        }
      }
    }
  }
  // 144 × 128000 / 44100 is 417.96, which truncates to 417. Padding adds one byte.
  EXPECT_EQ(Mp3FrameScanner::FrameLength(Mp3Header{}.Word()), 417u);
  EXPECT_EQ(Mp3FrameScanner::FrameLength(Mp3Header{.padding = 1}.Word()), 418u);
}

TEST(Mp3FrameScanner, RecordsEveryFrameOfACleanStream) {
  struct Case {
    const char* name;
    std::vector<Mp3Header> headers;
    std::uint32_t rate;
    std::uint32_t channels;
    std::uint32_t samplesPerFrame;
  };
  std::vector<Mp3Header> vbr;
  // (i * 7) % 14 alternates 0 and 7, so the bitrate index alternates between 1 and 8 and the frame
  // lengths vary.
  for (std::uint8_t i = 0; i < 30; ++i) vbr.push_back({.bitrateIndex = static_cast<std::uint8_t>(1 + i * 7 % 14)});
  const Case cases[] = {
      {"MPEG-1 128 kbit/s padded", PaddedCbr(12), 44100, 2, 1152},
      {"MPEG-1 mono 48000 Hz", std::vector<Mp3Header>(9, {.bitrateIndex = 5, .rateIndex = 1, .mode = 3}), 48000, 1, 1152},
      {"MPEG-1 32000 Hz", std::vector<Mp3Header>(5, {.bitrateIndex = 14, .rateIndex = 2}), 32000, 2, 1152},
      {"MPEG-2 22050 Hz", std::vector<Mp3Header>(7, {.version = 2, .bitrateIndex = 8}), 22050, 2, 576},
      {"MPEG-2 16000 Hz mono", std::vector<Mp3Header>(3, {.version = 2, .bitrateIndex = 1, .rateIndex = 2, .mode = 3}),
       16000, 1, 576},
      {"MPEG-1 variable bitrate", vbr, 44100, 2, 1152},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Layout layout = Lay(c.headers);
    const Scanned scanned = Scan(layout.bytes);
    EXPECT_EQ(scanned.pages, 1u);
    EXPECT_EQ(scanned.sampleRate, c.rate);
    EXPECT_EQ(scanned.channels, c.channels);
    // Every frame of a clean stream is recorded, the last one included, with exactly the layout's
    // offsets and lengths.
    EXPECT_EQ(scanned.offsets, layout.offsets);
    EXPECT_EQ(scanned.sizes, layout.sizes);
    // The last frame's samples are not counted. Twelve padded MPEG-1 frames give 11 × 1152 =
    // 12672.
    EXPECT_EQ(scanned.totalFrames, (c.headers.size() - 1) * c.samplesPerFrame);
  }
}

std::vector<std::uint8_t> Id3Tag(const std::uint8_t (&size)[4], const std::vector<std::uint8_t>& body) {
  // A ten-byte ID3v2 head: the marker, version 3, revision 0, no flags, then four size bytes that
  // count only the body.
  std::vector<std::uint8_t> tag = {'I', 'D', '3', 3, 0, 0, size[0], size[1], size[2], size[3]};
  tag.resize(tag.size() + body.size());
  // Copies the body into the tail that resize added after the head.
  std::copy(body.begin(), body.end(), tag.end() - static_cast<std::ptrdiff_t>(body.size()));
  return tag;
}

TEST(Mp3FrameScanner, SkipsALeadingId3v2TagByItsSize) {
  // The tag body holds two headers of 104-byte frames 104 bytes apart: a
  // scan that looked inside would take them for the first frames.
  std::vector<std::uint8_t> body(257, 0);
  const Mp3Header decoy{.bitrateIndex = 1};
  // 144 × 32000 / 44100 is 104.49, so 104. With decoys at 20 and 124, each one's length points at
  // the other, which would confirm a false first frame.
  ASSERT_EQ(decoy.Length(), 104u);
  Overwrite(body, 20, decoy);
  Overwrite(body, 124, decoy);
  const Layout stream = Lay(PaddedCbr(6));
  // The size bytes 0, 0, 2, 1 as 7-bit groups give 2 × 128 + 1 = 257, the body length. With the
  // 10-byte head, audio starts at 267.
  std::vector<std::uint8_t> file = Id3Tag({0, 0, 2, 1}, body);
  file.insert(file.end(), stream.bytes.begin(), stream.bytes.end());

  const Scanned scanned = Scan(file);
  ASSERT_EQ(scanned.offsets.size(), 6u);
  EXPECT_EQ(scanned.offsets[0], 267u);
  EXPECT_EQ(scanned.sizes, stream.sizes);

  // Sizes are 7-bit groups: the high bit of each size byte is ignored.
  std::vector<std::uint8_t> highBits = Id3Tag({0x80, 0x80, 0x82, 0x81}, body);
  highBits.insert(highBits.end(), stream.bytes.begin(), stream.bytes.end());
  // With the high bits masked off, 0x80, 0x80, 0x82, 0x81 decode to the same 257.
  EXPECT_EQ(Scan(highBits).offsets.front(), 267u);
}

TEST(Mp3FrameScanner, TagsAfterTheAudioEndTheScan) {
  const Layout stream = Lay(PaddedCbr(5));
  for (const char* tag : {"TAG", "3DI", "ID3"}) {
    SCOPED_TRACE(tag);
    std::vector<std::uint8_t> file = stream.bytes;
    file.insert(file.end(), tag, tag + 3);
    // A tag full of valid headers: none of them may be taken for a frame.
    for (int i = 0; i < 20; ++i) AppendFrame(file, Mp3Header{});
    const Scanned scanned = Scan(file);
    // The 20 valid frames after the tag are not recorded. The last real frame keeps its full
    // header length instead of growing over the tag.
    EXPECT_EQ(scanned.offsets, stream.offsets);
    EXPECT_EQ(scanned.sizes, stream.sizes);
  }
}

TEST(Mp3FrameScanner, FramesOffByABytesOrTwoAreFollowedAndTheirLengthsCorrected) {
  struct Case {
    const char* name;
    int shift;  // bytes inserted (positive) or removed (negative) at the end of frame 3
  };
  for (const Case& c : {Case{"one byte of garbage", 1}, Case{"two bytes of garbage", 2}, Case{"one byte lost", -1},
                        Case{"two bytes lost", -2}}) {
    SCOPED_TRACE(c.name);
    const Layout clean = Lay(PaddedCbr(8));
    std::vector<std::uint8_t> file = clean.bytes;
    // Frame 4's offset is the end of frame 3. Bytes are inserted there, or erase removes the last
    // bytes of frame 3 before it.
    const auto at = file.begin() + clean.offsets[4];
    if (c.shift > 0) {
      file.insert(at, static_cast<std::size_t>(c.shift), std::uint8_t{0x5A});
    } else {
      file.erase(at + c.shift, at);
    }
    const Scanned scanned = Scan(file);
    ASSERT_EQ(scanned.offsets.size(), 8u);
    std::vector<std::uint32_t> sizes = clean.sizes;
    // Frame 3 has no padding, so 417 becomes 419 with two extra bytes and 415 with two lost.
    sizes[3] = static_cast<std::uint32_t>(static_cast<int>(sizes[3]) + c.shift);
    EXPECT_EQ(scanned.sizes, sizes);
    // Every later offset moves by the same shift. The first and last shifted frames are checked.
    EXPECT_EQ(scanned.offsets[4], clean.offsets[4] + c.shift);
    EXPECT_EQ(scanned.offsets[7], clean.offsets[7] + c.shift);
  }
}

TEST(Mp3FrameScanner, DamageFurtherAwayIsSkippedUpToTheNextValidHeader) {
  const Layout clean = Lay(PaddedCbr(8));
  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
    std::vector<std::uint32_t> offsets;
  };
  // Fifty bytes of garbage after frame 3: its length stays as its header says.
  std::vector<std::uint8_t> gap = clean.bytes;
  gap.insert(gap.begin() + clean.offsets[4], 50, std::uint8_t{0x11});
  std::vector<std::uint32_t> gapOffsets = clean.offsets;
  // Frames 4 to 7 move by 50. Frame 3 stays at 417 rather than 467, because a gap this wide is
  // skipped instead of being folded into the frame.
  for (std::size_t i = 4; i < 8; ++i) gapOffsets[i] += 50;
  // Frame 4's header with a reserved field, or valid alone but foreign to
  // the stream: that frame is left out.
  auto withHeader = [&](std::uint32_t frame, const Mp3Header& header) { return WithHeader(clean, frame, header); };
  // Offsets expected when frame 4's header is rejected. Frame 4 is dropped and the scan goes on
  // from frame 5.
  std::vector<std::uint32_t> withoutFrame4 = clean.offsets;
  withoutFrame4.erase(withoutFrame4.begin() + 4);
  const Case cases[] = {
      {"a gap of 50 bytes", gap, gapOffsets},
      {"bitrate index 15", withHeader(4, {.bitrateIndex = 15}), withoutFrame4},
      {"free format", withHeader(4, {.bitrateIndex = 0}), withoutFrame4},
      {"sample-rate index 3", withHeader(4, {.rateIndex = 3}), withoutFrame4},
      {"emphasis 2", withHeader(4, {.emphasis = 2}), withoutFrame4},
      {"48000 Hz in a 44100 Hz stream", withHeader(4, {.rateIndex = 1}), withoutFrame4},
      {"mono in a stereo stream", withHeader(4, {.mode = 3}), withoutFrame4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Scanned scanned = Scan(c.file);
    EXPECT_EQ(scanned.offsets, c.offsets);
    // The frame before the damage keeps the length its header gives.
    ASSERT_GE(scanned.sizes.size(), 4u);
    // Frame 3's size is not stretched to cover the rejected frame's bytes.
    EXPECT_EQ(scanned.sizes[3], clean.sizes[3]);
  }
}

TEST(Mp3FrameScanner, TheFirstFrameMustBeConfirmedByTheNextHeader) {
  const Layout stream = Lay(PaddedCbr(4));
  // A lone valid header 100 bytes before the stream is not the first frame.
  std::vector<std::uint8_t> file(100, 0);
  // The lone header claims 417 bytes. That points inside the stream's first frame (bytes 200 to
  // 616), where no header sits, so it is not confirmed.
  PutHeader(file, Mp3Header{}.Word());
  file.resize(200, 0);
  file.insert(file.end(), stream.bytes.begin(), stream.bytes.end());
  const Scanned scanned = Scan(file);
  ASSERT_EQ(scanned.offsets.size(), 4u);
  EXPECT_EQ(scanned.offsets[0], 200u);

  // One frame with too little after it to confirm it: nothing is found.
  std::vector<std::uint8_t> single = SilentStream({}, 1);
  single.resize(single.size() + 20, 0);
  // With no second header, the only frame cannot be confirmed, so the scan finds nothing.
  EXPECT_EQ(Scan(single).pages, 0u);
}

TEST(Mp3FrameScanner, RefusesMpeg25ButNotAStrayMpeg25Word) {
  const Mp3Header mpeg25{.version = 0, .bitrateIndex = 2};
  // Version 0 is MPEG-2.5. A whole stream of it, at 22050 or 8000 Hz, is refused.
  EXPECT_EQ(Scan(SilentStream(mpeg25, 10)).pages, 0u);
  EXPECT_EQ(Scan(SilentStream({.version = 0, .bitrateIndex = 5, .rateIndex = 2, .mode = 3}, 3)).pages, 0u);

  // A word that looks like MPEG-2.5 but is not followed by another one does
  // not keep the MPEG-1 stream after it from being found.
  std::vector<std::uint8_t> file;
  PutHeader(file, mpeg25.Word());
  file.resize(64, 0);
  const Layout stream = Lay(PaddedCbr(5));
  file.insert(file.end(), stream.bytes.begin(), stream.bytes.end());
  const Scanned scanned = Scan(file);
  ASSERT_EQ(scanned.offsets.size(), 5u);
  // The stray word at 0 is passed over and the stream is found at 64 with its MPEG-1 rate.
  EXPECT_EQ(scanned.offsets[0], 64u);
  EXPECT_EQ(scanned.sampleRate, 44100u);
}

TEST(Mp3FrameScanner, ALastFrameCutShortIsRecordedWithTheBytesThatRemain) {
  const Layout stream = Lay(PaddedCbr(6));
  struct Case {
    std::uint32_t kept;  // bytes of the last frame
    std::size_t frames;
  };
  for (const Case& c : {Case{100, 6}, Case{8, 6}, Case{7, 5}, Case{0, 5}}) {
    SCOPED_TRACE(c.kept);
    // The file ends kept bytes into frame 5, which would be 418 bytes long whole.
    std::vector<std::uint8_t> file(stream.bytes.begin(), stream.bytes.begin() + stream.offsets[5] + c.kept);
    const Scanned scanned = Scan(file);
    // Eight bytes or more of the cut frame are kept, recorded with the bytes that remain. Seven or
    // fewer drop it.
    ASSERT_EQ(scanned.sizes.size(), c.frames);
    if (c.frames == 6) {
      EXPECT_EQ(scanned.sizes[5], c.kept);
    }
    // The frame before the cut keeps its header length, 418.
    EXPECT_EQ(scanned.sizes[4], stream.sizes[4]);
  }
}

TEST(Mp3FrameScanner, TablesGrowAsTheScanNeeds) {
  // 24-byte frames: MPEG-2, 8 kbit/s, 24000 Hz, mono.
  const Mp3Header tiny{.version = 2, .bitrateIndex = 1, .rateIndex = 1, .mode = 3};
  // MPEG-2 gives 72 × 8000 / 24000 = 24 bytes.
  ASSERT_EQ(tiny.Length(), 24u);
  struct Case {
    std::uint32_t frames;
    std::uint32_t pages;
  };
  // 131072 frames once filled a fixed table; the song went on past them.
  for (const Case& c : {Case{1024, 1}, Case{1025, 2}, Case{131072, 128}, Case{131072 + 10, 129}}) {
    SCOPED_TRACE(c.frames);
    const Scanned scanned = Scan(SilentStream(tiny, c.frames));
    // Pages are the frame count divided by the page size, rounded up: 1025 frames need 2 pages,
    // and 131082 frames need 129.
    EXPECT_EQ(scanned.pages, c.pages);
    ASSERT_EQ(scanned.offsets.size(), c.frames);
    EXPECT_EQ(scanned.offsets.back(), (c.frames - 1) * 24);
    EXPECT_EQ(scanned.totalFrames, (c.frames - 1) * 576);
  }

  // A correction of the last frame of a page reaches back into that page.
  std::vector<std::uint8_t> file = SilentStream(tiny, 1030);
  // Inserts one byte after frame 1023, the last slot of page 0. The correction must reach back
  // into the page before the one now being filled.
  file.insert(file.begin() + 1024 * 24, std::uint8_t{0x5A});
  const Scanned scanned = Scan(file);
  ASSERT_EQ(scanned.sizes.size(), 1030u);
  EXPECT_EQ(scanned.sizes[1023], 25u);
  // Frame 1024 starts at 24576 + 1 = 24577.
  EXPECT_EQ(scanned.offsets[1024], 1024u * 24 + 1);
}

// 96-byte frames (MPEG-1, 32 kbit/s, 48000 Hz, mono): 128 of them fill three
// pages exactly, so one tile mapped over and over makes a stream of any length.
std::vector<std::uint8_t> LongStreamTile() {
  // 144 × 32000 / 48000 = 96 bytes. 128 × 96 = 12288, which is three 4096-byte pages.
  const Mp3Header small{.bitrateIndex = 1, .rateIndex = 1, .mode = 3};
  return SilentStream(small, 128);
}

TEST(Mp3FrameScanner, SongsUpToThe32BitSampleCountAreWholeAndLongerOnesRefused) {
  const std::vector<std::uint8_t> tile = LongStreamTile();
  ASSERT_EQ(tile.size(), 3u * 4096);
  // The last frame's samples are never delivered, so one frame more fits.
  constexpr std::uint32_t kMostFrames = 0xFFFFFFFFu / 1152 + 1;
  struct Case {
    std::uint32_t frames;
    bool whole;
  };
  for (const Case& c : {Case{kMostFrames, true}, Case{kMostFrames + 1, false}}) {
    SCOPED_TRACE(c.frames);
    // The view repeats the tile to frames × 96 bytes, about 358 MB, without copying the data.
    const test::TiledView view(tile, std::size_t{c.frames} * 96);
    ASSERT_FALSE(view.Bytes().empty());
    Mp3FrameScanner scanner(view.Bytes());
    FramePages offsets;
    FramePages sizes;
    const std::uint32_t pages = scanner.ScanAll(offsets, sizes);
    // TooLong reports the overflow. In that case ScanAll returns 0 pages, not a truncated table.
    EXPECT_EQ(scanner.TooLong(), !c.whole);
    if (c.whole) {
      EXPECT_EQ(pages, (c.frames + kFramePageEntries - 1) / kFramePageEntries);
      EXPECT_EQ(scanner.FrameCount(), c.frames);
      EXPECT_EQ(scanner.TotalFrames(), (c.frames - 1) * 1152u);
      const std::uint32_t last = c.frames - 1;
      // The last offset, 3728270 × 96 = 357913920, fits in 32 bits.
      EXPECT_EQ(offsets[last / kFramePageEntries][last % kFramePageEntries], last * 96u);
    } else {
      EXPECT_EQ(pages, 0u);
    }
  }
}

TEST(Mp3FrameScanner, DataWithoutAStreamYieldsNoPages) {
  std::vector<std::uint8_t> repeatedHeader;
  while (repeatedHeader.size() < 200000) PutHeader(repeatedHeader, Mp3Header{}.Word());
  std::vector<std::uint8_t> syncBytes(200000, 0xFF);
  std::vector<std::uint8_t> syncPairs;
  while (syncPairs.size() < 200000) syncPairs.insert(syncPairs.end(), {0xFF, 0xFB});
  const std::uint8_t beyond[4] = {0x7F, 0x7F, 0x7F, 0x7F};
  // 0x7F in each size byte gives 2^28 − 1 as the tag size. The scan jumps past the file's end and
  // never reaches the stream stored after the head.
  std::vector<std::uint8_t> tagPastTheEnd = Id3Tag(beyond, {});
  const Layout stream = Lay(PaddedCbr(20));
  tagPastTheEnd.insert(tagPastTheEnd.end(), stream.bytes.begin(), stream.bytes.end());
  struct Case {
    const char* name;
    std::vector<std::uint8_t> data;
  };
  const Case cases[] = {
      {"empty", {}},
      {"shorter than a header", {0xFF, 0xFB}},
      {"ID3 without its size", {'I', 'D', '3', 3, 0, 0, 0}},
      {"an ID3 tag longer than the file", tagPastTheEnd},
      {"a header every four bytes", repeatedHeader},
      {"nothing but 0xFF", syncBytes},
      {"nothing but sync pairs", syncPairs},
      {"free format", WithEveryHeader(stream, {.bitrateIndex = 0})},
      {"reserved bitrate", WithEveryHeader(stream, {.bitrateIndex = 15})},
      {"reserved rate", WithEveryHeader(stream, {.rateIndex = 3})},
      {"emphasis 2", WithEveryHeader(stream, {.emphasis = 2})},
      {"Layer II", WithEveryHeader(stream, {.layer = 2})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Scan(c.data).pages, 0u);
  }
}

}  // namespace
}  // namespace calyra
