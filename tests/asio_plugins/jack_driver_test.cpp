// The JACK driver module, loaded and driven as a host drives it, against a
// JACK server of the test's own on the dummy back end.

#include <jack/jack.h>
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "mixing/asio_types.h"
#include "tests/asio_plugins/asio_test_host.h"
#include "tests/support/jack_server.h"

namespace calyra::test {
namespace {

constexpr std::uint32_t kBlock = 256;

// A second client on the server that records what reaches the driver's ports.
class Recorder {
 public:
  explicit Recorder(const std::string& server, std::size_t capacityFrames) : capacity_(capacityFrames) {
    for (auto& channel : samples_) channel.assign(capacityFrames, 0.0f);
    jack_status_t status{};
    client_ = jack_client_open("calyra-recorder", static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                               &status, server.c_str());
    if (client_ == nullptr) return;
    inputs_[0] = jack_port_register(client_, "in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    inputs_[1] = jack_port_register(client_, "in_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(client_, &RecordCycleEntry, this);
  }
  ~Recorder() {
    if (client_ != nullptr) jack_client_close(client_);
  }
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  jack_client_t* Client() const { return client_; }

  // Starts recording the driver's two output ports.
  bool Record() {
    if (client_ == nullptr || inputs_[0] == nullptr || inputs_[1] == nullptr || jack_activate(client_) != 0) {
      return false;
    }
    const std::vector<std::string> ours = DriverPorts();
    return ours.size() == 2 && jack_connect(client_, ours[0].c_str(), jack_port_name(inputs_[0])) == 0 &&
           jack_connect(client_, ours[1].c_str(), jack_port_name(inputs_[1])) == 0;
  }

  std::vector<std::string> DriverPorts() const {
    std::vector<std::string> names;
    const char** ports = jack_get_ports(client_, "^Calyra:", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
    for (const char** p = ports; p != nullptr && *p != nullptr; ++p) names.emplace_back(*p);
    if (ports != nullptr) jack_free(ports);
    return names;
  }

  bool WaitForFrames(std::size_t frames) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (frames_.load() < frames) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  // Ends the recording; what was recorded stays.
  std::size_t Finish() {
    jack_deactivate(client_);
    return frames_.load();
  }

  const std::vector<float>& Channel(int c) const { return samples_[c]; }

 private:
  static int RecordCycleEntry(jack_nframes_t frames, void* self) {
    static_cast<Recorder*>(self)->RecordCycle(frames);
    return 0;
  }
  void RecordCycle(jack_nframes_t frames) {
    const std::size_t at = frames_.load();
    if (at + frames > capacity_) return;
    for (int c = 0; c < 2; ++c) {
      const auto* in = static_cast<const float*>(jack_port_get_buffer(inputs_[c], frames));
      std::copy(in, in + frames, samples_[c].begin() + static_cast<std::ptrdiff_t>(at));
    }
    frames_.store(at + frames);
  }

  std::size_t capacity_;
  std::vector<float> samples_[2];
  std::atomic<std::size_t> frames_{0};
  jack_client_t* client_ = nullptr;
  jack_port_t* inputs_[2] = {nullptr, nullptr};
};

double FullScale(ASIOSampleType type) {
  return type == kASIOSampleInt16 ? 32768.0 : type == kASIOSampleInt24 ? 8388608.0 : 2147483648.0;
}

class JackDriverTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Connection attempts while a server starts are expected; keep them quiet.
    jack_set_error_function([](const char*) {});
    jack_set_info_function([](const char*) {});
  }

  void SetUp() override {
    jackd_ = FindJackd();
    if (jackd_.empty()) GTEST_SKIP() << "jackd is not installed (Debian package jackd2)";
  }

  // Starts the test's server and points the driver's JACK library at it.
  void StartServer(std::uint32_t rate) {
    std::string why;
    ASSERT_TRUE(server_.Start(jackd_, rate, kBlock, why)) << why;
    setenv("JACK_DEFAULT_SERVER", server_.Name().c_str(), 1);
  }

