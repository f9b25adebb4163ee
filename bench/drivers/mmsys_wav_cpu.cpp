// CPU cost of playback through the MMSys Wav driver, beside aplay.
//
// Plays two looping songs mixing through the driver on the test ALSA card for
// a while, then has aplay play the same mix (from a WAV file) on the same
// card, and reports the CPU time of each (user + system, every thread) as a
// share of one core: every run, then the medians. Goal: the driver within
// twice aplay's share. aplay runs twice: with its own buffer settings (half a
// second), and with the period and buffer the driver's ALSA back end chooses
// for 576-frame blocks, so the cost can also be compared at equal latency.
//
// Usage: mmsys_wav_cpu [--seconds N] [--runs N] [--bufsize FRAMES] [--asound-conf PATH]

#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/scratch_directory.h"
#include "drivers/mmsys_wav/mmsys_wav_driver.h"
#include "drivers/mmsys_wav/wave_out.h"
#include "settings/stored_device_settings.h"

// Declared so that posix_spawnp can pass this process's current environment to aplay, including
// the ALSA_CONFIG_PATH that Run sets.
extern char** environ;

namespace calyra {
namespace {

// Matched against each WaveOut device's product name in FindDevice, and passed to aplay as its -D
// device, so both players use the same card.
constexpr const char* kCard = "calyra_card";
constexpr std::uint32_t kRate = 44100;
// A song's sound buffer as the engine makes it: four blocks of 4608 frames.
constexpr std::uint32_t kSongFrames = 4 * 4608;
constexpr double kGoalRatio = 2.0;

// One playback's cost: wall and CPU seconds plus context switches. Percent is CPU time as a share
// of one core, e.g. 0.5 s CPU over 10 s wall gives 5 %. A zero wall time gives 0 instead of
// dividing by zero.
struct Measure {
  double wallS = 0.0;
  double cpuS = 0.0;
  long switches = 0;  // context switches, voluntary (wake-ups) and not
  double Percent() const { return wallS > 0.0 ? 100.0 * cpuS / wallS : 0.0; }
};

// For example, 2 s and 500000 µs give 2.5 s.
double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }
double CpuSeconds(const rusage& usage) { return Seconds(usage.ru_utime) + Seconds(usage.ru_stime); }
long Switches(const rusage& usage) { return usage.ru_nvcsw + usage.ru_nivcsw; }

// RUSAGE_SELF counts every thread of this process, so the before/after difference includes the
// driver's own playback threads.
rusage SelfUsage() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage;
}

// Interleaved stereo: two tones with a slow swell, a different pair per song.
std::vector<std::int16_t> Song(double leftHz, double rightHz) {
  std::vector<std::int16_t> samples(std::size_t{kSongFrames} * 2);
  for (std::uint32_t i = 0; i < kSongFrames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    // The swell runs between 0.2 and 1.0 twice a second. Each channel therefore peaks at 14000,
    // and the sum of two songs stays within 28000.
    const double swell = 0.6 + 0.4 * std::sin(2.0 * M_PI * 2.0 * t);
    samples[2 * i] = static_cast<std::int16_t>(14000.0 * swell * std::sin(2.0 * M_PI * leftHz * t));
    samples[2 * i + 1] = static_cast<std::int16_t>(14000.0 * swell * std::sin(2.0 * M_PI * rightHz * t));
  }
  return samples;
}

