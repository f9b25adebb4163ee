// CPU cost of playing through the JACK driver module. Starts a JACK server of
// its own (dummy back end, 44100 Hz, 256 frames), then measures the CPU time of
// this process (user + system, every thread) while, for the same wall time:
//  1. a minimal JACK client of ours plays a sine on two ports;
//  2. a host loads the JACK driver module as the player does and plays two
//     looping 16-bit stereo streams through it, the first fading out over the
//     run, mixed with saturation into the driver's 32-bit half-buffers.
// Prints each share of one core and the ratio of the second to the first.
//
// Usage: jack_driver_cpu [--seconds N]

#include <dlfcn.h>
#include <jack/jack.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mixing/asio_types.h"
#include "tests/support/jack_server.h"

namespace calyra {
namespace {

constexpr std::uint32_t kRate = 44100;
constexpr std::uint32_t kBlock = 256;
// A song's sound buffer as the engine makes it: four blocks of 4608 frames.
constexpr std::uint32_t kStreamFrames = 4 * 4608;
constexpr double kPi = 3.14159265358979323846;

double ProcessCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct Measure {
  double cpuSeconds;
  double wallSeconds;
  double Share() const { return cpuSeconds / wallSeconds; }
};

template <typename Run>
Measure Measured(double seconds, Run run) {
  const double cpuStart = ProcessCpuSeconds();
  const auto wallStart = std::chrono::steady_clock::now();
  run(seconds);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  return {ProcessCpuSeconds() - cpuStart, wall};
}

void ConnectToPlayback(jack_client_t* client, jack_port_t* const* ports) {
  const char** playback = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsInput);
  for (int c = 0; c < 2 && playback != nullptr && playback[c] != nullptr; ++c) {
    jack_connect(client, jack_port_name(ports[c]), playback[c]);
  }
  if (playback != nullptr) jack_free(playback);
}

// The reference: the least a JACK client that makes sound does.
class SineClient {
 public:
  bool Play(const std::string& server, double seconds, std::uint64_t& cycles) {
    jack_status_t status{};
    jack_client_t* client = jack_client_open("calyra-sine", static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                                             &status, server.c_str());
    if (client == nullptr) return false;
    ports_[0] = jack_port_register(client, "out_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    ports_[1] = jack_port_register(client, "out_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    step_ = static_cast<float>(2.0 * kPi * 440.0 / jack_get_sample_rate(client));
    jack_set_process_callback(client, &ProcessEntry, this);
    const bool ok = ports_[0] != nullptr && ports_[1] != nullptr && jack_activate(client) == 0;
    if (ok) {
      ConnectToPlayback(client, ports_);
      std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    }
    jack_client_close(client);
    cycles = cycles_.load();
    return ok;
  }

 private:
  static int ProcessEntry(jack_nframes_t frames, void* self) {
    static_cast<SineClient*>(self)->Process(frames);
    return 0;
  }
  void Process(jack_nframes_t frames) {
    auto* left = static_cast<float*>(jack_port_get_buffer(ports_[0], frames));
    auto* right = static_cast<float*>(jack_port_get_buffer(ports_[1], frames));
    for (jack_nframes_t i = 0; i < frames; ++i) {
      left[i] = right[i] = 0.5f * std::sin(phase_);
      phase_ += step_;
      if (phase_ > static_cast<float>(2.0 * kPi)) phase_ -= static_cast<float>(2.0 * kPi);
    }
    cycles_.fetch_add(1, std::memory_order_relaxed);
  }

  jack_port_t* ports_[2] = {nullptr, nullptr};
  float phase_ = 0.0f;
  float step_ = 0.0f;
  std::atomic<std::uint64_t> cycles_{0};
};

// Two looping interleaved 16-bit stereo streams mixed into the driver's
// 32-bit half-buffers: the first at a gain falling from full to a quarter over
// the run, the second at full level, summed with 16-bit saturation.
class TwoStreamHost {
 public:
  explicit TwoStreamHost(std::uint64_t blocksInRun) : blocksInRun_(std::max<std::uint64_t>(blocksInRun, 1)) {
    for (auto& stream : streams_) stream.resize(std::size_t{kStreamFrames} * 2);
    for (std::uint32_t i = 0; i < kStreamFrames; ++i) {
      const double t = static_cast<double>(i) / kRate;
      for (int c = 0; c < 2; ++c) {
        streams_[0][2 * i + c] = static_cast<std::int16_t>(20000.0 * std::sin(2 * kPi * (330.0 + 110 * c) * t));
        streams_[1][2 * i + c] = static_cast<std::int16_t>(20000.0 * std::sin(2 * kPi * (550.0 + 110 * c) * t));
      }
    }
    current_ = this;
  }
  ~TwoStreamHost() { current_ = nullptr; }

  ASIOCallbacks Callbacks() const {
    ASIOCallbacks callbacks{};
    callbacks.bufferSwitch = &BufferSwitchEntry;
    callbacks.sampleRateDidChange = [](double) {};
    callbacks.asioMessage = [](std::int32_t, std::int32_t) -> std::int32_t { return 0; };
    return callbacks;
  }
  ASIOBufferInfo* Records() { return records_; }
  std::uint64_t Switches() const { return block_.load(); }

