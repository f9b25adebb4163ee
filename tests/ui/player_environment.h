#pragma once

// The player's window or its logic on a test's own start-up directory, key
// store, ALSA configuration (no devices) and instance directory, playing on
// the MMSys Wav driver's render device in real time with the audio discarded.
// Songs are square waves of one amplitude each, so the level word tells how
// loud the output is. The engine runs in real time on a busy machine: waits
// are generous, and nothing is concluded from how long they took.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/key_store.h"
#include "settings/app_settings.h"
#include "tests/support/wav_fixture.h"
#include "ui/player_window_logic.h"

namespace calyra::ui_test {

inline constexpr int kBlockFrames = 512;  // the stored BufSize of the tests
inline constexpr std::uint32_t kRate = 44100;
// Long enough that nothing ends or crossfades while a test looks.
inline constexpr std::uint32_t kSongSeconds = 30;

// A stereo square wave of period 100 frames between +amplitude and -amplitude.
inline std::vector<std::uint8_t> SquareSong(std::int16_t amplitude, std::uint32_t seconds = kSongSeconds) {
  std::vector<std::int16_t> samples(std::size_t{seconds} * kRate * 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = (i / 2) % 100 < 50 ? amplitude : static_cast<std::int16_t>(-amplitude);
  }
  return test::MakeWav({}, samples);
}

// The level word both channels of a square wave of `amplitude` give at
// `volume`: the larger magnitude of its two values shifted right (the
// negative one rounds away from zero).
inline std::uint32_t LevelWord(int amplitude, int volume) {
  const int shift = 8 - volume;
  const auto peak = static_cast<std::uint32_t>(std::max(amplitude >> shift, -(-amplitude >> shift)));
  return peak << 16 | peak;
}

inline constexpr std::chrono::milliseconds kPatience = std::chrono::seconds(20);

// Waits until `done` holds, without an event loop; false after kPatience.
inline bool Eventually(const std::function<bool()>& done) {
  const auto giveUp = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

inline std::string FirstLine(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// The threads that bear the process's name: the player's (Qt names its own).
inline int PlayerThreadCount() {
  const std::string processName = FirstLine("/proc/self/comm");
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    if (FirstLine(task.path() / "comm") == processName) ++count;
  }
  return count;
}

// PlayerThreadCount before the player starts. A sanitizer starts a thread of
// its own, of the same name, with the first thread a process makes: one is
// made and ended first.
inline int PlayerThreadCountBefore() {
  std::thread([] {}).join();
  return PlayerThreadCount();
}

class PlayerEnvironmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previousDir_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.Path());
    ::setenv("CALYRA_USER_HIVE", dir_.File("user.reg").c_str(), 1);
    ::setenv("CALYRA_SYSTEM_HIVE", dir_.File("system.reg").c_str(), 1);
    dir_.Write("no_devices.conf", std::vector<std::uint8_t>{});
    ::setenv("ALSA_CONFIG_PATH", dir_.File("no_devices.conf").c_str(), 1);
    std::filesystem::create_directory(dir_.File("runtime"));
    ::chmod(dir_.File("runtime").c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", dir_.File("runtime").c_str(), 1);
    WriteOptions("\"Device\"=\"WAV\"\n\"BufSize\"=dword:00000200\n\"SndEffect\"=hex:00\n");
  }
  void TearDown() override {
    std::filesystem::current_path(previousDir_);
    for (const char* name : {"CALYRA_USER_HIVE", "CALYRA_SYSTEM_HIVE", "ALSA_CONFIG_PATH", "XDG_RUNTIME_DIR"}) {
      ::unsetenv(name);
    }
  }

  // The options key as a user would have written it.
  void WriteOptions(const std::string& values) const {
    std::ofstream(dir_.File("user.reg"), std::ios::binary | std::ios::trunc)
        << "Windows Registry Editor Version 5.00\n\n"
           "[HKEY_CURRENT_USER\\Software\\Quillfen\\Calyra\\Options]\n"
        << values;
  }

  // A 32-bit value of the options key as it is stored now.
  static std::optional<std::uint32_t> StoredDword(std::string_view name) {
    const std::optional<RegistryKey> key = RegistryKey::Open(Hive::CurrentUser, kOptionsKeyPath);
    if (!key) return std::nullopt;
    return key->QueryDword(name);
  }

  std::string Song(const std::string& name, std::int16_t amplitude) const {
    return dir_.Write(name, SquareSong(amplitude));
  }

  // Engines on the render device, in real time, the audio discarded.
  static EngineSetup RenderSetup() { return {.clock = nullptr, .device = {.choice = {}, .render = RenderTarget{}}}; }

  test::TempDir dir_;
  std::filesystem::path previousDir_;
};

}  // namespace calyra::ui_test