// Appends the low byte first, e.g. 0x1234 with 2 bytes gives 0x34 then 0x12.
void PutLe(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The two songs summed with saturation, as the mixer sums them, for `frames` frames.
bool WriteMixWav(const std::string& path, const std::vector<std::int16_t>& a, const std::vector<std::int16_t>& b,
                 std::uint32_t frames) {
  std::vector<std::uint8_t> file;
  // Four bytes per frame (two 16-bit channels), so 10 s at 44100 Hz is 441000 frames, or 1764000
  // bytes.
  const std::uint32_t dataBytes = frames * 4;
  file.insert(file.end(), {'R', 'I', 'F', 'F'});
  // The RIFF size counts what follows it: 4 bytes for "WAVE", 24 for the fmt chunk and 8 for the
  // data header, which is 36, plus the samples.
  PutLe(file, 36 + dataBytes, 4);
  file.insert(file.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  // The 16-byte fmt chunk: PCM (1), 2 channels, the rate, 4 bytes per frame per second, a 4-byte
  // frame and 16-bit samples.
  PutLe(file, 16, 4);
  PutLe(file, 1, 2);
  PutLe(file, 2, 2);
  PutLe(file, kRate, 4);
  PutLe(file, kRate * 4, 4);
  PutLe(file, 4, 2);
  PutLe(file, 16, 2);
  file.insert(file.end(), {'d', 'a', 't', 'a'});
  PutLe(file, dataBytes, 4);
  for (std::uint32_t n = 0; n < frames; ++n) {
    for (std::size_t channel = 0; channel < 2; ++channel) {
      // The frame index wraps every kSongFrames, so the file repeats the song as the driver loops
      // it. For example, n = 18433 reads frame 1, which is index 2 plus the channel.
      const std::size_t at = n % kSongFrames * 2 + channel;
      // The int16 values are promoted to int before they are added, so the sum cannot overflow
      // before the clamp.
      const int sum = std::clamp(a[at] + b[at], -32768, 32767);
      PutLe(file, static_cast<std::uint16_t>(static_cast<std::int16_t>(sum)), 2);
    }
  }
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  // False if the file could not be opened or the write failed.
  return static_cast<bool>(out);
}

// Creates a buffer holding the whole song, copies the samples in through the first locked region,
// then starts it. Returns nullptr if creating or locking fails.
ASIOAudioBuffer* LoadLooping(DriverOps& driver, const std::vector<std::int16_t>& samples) {
  const BufferDescription description{
      .bufferBytes = static_cast<std::uint32_t>(samples.size() * 2), .sampleRate = kRate, .channels = 2};
  ASIOAudioBuffer* buffer = driver.CreateSoundBuffer(&description);
  if (buffer == nullptr) return nullptr;
  void* region1 = nullptr;
  void* region2 = nullptr;
  std::uint32_t length1 = 0;
  std::uint32_t length2 = 0;
  if (!buffer->Lock(0, description.bufferBytes, &region1, &length1, &region2, &length2, kLockEntireBuffer)) {
    return nullptr;
  }
  std::memcpy(region1, samples.data(), length1);
  buffer->Unlock();
  buffer->Play(true);
  return buffer;
}

// Returns the id of the first device whose product name matches, or -1. Devices whose capabilities
// cannot be read are skipped.
int FindDevice(const char* name) {
  const unsigned count = WaveOutGetNumDevs();
  for (unsigned id = 0; id < count; ++id) {
    WaveOutCaps caps;
    if (WaveOutGetDevCaps(id, caps) == kMmSysErrNoError && std::strcmp(caps.productName, name) == 0) {
      return static_cast<int>(id);
    }
  }
  return -1;
}

bool PlayThroughDriver(int device, int bufSize, int seconds, const std::vector<std::int16_t>& a,
                       const std::vector<std::int16_t>& b, Measure& measure, std::uint64_t& underruns) {
  MmsysWavDriver driver(OptionsKeyDeviceSettings());
  if (!driver.Configure(bufSize, device)) return false;
  // The usage is taken before Open, so opening, loading and closing count toward the driver, as
  // aplay's start-up counts toward aplay.
  const rusage before = SelfUsage();
  const auto start = std::chrono::steady_clock::now();
  if (!driver.Open(nullptr, 8)) {
    std::fprintf(stderr, "cannot open the driver: %s\n", driver.ErrorText().c_str());
    // Close is called on this failure path as well.
    driver.Close();
    return false;
  }
  const bool loaded = LoadLooping(driver, a) != nullptr && LoadLooping(driver, b) != nullptr;
  // The main thread only sleeps here, so the CPU counted during this time is the driver's mixing
  // and output.
  if (loaded) std::this_thread::sleep_for(std::chrono::seconds(seconds));
  // The underrun count is read before Close.
  underruns = driver.Underruns();
  driver.Close();
  const rusage after = SelfUsage();
  measure.wallS = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  measure.cpuS = CpuSeconds(after) - CpuSeconds(before);
  measure.switches = Switches(after) - Switches(before);
  // The measure is filled in even on failure, but returning false makes Run stop and discard it.
  if (!loaded) std::fprintf(stderr, "cannot load the songs\n");
  return loaded;
}

// The period (four 576-frame blocks) and buffer (three periods) of the
// driver's back end at the default block size.
constexpr char kMatchedPeriod[] = "--period-size=2304";
constexpr char kMatchedBuffer[] = "--buffer-size=6912";

bool PlayThroughAplay(const std::string& wavPath, bool matchedLatency, Measure& measure) {
  // -q keeps aplay quiet; -D selects the test card.
  std::vector<std::string> words = {"aplay", "-q", "-D", kCard};
  if (matchedLatency) {
    words.push_back(kMatchedPeriod);
    words.push_back(kMatchedBuffer);
  }
  words.push_back(wavPath);
  std::vector<char*> args;
  // The pointers point into the strings in words, which stay unchanged until the spawn is done.
  for (std::string& word : words) args.push_back(word.data());
  args.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "aplay", nullptr, nullptr, args.data(), environ) != 0) {
    std::fprintf(stderr, "cannot run aplay (alsa-utils)\n");
    return false;
  }
  int status = 0;
  rusage usage{};
  // wait4 returns the child's own resource usage, kept apart from this process's. A nonzero exit
  // or a death by signal counts as a failure.
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "aplay failed\n");
    return false;
  }
  // Wall time includes spawning aplay and its start-up and exit.
  measure.wallS = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  measure.cpuS = CpuSeconds(usage);
  measure.switches = Switches(usage);
  return true;
}

