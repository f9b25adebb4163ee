#include "drivers/backends/wav_file_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/drivers_fixture.h"

namespace calyra {
namespace {

using test::NumberedBlock;

std::uint64_t Le(const std::vector<std::uint8_t>& bytes, std::size_t at, int width) {
  std::uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = value << 8 | bytes[at + static_cast<std::size_t>(i)];
  return value;
}

// The 16-bit stereo 44100 Hz format chunk and the data chunk's header at `at`.
void ExpectFormatAndData(const std::vector<std::uint8_t>& file, std::size_t at, std::uint64_t dataSize) {
  EXPECT_EQ(std::string(file.begin() + static_cast<std::ptrdiff_t>(at), file.begin() + static_cast<std::ptrdiff_t>(at) + 4),
            "fmt ");
  EXPECT_EQ(Le(file, at + 4, 4), 16u);
  EXPECT_EQ(Le(file, at + 8, 2), 1u);
  EXPECT_EQ(Le(file, at + 10, 2), 2u);
  EXPECT_EQ(Le(file, at + 12, 4), 44100u);
  EXPECT_EQ(Le(file, at + 16, 4), 176400u);
  EXPECT_EQ(Le(file, at + 20, 2), 4u);
  EXPECT_EQ(Le(file, at + 22, 2), 16u);
  EXPECT_EQ(std::memcmp(file.data() + at + 24, "data", 4), 0);
  EXPECT_EQ(Le(file, at + 28, 4), dataSize);
}

// The data a reader finds in a RIFF or RF64 file, checking the header on the
// way: every size it holds is the file's own, or (allowPrefix) that of a
// shorter file whose end was not yet counted.
std::vector<std::uint8_t> WavData(const std::vector<std::uint8_t>& file, bool allowPrefix = false) {
  EXPECT_GE(file.size(), 44u);
  if (file.size() < 44) return {};
  const bool rf64 = std::memcmp(file.data(), "RF64", 4) == 0;
  const std::size_t headerBytes = rf64 ? 80 : 44;
  const std::uint64_t present = file.size() - headerBytes;
  std::uint64_t dataSize = 0;
  if (rf64) {
    EXPECT_EQ(Le(file, 4, 4), 0xFFFFFFFFu);
    EXPECT_EQ(std::memcmp(file.data() + 8, "WAVEds64", 8), 0);
    EXPECT_EQ(Le(file, 16, 4), 28u);
    dataSize = Le(file, 28, 8);
    EXPECT_EQ(Le(file, 20, 8), headerBytes - 8 + dataSize);
    EXPECT_EQ(Le(file, 36, 8), dataSize / 4);
    EXPECT_EQ(Le(file, 44, 4), 0u);
    ExpectFormatAndData(file, 48, 0xFFFFFFFFu);
  } else {
    EXPECT_EQ(std::memcmp(file.data(), "RIFF", 4), 0);
    EXPECT_EQ(std::memcmp(file.data() + 8, "WAVE", 4), 0);
    dataSize = Le(file, 40, 4);
    EXPECT_EQ(Le(file, 4, 4), 36 + dataSize);
    ExpectFormatAndData(file, 12, dataSize);
  }
  if (allowPrefix) {
    EXPECT_LE(dataSize, present);
  } else {
    EXPECT_EQ(dataSize, present);
  }
  return {file.begin() + static_cast<std::ptrdiff_t>(headerBytes), file.end()};
}

class WavFileWriterTest : public test::DriversTest {
 protected:
  std::unique_ptr<WavFileWriter> Create(std::uint64_t rf64AfterBytes = WavFileWriter::kMaxRiffDataBytes) {
    const int fd = open(Path("out.wav").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    EXPECT_GE(fd, 0);
    auto writer = std::make_unique<WavFileWriter>(fd, rf64AfterBytes);
    EXPECT_TRUE(writer->Begin());
    return writer;
  }
};

TEST_F(WavFileWriterTest, TheHeaderFollowsAtCheckpointsAndIsExactWhenFinished) {
  auto writer = Create();
  // Three blocks of a third of the checkpoint and a little more: the third one passes it.
  const std::uint32_t frames = WavFileWriter::kCheckpointBytes / 4 / 3 + 1;
  std::vector<std::uint8_t> expected;
  for (std::uint32_t i = 0; i < 4; ++i) {
    const std::vector<std::uint8_t> block = NumberedBlock(i, frames);
    ASSERT_TRUE(writer->Append(block));
    expected.insert(expected.end(), block.begin(), block.end());
    // Valid after every block, as if the writer were stopped there.
    const std::vector<std::uint8_t> file = ReadFile("out.wav");
    EXPECT_EQ(WavData(file, true), expected) << "after block " << i;
    EXPECT_EQ(Le(file, 40, 4), i < 2 ? 0u : 3u * frames * 4) << "the header is written at checkpoints only";
  }
  ASSERT_TRUE(writer->Finish());
  EXPECT_EQ(WavData(ReadFile("out.wav")), expected);
}

TEST_F(WavFileWriterTest, DataPastTheRiffLimitMakesAnRf64FileWithTheSameAudio) {
  // The limit scaled down from 4 GiB; the data moved up must cross the
  // writer's move buffer several times.
  constexpr std::uint32_t kBlockFrames = 10000;
  constexpr std::uint64_t kBlockBytes = kBlockFrames * 4;
  struct Case {
    std::uint64_t limit;
    int blocks;
    bool rf64;
  };
  for (const Case& c : {Case{5 * kBlockBytes, 5, false}, Case{5 * kBlockBytes - 4, 5, true},
                        Case{5 * kBlockBytes - 4, 7, true}}) {
    SCOPED_TRACE(testing::Message() << c.limit << " " << c.blocks);
    auto writer = Create(c.limit);
    std::vector<std::uint8_t> expected;
    for (int i = 0; i < c.blocks; ++i) {
      const std::vector<std::uint8_t> block = NumberedBlock(static_cast<std::uint32_t>(i), kBlockFrames);
      ASSERT_TRUE(writer->Append(block));
      expected.insert(expected.end(), block.begin(), block.end());
      EXPECT_EQ(WavData(ReadFile("out.wav"), true), expected) << "after block " << i;
    }
    ASSERT_TRUE(writer->Finish());
    const std::vector<std::uint8_t> file = ReadFile("out.wav");
    EXPECT_EQ(std::memcmp(file.data(), c.rf64 ? "RF64" : "RIFF", 4), 0);
    EXPECT_EQ(WavData(file), expected);
  }
}

}  // namespace
}  // namespace calyra
