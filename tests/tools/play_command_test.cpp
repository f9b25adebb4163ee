// calyra-tool play: the player live, in real time, on the test sound card of
// tests/drivers (recorded by ALSA's file plug-in) and on the render device.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/tools/player_fixture.h"

extern char** environ;

namespace calyra {
namespace {

using tools_test::FirstSound;
using tools_test::Frames;
using tools_test::kLeft;
using tools_test::kRight;
using tools_test::PlaysSong;
using tools_test::Result;

class PlayTest : public tools_test::PlayerCommandTest {
 protected:
  void UseTestCard() {
    ::setenv("ALSA_CONFIG_PATH", CALYRA_TEST_ASOUND_CONF, 1);
    ::setenv("CALYRA_TEST_RECORDING", Path("recording.raw").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("CALYRA_TEST_RECORDING");
    PlayerCommandTest::TearDown();
  }

  // The index `calyra-tool devices` gives the device with this name.
  std::string DeviceIndex(const std::string& name) {
    std::istringstream lines(Run({"devices"}).out);
    for (std::string driver, index, device; lines >> driver >> index && std::getline(lines >> std::ws, device);) {
      if (device == name) return index;
    }
    ADD_FAILURE() << "no device " << name;
    return "-1";
  }

  // The recorded 16-bit stereo frames, one channel.
  std::vector<std::int16_t> Recorded(std::uint32_t channel) {
    std::ifstream in(Path("recording.raw"), std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<std::int16_t> samples(bytes.size() / 4);
    for (std::size_t f = 0; f < samples.size(); ++f) std::memcpy(&samples[f], &bytes[f * 4 + channel * 2], 2);
    return samples;
  }
};

// Real time on a shared machine: a service may come late and the feeder catch
// up or start the ring afresh, so only what was primed before a song started
// is certain to come out unchanged.
TEST_F(PlayTest, PlaysTheListOnTheChosenDeviceAndEndsWithIt) {
  UseTestCard();
  const std::string first = Song("first.wav", Frames(1.5), kLeft);
  const std::string second = Song("second.wav", Frames(1.5), kRight);
  const Result result = Run({"play", "--no-effect", "--bufsize", "2304", "--overlap", "0", "--device",
                             DeviceIndex("calyra_recorded"), first, second});
  EXPECT_EQ(result.code, cli::kExitOk) << result.err;
  EXPECT_EQ(result.err,
            "playing through the MMSys Wav driver on device " + DeviceIndex("calyra_recorded") + " (calyra_recorded)\n");
  // Not a terminal: a progress line when the song changes, and the stopped state at the end.
  EXPECT_NE(result.out.find("[1/2] first.wav  0:0"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("[2/2] second.wav  0:0"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find(" / 0:01.5  L "), std::string::npos) << result.out;
  EXPECT_TRUE(result.out.ends_with("stopped\n")) << result.out;

  const std::vector<std::int16_t> left = Recorded(kLeft);
  const std::vector<std::int16_t> right = Recorded(kRight);
  const std::optional<std::size_t> firstStart = FirstSound(left);
  const std::optional<std::size_t> secondStart = FirstSound(right);
  ASSERT_TRUE(firstStart.has_value() && secondStart.has_value()) << "not both songs were recorded";
  EXPECT_LT(*firstStart, *secondStart);
  EXPECT_TRUE(PlaysSong(left, *firstStart, 0, kBlockFrames));
  EXPECT_TRUE(PlaysSong(right, *secondStart, 0, kBlockFrames));
}

// The DirectX driver's looping buffer on the same card: the song, after the
// silence of the buffer's start-up.
TEST_F(PlayTest, PlaysThroughTheDirectXDriver) {
  UseTestCard();
  const std::string song = Song("song.wav", Frames(1.5), kLeft);
  const Result result = Run({"play", "--driver", "dx", "--no-effect", "--bufsize", "2304", "--device",
                             DeviceIndex("calyra_recorded"), song});
  EXPECT_EQ(result.code, cli::kExitOk) << result.err;
  EXPECT_EQ(result.err,
            "playing through the DirectX driver on device " + DeviceIndex("calyra_recorded") + " (calyra_recorded)\n");
  EXPECT_TRUE(result.out.ends_with("stopped\n")) << result.out;
  const std::vector<std::int16_t> left = Recorded(kLeft);
  const std::optional<std::size_t> start = FirstSound(left);
  ASSERT_TRUE(start.has_value()) << "nothing was recorded";
  EXPECT_TRUE(PlaysSong(left, *start, 0, kBlockFrames));
}

TEST_F(PlayTest, TimedActionsAndTheDurationRunOnTheClock) {
  UseTestCard();
  constexpr std::int16_t kLevel = 8000;
  std::vector<std::int16_t> samples(Frames(30) * 2, 0);
  for (std::size_t f = 0; f < samples.size(); f += 2) samples[f] = kLevel;
  const std::string song = dir_.Write("song.wav", test::MakeWav(test::WavLayout{}, samples));
  const auto begin = std::chrono::steady_clock::now();
  const Result result = Run({"play", "--no-effect", "--bufsize", "2304", "--duration", "0.8", "--at", "0.3:volume=6",
                             "--device", DeviceIndex("calyra_recorded"), song});
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(20)) << "ended long before the song";
  EXPECT_EQ(result.code, cli::kExitOk) << result.err;
  // Full level, then 12 dB down for good, then nothing once the player stopped.
  const std::vector<std::int16_t> left = Recorded(kLeft);
  const std::optional<std::size_t> start = FirstSound(left);
  ASSERT_TRUE(start.has_value());
  const auto quieter = std::find(left.begin() + static_cast<std::ptrdiff_t>(*start), left.end(), kLevel / 4);
  ASSERT_NE(quieter, left.end()) << "the volume never changed";
  EXPECT_GE(static_cast<std::size_t>(quieter - left.begin()) - *start, Frames(0.25));
  EXPECT_TRUE(std::all_of(left.begin() + static_cast<std::ptrdiff_t>(*start), quieter,
                          [](std::int16_t s) { return s == kLevel || s == 0; }));
  EXPECT_TRUE(std::all_of(quieter, left.end(), [](std::int16_t s) { return s == kLevel / 4 || s == 0; }));
  EXPECT_EQ(left.back(), 0);
}

// Ctrl-C, SIGTERM and SIGHUP end the play as the player shuts down, and the
// exit status names the signal as a shell does (128 + N). Without a sound card
// the player says that it plays on the render device and nothing is heard.
TEST_F(PlayTest, AnEndingSignalShutsThePlayerDownAndIsNamedByTheExitStatus) {
  const std::string song = Song("song.wav", Frames(30), kLeft);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    int out[2];
    int err[2];
    ASSERT_EQ(::pipe(out), 0);
    ASSERT_EQ(::pipe(err), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    for (const int fd : {out[0], err[0]}) posix_spawn_file_actions_addclose(&actions, fd);
    // The render device in real time: the only device of the fixture's ALSA configuration.
    std::vector<std::string> args = {CALYRA_TOOL_PATH, "play", "--no-effect", "--device", "0", song};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, CALYRA_TOOL_PATH, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);

    // Its first progress line says it plays.
    std::string first;
    for (char c = 0; ::read(out[0], &c, 1) == 1 && c != '\n';) first.push_back(c);
    EXPECT_TRUE(first.starts_with("[1/1] song.wav")) << first;
    const auto signalled = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(child, signal), 0);
    for (char c = 0; ::read(out[0], &c, 1) == 1;) {
    }
    std::string said;
    for (char c = 0; ::read(err[0], &c, 1) == 1;) said.push_back(c);
    ::close(out[0]);
    ::close(err[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(20)) << "the song plays for 30 s";
    ASSERT_TRUE(WIFEXITED(status)) << "killed instead of shut down";
    EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
    EXPECT_EQ(said,
              "playing through the MMSys Wav driver on device 0 (Calyra render device)\n"
              "no sound card found: the render device plays in real time and nothing will be heard\n");
  }
}

TEST_F(PlayTest, UsageErrorsExitWith2AndOneLine) {
  const std::string song = Song("song.wav", Frames(1), kLeft);
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"play"}, "usage: calyra-tool play [options] FILE|LIST.m3u ...\n"},
      {{"play", "--device", "1", song}, "no device 1 (calyra-tool devices lists them)\n"},
      {{"play", "--device", "x", song}, "--device takes a device index from 0: x\n"},
      {{"play", "--asio-type", "17", song}, "unknown option: --asio-type (try --help)\n"},
      {{"play", "missing.mp3"}, "skipping missing.mp3: no such file\nnothing to play: no file could be used\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const Result result = Run(c.args);
    EXPECT_EQ(result.code, cli::kExitUsage);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, "");
  }
}

}  // namespace
}  // namespace calyra
