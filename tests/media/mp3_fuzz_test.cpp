// Seeded random mutations of the MPEG fixtures and of built streams, each read
// through the whole MediaReader interface: open, read to the end, rewind and
// read again, seek and read. Every input is an exact-size copy, so that the
// AddressSanitizer build catches any read outside it. The same seed gives the
// same inputs; a time budget bounds a run on a slow machine.

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "media/block.h"
#include "media/media_reader.h"
#include "tests/support/mp3_fixture.h"

namespace calyra {
namespace {

using test::Decoded;
using test::FramesDelivered;
using test::ReadToEnd;

constexpr std::uint32_t kSeed = 0xCA17A9;
constexpr int kInputs = 2500;
constexpr auto kBudget = std::chrono::seconds(45);

std::vector<std::vector<std::uint8_t>> Corpus() {
  std::vector<std::vector<std::uint8_t>> corpus;
  for (const char* file : {"cbr_44100_stereo.mp3", "cbr_44100_mono.mp3", "cbr_32000_mono.mp3",
                           "mpeg2_22050_stereo.mp3", "vbr_44100_stereo.mp3", "id3_tags.mp3", "cut_mid_frame.mp3",
                           "garbage_byte.mp3", "riff_tag85.wav", "mpeg25_8000_mono.mp3"}) {
    corpus.push_back(test::LoadFixture(file));
    EXPECT_FALSE(corpus.back().empty()) << file;
  }
  // Many tiny frames: MPEG-2, 8 kbit/s, 24000 Hz, mono, 24 bytes each.
  corpus.push_back(test::SilentStream({.version = 2, .bitrateIndex = 1, .rateIndex = 1, .mode = 3}, 400));
  return corpus;
}

std::size_t Below(std::mt19937& random, std::size_t bound) {
  return bound == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, bound - 1)(random);
}

std::vector<std::uint8_t> Mutate(std::vector<std::uint8_t> bytes, const std::vector<std::vector<std::uint8_t>>& corpus,
                                 std::mt19937& random) {
  const std::size_t mutations = 1 + Below(random, 4);
  for (std::size_t m = 0; m < mutations; ++m) {
    const std::size_t at = Below(random, bytes.size());
    switch (Below(random, 11)) {
      case 0:  // a flipped bit
        if (!bytes.empty()) bytes[at] ^= static_cast<std::uint8_t>(1u << Below(random, 8));
        break;
      case 1: {  // random bytes
        const std::size_t end = std::min(bytes.size(), at + 1 + Below(random, 16));
        for (std::size_t i = at; i < end; ++i) bytes[i] = static_cast<std::uint8_t>(random());
        break;
      }
      case 2: {  // a spray of sync words, some of them valid headers
        const std::size_t end = std::min(bytes.size(), at + 64 * (1 + Below(random, 8)));
        for (std::size_t i = at; i + 4 <= end; i += 1 + Below(random, 4)) {
          bytes[i] = 0xFF;
          bytes[i + 1] = static_cast<std::uint8_t>(0xE0 | random());
          if (Below(random, 2) == 0) bytes[i + 2] = static_cast<std::uint8_t>(random());
        }
        break;
      }
      case 3:  // a header's bitrate, rate, padding or emphasis fields at a sync byte
        for (std::size_t i = at; i + 4 <= bytes.size(); ++i) {
          if (bytes[i] != 0xFF) continue;
          bytes[i + 2 + Below(random, 2)] = static_cast<std::uint8_t>(random());
          break;
        }
        break;
      case 4: {  // inserted bytes
        std::vector<std::uint8_t> inserted(1 + Below(random, 64));
        for (auto& byte : inserted) byte = static_cast<std::uint8_t>(random());
        bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), inserted.begin(), inserted.end());
        break;
      }
      case 5:  // removed bytes
        bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                    bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), at + 1 + Below(random, 600))));
        break;
      case 6:  // cut short
        bytes.resize(at);
        break;
      case 7: {  // a part repeated elsewhere
        const std::size_t from = Below(random, bytes.size());
        const std::vector<std::uint8_t> part(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                                             bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), from + Below(random, 2000))));
        bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), part.begin(), part.end());
        break;
      }
      case 8: {  // an ID3v2 head of any size, often past the end
        const std::uint8_t head[10] = {'I', 'D', '3', 3, 0, 0, static_cast<std::uint8_t>(Below(random, 2) ? 0 : random()),
                                       static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()),
                                       static_cast<std::uint8_t>(random())};
        bytes.insert(bytes.begin(), head, head + 10);
        break;
      }
      case 9: {  // a tag where a frame should be
        static const char* const kTags[] = {"TAG", "ID3", "3DI", "RIFF"};
        const std::string tag = kTags[Below(random, 4)];
        for (std::size_t i = 0; i < tag.size() && at + i < bytes.size(); ++i) bytes[at + i] = static_cast<std::uint8_t>(tag[i]);
        break;
      }
      default: {  // a piece of another stream spliced in
        const auto& other = corpus[Below(random, corpus.size())];
        const std::size_t from = Below(random, other.size());
        const std::size_t length = std::min(other.size() - from, 1 + Below(random, 3000));
        bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), other.begin() + static_cast<std::ptrdiff_t>(from),
                     other.begin() + static_cast<std::ptrdiff_t>(from + length));
        break;
      }
    }
  }
  return bytes;
}