  // init, the type handed over, buffers for both channels at the server's
  // block size, start; the host then plays.
  void Play(LoadedDriver& driver, TestHost& host, ASIOSampleType type) {
    ASSERT_NE(driver.get(), nullptr) << driver.Error();
    ASSERT_EQ(driver->future(kCalyraFutureSetSampleType, &type), kASIOOk);
    if (!driver->init(nullptr)) {
      char message[kASIOErrorMessageChars] = {};
      driver->getErrorMessage(message);
      FAIL() << "init: " << message;
    }
    ASSERT_EQ(host.CreateBuffers(kBlock), kASIOOk);
    ASSERT_EQ(driver->start(), kASIOOk);
    ASSERT_TRUE(host.WaitForSwitches(8));
  }

  std::string jackd_;
  JackServer server_;
};

struct PlayCase {
  ASIOSampleType type;
  std::uint32_t rate;
};

class JackPlayback : public JackDriverTest, public ::testing::WithParamInterface<PlayCase> {};

// The driver runs at the server's rate and block size and refuses any other
// rate; what the host writes reaches the ports as float, frame for frame,
// from the half the host was given, and the ports go to the physical outputs.
TEST_P(JackPlayback, PlaysTheHostsBlocksAtTheServersRateAndBlockSize) {
  const PlayCase c = GetParam();
  StartServer(c.rate);
  LoadedDriver driver(CALYRA_JACK_ASIO_DRIVER);
  ASSERT_NE(driver.get(), nullptr) << driver.Error();
  ASIOSampleType type = c.type;
  ASSERT_EQ(driver->future(kCalyraFutureSetSampleType, &type), kASIOOk);
  ASSERT_TRUE(driver->init(nullptr));

  double rate = 0;
  ASSERT_EQ(driver->getSampleRate(&rate), kASIOOk);
  EXPECT_EQ(rate, c.rate);
  std::int32_t minimum = 0, maximum = 0, preferred = 0, granularity = -1;
  ASSERT_EQ(driver->getBufferSize(&minimum, &maximum, &preferred, &granularity), kASIOOk);
  EXPECT_EQ(preferred, static_cast<std::int32_t>(kBlock));
  EXPECT_EQ(minimum, preferred);
  EXPECT_EQ(maximum, preferred);
  const double other = c.rate == 44100 ? 48000.0 : 44100.0;
  EXPECT_EQ(driver->canSampleRate(other), kASIONoClock);
  EXPECT_EQ(driver->setSampleRate(other), kASIONoClock);
  EXPECT_EQ(driver->setSampleRate(c.rate), kASIOOk);
  ASIOChannelInfo info{};
  info.channelNumber = 1;
  ASSERT_EQ(driver->getChannelInfo(&info), kASIOOk);
  EXPECT_EQ(info.sampleType, c.type);

  TestHost host(driver.get(), c.type);
  ASSERT_EQ(host.CreateBuffers(static_cast<std::int32_t>(kBlock) * 2), kASIOInvalidParameter);
  ASSERT_EQ(host.CreateBuffers(kBlock), kASIOOk);
  ASSERT_EQ(driver->start(), kASIOOk);

  Recorder recorder(server_.Name(), 64 * kBlock);
  ASSERT_NE(recorder.Client(), nullptr);
  const std::vector<std::string> ours = recorder.DriverPorts();
  ASSERT_EQ(ours.size(), 2u);
  EXPECT_TRUE(jack_port_connected_to(jack_port_by_name(recorder.Client(), ours[0].c_str()), "system:playback_1"));
  EXPECT_TRUE(jack_port_connected_to(jack_port_by_name(recorder.Client(), ours[1].c_str()), "system:playback_2"));
  ASSERT_TRUE(recorder.Record());
  ASSERT_TRUE(recorder.WaitForFrames(48 * kBlock));
  const std::size_t frames = recorder.Finish();

  MustReturn("stop", [&] { EXPECT_EQ(driver->stop(), kASIOOk); });
  const std::int64_t switches = host.Switches();
  EXPECT_GE(switches, 48);
  EXPECT_TRUE(host.HalvesAlternated());

  // Every frame carries the ramp value of some stream frame n, right = -left,
  // converted at the type's full scale; n runs on frame by frame within a
  // cycle, and between cycles unless the server skipped one.
  const double scale = FullScale(c.type);
  const std::vector<float>& left = recorder.Channel(0);
  const std::vector<float>& right = recorder.Channel(1);
  const auto knownFrame = [&](std::size_t j, std::int64_t& n) {
    const auto base = std::lround(left[j] * 32768.0);
    n = base - 1;
    return base >= 1 && base <= kRampPeriod && std::abs(left[j] - RampValue(c.type, n, 0) / scale) <= 1e-7 &&
           std::abs(right[j] - RampValue(c.type, n, 1) / scale) <= 1e-7;
  };
  // The recorder's two connections are made one after the other, and the
  // server may reorder its graph between them: the cycle or two around them
  // may hold the two channels of different cycles. Once both channels carry
  // the same frame, they must from then on.
  std::size_t first = 0;
  while (first < frames && (left[first] == 0.0f || right[first] == 0.0f)) ++first;
  const std::size_t connected = first;
  std::int64_t unused = 0;
  while (first < frames && !knownFrame(first, unused)) ++first;
  ASSERT_LE(first, connected + 2 * kBlock) << "the two channels carry different frames";
  ASSERT_LT(first + 16 * kBlock, frames) << "too little reached the ports";
  std::int64_t previous = -1;
  int faults = 0;
  for (std::size_t j = first; j < frames && faults < 5; ++j) {
    std::int64_t n = 0;
    const bool known = knownFrame(j, n);
    const bool cycleStart = (j - connected) % kBlock == 0;
    const bool follows = previous < 0 || n == (previous + 1) % kRampPeriod || cycleStart;
    if (!known || !follows) {
      ADD_FAILURE() << "frame " << j << ": left " << left[j] << " right " << right[j] << " after stream frame "
                    << previous;
      ++faults;
    }
    previous = n;
  }

  MustReturn("disposeBuffers", [&] { EXPECT_EQ(driver->disposeBuffers(), kASIOOk); });
  EXPECT_EQ(host.Switches(), switches) << "a buffer switch after stop";
}

INSTANTIATE_TEST_SUITE_P(TypesAndRates, JackPlayback,
                         ::testing::Values(PlayCase{kASIOSampleInt16, 44100}, PlayCase{kASIOSampleInt24, 44100},
                                           PlayCase{kASIOSampleInt32, 44100}, PlayCase{kASIOSampleInt32, 48000}),
                         [](const auto& test) {
                           return "Type" + std::to_string(test.param.type) + "At" + std::to_string(test.param.rate);
                         });

class JackServerEnds : public JackDriverTest, public ::testing::WithParamInterface<int> {};

// The server killed while the host plays: the host gets a reset request (and
// stops the driver from it), nothing hangs or crashes, the driver refuses to
// start, and once a server runs again the same driver inits and plays.
TEST_P(JackServerEnds, DuringPlaybackAndTheNextInitWorksAgain) {
  StartServer(44100);
  LoadedDriver driver(CALYRA_JACK_ASIO_DRIVER);
  {
    TestHost host(driver.get(), kASIOSampleInt32);
    Play(driver, host, kASIOSampleInt32);
    if (HasFatalFailure()) return;
    server_.Stop(GetParam());
    ASSERT_TRUE(host.WaitForMessage(kASIOResetRequest).has_value());
    MustReturn("stop", [&] { EXPECT_EQ(driver->stop(), kASIOOk); });
    EXPECT_EQ(driver->start(), kASIOHardwareFault);
    char message[kASIOErrorMessageChars] = {};
    driver->getErrorMessage(message);
    EXPECT_STRNE(message, "");
    MustReturn("disposeBuffers", [&] { EXPECT_EQ(driver->disposeBuffers(), kASIOOk); });
  }
  EXPECT_FALSE(driver->init(nullptr)) << "no server runs";

  StartServer(44100);
  TestHost host(driver.get(), kASIOSampleInt32);
  Play(driver, host, kASIOSampleInt32);
  MustReturn("stop", [&] { EXPECT_EQ(driver->stop(), kASIOOk); });
  MustReturn("disposeBuffers", [&] { EXPECT_EQ(driver->disposeBuffers(), kASIOOk); });
  MustReturn("release", [&] { driver.Release(); });
}

INSTANTIATE_TEST_SUITE_P(Signals, JackServerEnds, ::testing::Values(SIGTERM, SIGKILL),
                         [](const auto& test) { return test.param == SIGTERM ? "Terminated" : "Killed"; });

class JackBlockSizeChange : public JackDriverTest, public ::testing::WithParamInterface<bool> {};

// The server's block size changes while the host plays: a host that takes
// kASIOBufferSizeChange is told the new size once, another gets a reset
// request; either then makes buffers of the new size and plays on.
TEST_P(JackBlockSizeChange, IsReportedAndTheHostPlaysOnAtTheNewSize) {
  const bool accepts = GetParam();
  StartServer(44100);
  LoadedDriver driver(CALYRA_JACK_ASIO_DRIVER);
  TestHost host(driver.get(), kASIOSampleInt16);
  host.AcceptBufferSizeChange(accepts);
  Play(driver, host, kASIOSampleInt16);
  if (HasFatalFailure()) return;

  Recorder control(server_.Name(), 0);
  ASSERT_NE(control.Client(), nullptr);
  ASSERT_EQ(jack_set_buffer_size(control.Client(), 2 * kBlock), 0);
  if (accepts) {
    const auto change = host.WaitForMessage(kASIOBufferSizeChange);
    ASSERT_TRUE(change.has_value());
    EXPECT_EQ(change->value, static_cast<std::int32_t>(2 * kBlock));
  } else {
    ASSERT_TRUE(host.WaitForMessage(kASIOResetRequest).has_value());
  }
  MustReturn("stop", [&] { EXPECT_EQ(driver->stop(), kASIOOk); });
  MustReturn("disposeBuffers", [&] { EXPECT_EQ(driver->disposeBuffers(), kASIOOk); });

  std::int32_t minimum = 0, maximum = 0, preferred = 0, granularity = -1;
  ASSERT_EQ(driver->getBufferSize(&minimum, &maximum, &preferred, &granularity), kASIOOk);
  EXPECT_EQ(preferred, static_cast<std::int32_t>(2 * kBlock));
  ASSERT_EQ(host.CreateBuffers(kBlock), kASIOInvalidParameter);
  ASSERT_EQ(host.CreateBuffers(2 * kBlock), kASIOOk);
  ASSERT_EQ(driver->start(), kASIOOk);
  ASSERT_TRUE(host.WaitForSwitches(8));
  MustReturn("stop", [&] { EXPECT_EQ(driver->stop(), kASIOOk); });
  EXPECT_TRUE(host.HalvesAlternated());
  MustReturn("disposeBuffers", [&] { EXPECT_EQ(driver->disposeBuffers(), kASIOOk); });
}

INSTANTIATE_TEST_SUITE_P(Hosts, JackBlockSizeChange, ::testing::Bool(),
                         [](const auto& test) { return test.param ? "TakingTheChange" : "Resetting"; });

// Without a server init fails and says so; nothing else is offered.
TEST_F(JackDriverTest, InitFailsWithoutAServer) {
  setenv("JACK_DEFAULT_SERVER", server_.Name().c_str(), 1);
  LoadedDriver driver(CALYRA_JACK_ASIO_DRIVER);
  ASSERT_NE(driver.get(), nullptr) << driver.Error();
  EXPECT_FALSE(driver->init(nullptr));
  char message[kASIOErrorMessageChars] = {};
  driver->getErrorMessage(message);
  EXPECT_NE(std::string(message).find("JACK"), std::string::npos) << message;
  double rate = 0;
  EXPECT_EQ(driver->getSampleRate(&rate), kASIONotPresent);
  EXPECT_EQ(driver->start(), kASIOInvalidMode);
}

}  // namespace
}  // namespace calyra::test