// Takes its copy by value and sorts it by Percent. With an even count it picks the upper middle
// value, e.g. index 2 of 4. The list must not be empty.
double MedianPercent(std::vector<Measure> measures) {
  std::ranges::sort(measures, {}, &Measure::Percent);
  return measures[measures.size() / 2].Percent();
}

int Run(int argc, char** argv) {
  int seconds = 10;
  int runs = 3;
  int bufSize = 576;
  std::string asoundConf = CALYRA_TEST_ASOUND_CONF;
  // Options are read in pairs. An option with no value after it is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--seconds") {
      // atoi gives 0 for text that is not a number, which max raises to 1.
      seconds = std::max(1, std::atoi(argv[i + 1]));
    } else if (option == "--runs") {
      runs = std::max(1, std::atoi(argv[i + 1]));
    } else if (option == "--bufsize") {
      bufSize = std::atoi(argv[i + 1]);
    } else if (option == "--asound-conf") {
      asoundConf = argv[i + 1];
    } else {
      std::fprintf(stderr, "usage: mmsys_wav_cpu [--seconds N] [--runs N] [--bufsize FRAMES] [--asound-conf PATH]\n");
      return 2;
    }
  }

  const std::optional<std::string> scratch = bench::EnterScratchDirectory("calyra-bench");
  if (!scratch) return 2;
  const std::string& dir = *scratch;
  // Set before FindDevice and before any aplay run, so the driver and aplay both read the test
  // configuration.
  setenv("ALSA_CONFIG_PATH", asoundConf.c_str(), 1);

  const int device = FindDevice(kCard);
  if (device < 0) {
    std::fprintf(stderr, "no device %s under %s\n", kCard, asoundConf.c_str());
    return 2;
  }
  const std::vector<std::int16_t> a = Song(440.0, 660.0);
  const std::vector<std::int16_t> b = Song(523.25, 392.0);

  const std::string wavPath = dir + "/mix.wav";
  // The file holds as many frames as the driver plays in its sleep, e.g. 10 s gives 441000 frames,
  // so both play about the same length.
  bool ok = WriteMixWav(wavPath, a, b, static_cast<std::uint32_t>(seconds) * kRate);
  std::vector<Measure> driverRuns;
  std::vector<Measure> aplayRuns;
  std::vector<Measure> matchedRuns;
  // Each run plays the driver, then aplay, then aplay at matched latency, so a change in machine
  // load reaches all three. The first failure ends the loop.
  for (int run = 0; ok && run < runs; ++run) {
    Measure driverMeasure;
    Measure aplayMeasure;
    Measure matchedMeasure;
    std::uint64_t underruns = 0;
    ok = PlayThroughDriver(device, bufSize, seconds, a, b, driverMeasure, underruns) &&
         PlayThroughAplay(wavPath, false, aplayMeasure) && PlayThroughAplay(wavPath, true, matchedMeasure);
    if (!ok) break;
    driverRuns.push_back(driverMeasure);
    aplayRuns.push_back(aplayMeasure);
    matchedRuns.push_back(matchedMeasure);
    std::printf("run %d: MMSys Wav driver (two songs, %d frames per block) %6.2f s wall, %6.1f ms CPU, %5.2f %%, "
                "%ld context switches, %llu underruns; aplay %6.2f s wall, %6.1f ms CPU, %5.2f %%, "
                "%ld context switches\n",
                run + 1, bufSize, driverMeasure.wallS, driverMeasure.cpuS * 1000.0, driverMeasure.Percent(),
                driverMeasure.switches, static_cast<unsigned long long>(underruns), aplayMeasure.wallS,
                aplayMeasure.cpuS * 1000.0, aplayMeasure.Percent(), aplayMeasure.switches);
  }
  std::error_code ignored;
  // The scratch directory is removed whether or not the runs succeeded; any error is ignored.
  std::filesystem::remove_all(dir, ignored);
  if (!ok) return 2;

  // Reached only when every run succeeded, so each list holds runs entries and none is empty.
  const double driverPercent = MedianPercent(driverRuns);
  const double aplayPercent = MedianPercent(aplayRuns);
  const double matchedPercent = MedianPercent(matchedRuns);
  std::printf("median of %d: MMSys Wav driver %.2f %% of one core, aplay %.2f %%, aplay at the driver's "
              "latency %.2f %%\n",
              runs, driverPercent, aplayPercent, matchedPercent);
  if (matchedPercent > 0.0) std::printf("ratio at equal latency %.2f\n", driverPercent / matchedPercent);
  // With no measurable aplay CPU the ratio cannot be formed, so the tool reports none and still
  // exits 0.
  if (aplayPercent <= 0.0) {
    std::printf("ratio: none (aplay used no measurable CPU)\n");
    return 0;
  }
  const double ratio = driverPercent / aplayPercent;
  // The goal is judged against aplay with its own buffer settings, not against the matched-latency
  // run.
  std::printf("ratio %.2f (goal: at most %.1f): %s\n", ratio, kGoalRatio, ratio <= kGoalRatio ? "met" : "missed");
  return 0;
}

}  // namespace
}  // namespace calyra

int main(int argc, char** argv) { return calyra::Run(argc, argv); }