// What every reader keeps to, whatever it was given.
void CheckRead(const MediaReader& reader, const Decoded& decoded) {
  ASSERT_LE(decoded.frames.size(), reader.BlockCount()) << "more blocks than announced";
  ASSERT_LE(FramesDelivered(decoded), reader.FrameCount());
  ASSERT_TRUE(decoded.paddedWithZeros);
  for (std::size_t b = 0; b + 1 < decoded.frames.size(); ++b) ASSERT_EQ(decoded.frames[b], kBlockFrames) << "block " << b;
}

void Exercise(const std::vector<std::uint8_t>& input, std::mt19937& random, int& valid) {
  const std::vector<std::uint8_t> bytes(input);
  MediaReader reader(bytes);
  std::vector<std::int16_t> block(2 * kBlockFrames);
  if (!reader.IsValid()) {
    ASSERT_EQ(reader.ReadBlock(block), 0u);
    return;
  }
  ++valid;
  ASSERT_GE(reader.Channels(), 1u);
  ASSERT_LE(reader.Channels(), 2u);
  ASSERT_EQ(reader.BlockCount(), (reader.FrameCount() + kBlockFrames - 1) / kBlockFrames);

  const Decoded first = ReadToEnd(reader);
  CheckRead(reader, first);
  reader.Rewind();
  const Decoded again = ReadToEnd(reader);
  ASSERT_TRUE(again.samples == first.samples) << "a rewind plays the song again, the same";

  reader.SeekToBlock(static_cast<std::int32_t>(Below(random, reader.BlockCount() + 3)) - 1);
  CheckRead(reader, ReadToEnd(reader));
}

TEST(Mp3Fuzz, DamagedStreamsAreReadWithinTheirBytesAndTheirCounts) {
  const auto corpus = Corpus();
  std::mt19937 random(kSeed);
  const auto deadline = std::chrono::steady_clock::now() + kBudget;
  int inputs = 0;
  int valid = 0;
  for (; inputs < kInputs && std::chrono::steady_clock::now() < deadline; ++inputs) {
    SCOPED_TRACE(testing::Message() << "input " << inputs << " of seed " << kSeed);
    const auto& original = corpus[Below(random, corpus.size())];
    Exercise(Mutate(original, corpus, random), random, valid);
    if (HasFatalFailure()) return;
  }
  // Mutations that leave nothing playable would test only the scanner.
  EXPECT_GT(valid, inputs / 4) << inputs << " inputs";
  EXPECT_LT(valid, inputs) << inputs << " inputs";
  RecordProperty("inputs", inputs);
}

}  // namespace
}  // namespace calyra
