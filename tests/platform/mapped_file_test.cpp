/*
 * Checks MappedFile, which maps a whole file into memory, read-only by default and writable when
 * asked, together with MappedRegionGuard, whose registry of mapped regions lets a read past the
 * end of a file cut short while mapped yield zeros and raise a per-region fault flag instead of
 * ending the process. Each test works in a fresh temporary directory made by the fixture and
 * counts open descriptors to show that refused opens and Close leave nothing open. The last two
 * tests run in death-test children to show that a SIGBUS from a mapping outside the registry still
 * reaches the handler installed earlier, or ends the process.
 */
#include "platform/mapped_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/mapped_region_guard.h"

namespace calyra {
namespace {

namespace fs = std::filesystem;

class MappedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so the pattern string itself becomes the
    // directory's path; it is kept only after the call succeeds.
    std::string pattern = (fs::temp_directory_path() / "calyra-mapped-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    fs::remove_all(dir_, ignored);
  }

  // The stream is destroyed, and its bytes flushed, before the caller gets the path back, so the
  // file is complete when a test maps it.
  std::string Write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const std::string path = (dir_ / name).string();
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  static std::size_t OpenDescriptors() {
    // The iterator's own descriptor is counted in every call alike, so only the difference between
    // two calls means anything.
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
  }

  static std::vector<std::uint8_t> Pattern(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    // Byte i is (i * 31 + 7) modulo 256, so bytes 0, 1 and 2 are 7, 38 and 69; neighbouring bytes
    // differ, so a shifted or misplaced copy shows up in memcmp.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + 7);
    return bytes;
  }

  static std::size_t PageSize() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }

  fs::path dir_;
};

TEST_F(MappedFileTest, MapsTheWholeFile) {
  const auto bytes = Pattern(10000);
  const std::string path = Write("song.wav", bytes);
  MappedFile file(path);
  ASSERT_TRUE(file.IsOpen());
  EXPECT_EQ(file.Size(), bytes.size());
  EXPECT_EQ(file.Name(), path);
  EXPECT_EQ(std::memcmp(file.View(), bytes.data(), bytes.size()), 0);
  // A read-only mapping hands out no writable pointer.
  EXPECT_EQ(file.WritableView(), nullptr);
  EXPECT_FALSE(file.Faulted());

  // Another program can still read the file while it is mapped.
  std::ifstream other(path, std::ios::binary);
  std::vector<char> readBack(bytes.size());
  EXPECT_TRUE(other.read(readBack.data(), static_cast<std::streamsize>(readBack.size())));
}

TEST_F(MappedFileTest, FilesThatCannotBeMappedGiveANotOpenObjectAndLeaveNothingOpen) {
  const std::string empty = Write("empty.wav", {});
  const std::string fifo = (dir_ / "pipe").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Taken after the FIFO exists, so any descriptor left open by a refused construction raises the
  // final count.
  const std::size_t before = OpenDescriptors();
  // A FIFO must be refused without waiting for a writer.
  for (const std::string& path : {(dir_ / "missing.wav").string(), empty, dir_.string(), fifo}) {
    SCOPED_TRACE(path);
    MappedFile file(path);
    // Covers a missing path, a zero-length file, a directory and a FIFO; each is refused with size
    // zero, a null view and an empty name.
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.Size(), 0u);
    EXPECT_EQ(file.View(), nullptr);
    EXPECT_TRUE(file.Name().empty());
    // Close on an object that never opened must release nothing and not fail.
    file.Close();
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(MappedFileTest, CloseReleasesEverythingAndMayBeRepeated) {
  const std::string path = Write("song.wav", Pattern(5000));
  const std::size_t before = OpenDescriptors();
  {
    MappedFile file(path);
    ASSERT_TRUE(file.IsOpen());
    // An open MappedFile holds exactly one descriptor.
    EXPECT_EQ(OpenDescriptors(), before + 1);
    file.Close();
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.View(), nullptr);
    EXPECT_EQ(OpenDescriptors(), before);
    file.Close();
  }  // and the destructor closes once more
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(MappedFileTest, ReadWriteMappingWritesReachTheFile) {
  const std::string path = Write("data.bin", Pattern(100));
  {
    MappedFile file(path, /*readOnly=*/false);
    ASSERT_TRUE(file.IsOpen());
    ASSERT_NE(file.WritableView(), nullptr);
    // The write goes through the shared mapping; leaving the scope destroys file, and the byte is
    // then read back through an ordinary stream.
    file.WritableView()[10] = 0xAB;
  }
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes(100);
  in.read(bytes.data(), 100);
  EXPECT_EQ(static_cast<std::uint8_t>(bytes[10]), 0xAB);
  // The neighbouring byte still holds the pattern, so only the one written byte changed.
  EXPECT_EQ(static_cast<std::uint8_t>(bytes[11]), Pattern(100)[11]);
}

TEST_F(MappedFileTest, FilesOf4GiBOrMoreAreRefused) {
  // Sparse files: nothing is written but the size.
  const std::string big = (dir_ / "big.wav").string();
  const std::string largest = (dir_ / "largest.wav").string();
  // 0x100000000 is 2^32 bytes, the smallest size refused; 0xFFFFFFFF is one byte less and the
  // largest accepted.
  for (const auto& [path, size] : {std::pair{big, 0x100000000ull}, std::pair{largest, 0xFFFFFFFFull}}) {
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // The descriptor is closed before skipping so no file stays open.
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
      ::close(fd);
      GTEST_SKIP() << "the temporary file system has no room for a sparse 4 GiB file";
    }
    ::close(fd);
  }
  EXPECT_FALSE(MappedFile(big).IsOpen());
  MappedFile file(largest);
  ASSERT_TRUE(file.IsOpen());
  EXPECT_EQ(file.Size(), 0xFFFFFFFFu);
}