 private:
  static void BufferSwitchEntry(std::int32_t half, bool /*directProcess*/) { current_->Switch(half); }

  void Switch(std::int32_t half) {
    const std::uint64_t block = block_.load(std::memory_order_relaxed);
    // Q15 gain of the fading stream.
    const std::int32_t gain =
        32768 - static_cast<std::int32_t>(24576 * std::min<std::uint64_t>(block, blocksInRun_) / blocksInRun_);
    auto* left = static_cast<std::int32_t*>(records_[0].buffers[half]);
    auto* right = static_cast<std::int32_t*>(records_[1].buffers[half]);
    for (std::uint32_t i = 0; i < kBlock; ++i) {
      const std::size_t at = 2 * std::size_t{position_};
      for (int c = 0; c < 2; ++c) {
        const std::int32_t sum = (streams_[0][at + c] * gain >> 15) + streams_[1][at + c];
        const std::int32_t sample = std::clamp(sum, -32768, 32767);
        (c == 0 ? left : right)[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(sample) << 16);
      }
      if (++position_ == kStreamFrames) position_ = 0;
    }
    block_.store(block + 1, std::memory_order_relaxed);
  }

  static inline TwoStreamHost* current_ = nullptr;
  std::vector<std::int16_t> streams_[2];
  ASIOBufferInfo records_[2] = {{false, 0, {}}, {false, 1, {}}};
  std::uint64_t blocksInRun_;
  std::uint32_t position_ = 0;
  std::atomic<std::uint64_t> block_{0};
};

// Loads the driver module as the player does and plays the two streams.
bool PlayThroughDriver(double seconds, std::uint64_t& switches) {
  void* library = dlopen(CALYRA_JACK_ASIO_DRIVER, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "%s\n", dlerror());
    return false;
  }
  auto factory = reinterpret_cast<ASIODriverFactory>(dlsym(library, kASIODriverFactorySymbol));
  std::unique_ptr<IASIO> driver(factory != nullptr ? factory() : nullptr);
  bool ok = driver != nullptr;
  ASIOSampleType type = kASIOSampleInt32;
  ok = ok && driver->future(kCalyraFutureSetSampleType, &type) == kASIOOk && driver->init(nullptr);
  std::int32_t minimum = 0, maximum = 0, preferred = 0, granularity = 0;
  ok = ok && driver->getBufferSize(&minimum, &maximum, &preferred, &granularity) == kASIOOk &&
       preferred == static_cast<std::int32_t>(kBlock);
  if (ok) {
    TwoStreamHost host(static_cast<std::uint64_t>(seconds * kRate / kBlock));
    const ASIOCallbacks callbacks = host.Callbacks();
    ok = driver->createBuffers(host.Records(), 2, preferred, &callbacks) == kASIOOk && driver->start() == kASIOOk;
    if (ok) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    driver->stop();
    driver->disposeBuffers();
    switches = host.Switches();
  }
  driver.reset();
  dlclose(library);
  return ok;
}

int Main(int argc, char** argv) {
  double seconds = 20.0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: jack_driver_cpu [--seconds N]\n");
      return 2;
    }
  }
  const std::string jackd = test::FindJackd();
  if (jackd.empty()) {
    std::fprintf(stderr, "jackd is not installed (Debian package jackd2)\n");
    return 2;
  }
  test::JackServer server;
  std::string why;
  if (!server.Start(jackd, kRate, kBlock, why)) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 1;
  }
  setenv("JACK_DEFAULT_SERVER", server.Name().c_str(), 1);
  const double expectedCycles = seconds * kRate / kBlock;

  std::uint64_t cycles = 0;
  bool sineOk = false;
  const Measure sine = Measured(seconds, [&](double s) { sineOk = SineClient().Play(server.Name(), s, cycles); });
  std::uint64_t switches = 0;
  bool driverOk = false;
  const Measure driver = Measured(seconds, [&](double s) { driverOk = PlayThroughDriver(s, switches); });
  if (!sineOk || !driverOk) {
    std::fprintf(stderr, "playback failed (sine %d, driver %d)\n", sineOk, driverOk);
    return 1;
  }
  std::printf("JACK dummy server, %u Hz, %u frames, %.0f s each\n", kRate, kBlock, seconds);
  std::printf("sine client:            %7.3f s CPU, %6.3f%% of a core, %llu cycles of ~%.0f\n", sine.cpuSeconds,
              100 * sine.Share(), static_cast<unsigned long long>(cycles), expectedCycles);
  std::printf("JACK driver, 2 streams: %7.3f s CPU, %6.3f%% of a core, %llu buffer switches of ~%.0f\n",
              driver.cpuSeconds, 100 * driver.Share(), static_cast<unsigned long long>(switches), expectedCycles);
  std::printf("ratio driver / sine: %.2f\n", driver.Share() / sine.Share());
  return 0;
}

}  // namespace
}  // namespace calyra

int main(int argc, char** argv) { return calyra::Main(argc, argv); }
