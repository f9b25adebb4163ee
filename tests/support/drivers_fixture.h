#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace calyra::test {

// A temporary directory that is also the current directory and holds the user
// hive, and the ALSA configuration of the tests (the test card, its recorder
// and the devices that must not be offered).
class DriversTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "calyra-drivers-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    previousDir_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    ::setenv("CALYRA_USER_HIVE", (dir_ / "user.reg").c_str(), 1);
    ::setenv("CALYRA_SYSTEM_HIVE", (dir_ / "system.reg").c_str(), 1);
    ::setenv("ALSA_CONFIG_PATH", CALYRA_TEST_ASOUND_CONF, 1);
    ::setenv("CALYRA_TEST_RECORDING", Path("recording.raw").c_str(), 1);
    ::unsetenv("CALYRA_TEST_PCM_FAIL_AFTER_PERIODS");
  }

  void TearDown() override {
    std::filesystem::current_path(previousDir_);
    ::unsetenv("CALYRA_USER_HIVE");
    ::unsetenv("CALYRA_SYSTEM_HIVE");
    ::unsetenv("CALYRA_TEST_RECORDING");
    ::unsetenv("CALYRA_TEST_PCM_FAIL_AFTER_PERIODS");
    std::error_code error;
    std::filesystem::remove_all(dir_, error);
  }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  void WriteFile(const std::string& name, const std::string& text) const {
    std::ofstream(Path(name), std::ios::binary | std::ios::trunc) << text;
  }

  std::vector<std::uint8_t> ReadFile(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  std::filesystem::path dir_;
  std::filesystem::path previousDir_;
};

// Blocks of 16-bit stereo whose every sample says which block and frame it is
// in, so a recording shows lost, repeated or reordered audio.
inline std::vector<std::uint8_t> NumberedBlock(std::uint32_t block, std::uint32_t frames) {
  std::vector<std::uint8_t> bytes(frames * 4);
  for (std::uint32_t frame = 0; frame < frames; ++frame) {
    const auto left = static_cast<std::int16_t>(block * 97 + frame);
    const auto right = static_cast<std::int16_t>(-static_cast<int>(block * 89 + frame));
    std::memcpy(&bytes[frame * 4], &left, 2);
    std::memcpy(&bytes[frame * 4 + 2], &right, 2);
  }
  return bytes;
}

}  // namespace calyra::test