TEST_F(MappedFileTest, TruncatedWhileMappedReadsZerosAndRaisesTheFaultFlag) {
  const std::size_t page = PageSize();
  // Four pages: with 4096-byte pages the file is 16384 bytes, and the truncate below cuts it to
  // 6144.
  const auto bytes = Pattern(page * 4);
  const std::string path = Write("song.wav", bytes);
  MappedFile file(path);
  ASSERT_TRUE(file.IsOpen());
  // FaultFlag finds the region holding the given address, so any address inside the mapping, here
  // 100 bytes in, selects it.
  const std::atomic<bool>& flag = MappedRegionGuard::FaultFlag(file.View() + 100);
  EXPECT_FALSE(flag.load());

  // Another writer cuts the file to a page and a half.
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(page + page / 2)), 0);
  std::vector<std::uint8_t> copy(file.Size());
  // Pages wholly past the new end have no file data behind them; with the guard this copy
  // completes instead of ending the process.
  std::memcpy(copy.data(), file.View(), copy.size());

  EXPECT_TRUE(file.Faulted());
  EXPECT_TRUE(flag.load());
  // Bytes up to the new end still match, and from page 2 on every byte must be zero, e.g. 8192 to
  // 16383 with 4096-byte pages; the half page between is not checked.
  EXPECT_EQ(std::memcmp(copy.data(), bytes.data(), page + page / 2), 0);
  for (std::size_t i = page * 2; i < copy.size(); ++i) ASSERT_EQ(copy[i], 0) << "at " << i;
  file.Close();

  // A new mapping of the same region starts unfaulted.
  MappedFile again(path);
  ASSERT_TRUE(again.IsOpen());
  EXPECT_FALSE(again.Faulted());
}

TEST_F(MappedFileTest, FaultFlagOfAnUnmappedAddressIsNeverRaised) {
  const int local = 0;
  // A stack address lies in no registered region, yet FaultFlag still returns a flag, and it stays
  // false.
  EXPECT_FALSE(MappedRegionGuard::FaultFlag(&local).load());
}

TEST_F(MappedFileTest, AFullRegistryRefusesTheMappingInsteadOfLeavingItUnguarded) {
  const std::string path = Write("song.wav", Pattern(100));
  // A static buffer outlives every guard; the guards register addresses inside it, cycling through
  // its 64 offsets.
  static const char region[64] = {};
  std::vector<MappedRegionGuard> guards;
  // Up to kCapacity + 1 attempts, so a registry that never refused would hold one guard too many
  // and fail the next check.
  for (std::size_t i = 0; i <= MappedRegionGuard::kCapacity; ++i) {
    MappedRegionGuard guard(region + i % sizeof(region), 1, false);
    if (!guard.IsActive()) break;
    // The checks below rely on the moved guard keeping its registration inside the vector.
    guards.push_back(std::move(guard));
  }
  EXPECT_LE(guards.size(), MappedRegionGuard::kCapacity);
  // With no free slot the file is refused rather than mapped without a guard.
  EXPECT_FALSE(MappedFile(path).IsOpen());
  // Destroying one guard frees its slot, so the next mapping succeeds.
  guards.pop_back();
  EXPECT_TRUE(MappedFile(path).IsOpen());
}

// Maps a file outside the registry, truncates it and touches the lost page.
// Returns (exit code 0) only if the SIGBUS was swallowed.
void TouchTruncatedUnguardedMapping(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  // Two pages are mapped; after truncating the file to zero, reading the second page has no file
  // data behind it and raises SIGBUS.
  void* view = mmap(nullptr, page * 2, PROT_READ, MAP_SHARED, fd, 0);
  // Exit code 0 is expected by neither death test, so a failed setup fails both.
  if (view == MAP_FAILED || ::truncate(path.c_str(), 0) != 0) _exit(0);
  // volatile keeps the compiler from dropping the read.
  const volatile std::uint8_t value = static_cast<const volatile std::uint8_t*>(view)[page];
  static_cast<void>(value);
  _exit(0);
}

// Exit code 42 tells the test that this handler ran rather than the default action.
void ExitFromForeignSigbus(int) { _exit(42); }

TEST_F(MappedFileTest, ASigbusOutsideOurMappingsGoesToTheHandlerInstalledBefore) {
  // The threadsafe style runs the child by re-executing the test binary instead of only forking.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string ours = Write("ours.wav", Pattern(100));
  const std::string foreign = Write("foreign.wav", Pattern(PageSize() * 2));
  EXPECT_EXIT(
      {
        struct sigaction action {};
        action.sa_handler = ExitFromForeignSigbus;
        sigemptyset(&action.sa_mask);
        sigaction(SIGBUS, &action, nullptr);
        MappedFile file(ours);  // installs the guard's handler over ours
        if (!file.IsOpen()) _exit(0);
        TouchTruncatedUnguardedMapping(foreign);
      },
      ::testing::ExitedWithCode(42), "");
}

TEST_F(MappedFileTest, ASigbusOutsideOurMappingsStillEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string ours = Write("ours.wav", Pattern(100));
  const std::string foreign = Write("foreign.wav", Pattern(PageSize() * 2));
  // EXPECT_DEATH accepts only a signal or a nonzero exit, so a swallowed SIGBUS, which ends in
  // _exit(0), fails it.
  EXPECT_DEATH(
      {
        MappedFile file(ours);
        if (!file.IsOpen()) _exit(0);
        TouchTruncatedUnguardedMapping(foreign);
      },
      "");
}

}  // namespace
}  // namespace calyra
