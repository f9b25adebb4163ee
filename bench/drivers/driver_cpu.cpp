// CPU cost and lateness of playback through an output driver (MMSys Wav or
// DirectX) on the test ALSA card.
//
// CPU: plays two looping songs crossfading through the driver for a while
// (the first fades to the crossfade attenuation over the run, the second stays
// at full level), then has aplay play the same mix (from a WAV file) on the
// same card, and reports the CPU time of each (user + system, every thread) as
// a share of one core: every run, then the medians. Goal: the driver within
// twice aplay's share. aplay runs twice: with its own buffer settings (half a
// second), and with the period and buffer the driver's ALSA back end chooses
// at the default block size, so the cost can also be compared at equal
// latency. Wake-ups (voluntary context switches) per second are shown per
// thread of the driver, since on a paced card they, not the mixing, cost most.
//
// Lateness: plays the same for longer, first with the machine otherwise idle,
// then beside one busy process (yes > /dev/null), and reports the device's
// underruns and, for DirectX, the blocks skipped and resynchronisations.
// Goal: none. --lateness-seconds 0 leaves these runs out.
//
// Usage: driver_cpu --driver wav|dx [--seconds N] [--lateness-seconds N] [--runs N]
//                   [--bufsize FRAMES] [--asound-conf PATH]

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/scratch_directory.h"
#include "drivers/backends/audio_device.h"
#include "drivers/common/device_settings.h"
#include "drivers/directx/directx_driver.h"
#include "drivers/mmsys_wav/mmsys_wav_driver.h"
#include "engine/buffer_feeder.h"
#include "platform/events.h"
#include "settings/stored_device_settings.h"
#include "tests/support/wav_fixture.h"

extern char** environ;

namespace calyra {
namespace {

constexpr const char* kCard = "calyra_card";
constexpr std::uint32_t kRate = 44100;
// A song's sound buffer as the engine makes it: four blocks of 4608 frames.
constexpr std::uint32_t kSongBlocks = 4;
constexpr std::uint32_t kSongBlockFrames = 4608;
constexpr std::uint32_t kSongFrames = kSongBlocks * kSongBlockFrames;
constexpr double kGoalRatio = 2.0;
constexpr const char* kUsage =
    "usage: driver_cpu --driver wav|dx [--seconds N] [--lateness-seconds N] [--runs N] [--bufsize FRAMES]\n"
    "                  [--asound-conf PATH]\n";

// What differs between the drivers measured.
struct DriverChoice {
  const char* option;
  const char* label;
  // The driver's own threads, in the order its Open starts them.
  std::vector<const char*> threadNames;
  // aplay's --period-size and --buffer-size for the period and buffer of the
  // driver's ALSA back end at the default block size.
  const char* matchedPeriod;
  const char* matchedBuffer;
};

const DriverChoice kDriverChoices[] = {
    // The back end's period is four 576-frame blocks, its buffer three periods.
    {"wav", "MMSys Wav driver", {"wave-out thread", "feeder"}, "--period-size=2304", "--buffer-size=6912"},
    // The looping buffer opens the back end with quarter blocks of 144 frames:
    // a period of four of them, a buffer of nine periods.
    {"dx", "DirectX driver", {"pump", "feeder"}, "--period-size=576", "--buffer-size=5184"},
};

// How late the driver fell behind: its device's underruns and, for DirectX,
// the feeder's skipped blocks and resynchronisations.
struct Lateness {
  std::uint64_t underruns = 0;
  std::optional<std::uint64_t> blocksSkipped;
  std::optional<std::uint64_t> resyncs;
};

// The driver as the player makes it, with what OutputDriver does not tell:
// the device Configure chose (a device past the driver's list becomes device
// 0) and the lateness counters.
struct DriverUnderTest {
  std::unique_ptr<OutputDriver> driver;
  std::function<int()> deviceIndex;
  std::function<Lateness()> lateness;
};

DriverUnderTest MakeDriver(const DriverChoice& choice) {
  if (std::strcmp(choice.option, "dx") == 0) {
    auto dx = std::make_unique<DirectXDriver>(OptionsKeyDeviceSettings());
    const DirectXDriver& raw = *dx;
    return {std::move(dx), [&raw] { return raw.DeviceIndex(); },
            [&raw] { return Lateness{raw.Underruns(), raw.BlocksSkipped(), raw.Resyncs()}; }};
  }
  auto wav = std::make_unique<MmsysWavDriver>(OptionsKeyDeviceSettings());
  const MmsysWavDriver& raw = *wav;
  return {std::move(wav), [&raw] { return raw.DeviceIndex(); },
          [&raw] { return Lateness{raw.Underruns(), std::nullopt, std::nullopt}; }};
}

struct ThreadMeasure {
  std::string name;
  double cpuS = 0.0;
  long wakeUps = 0;  // voluntary context switches
};

struct Measure {
  double wallS = 0.0;
  double cpuS = 0.0;
  long switches = 0;  // context switches, voluntary (wake-ups) and not
  long wakeUps = 0;
  std::vector<ThreadMeasure> threads;
  double Percent() const { return wallS > 0.0 ? 100.0 * cpuS / wallS : 0.0; }
  double WakeUpsPerSecond() const { return wallS > 0.0 ? static_cast<double>(wakeUps) / wallS : 0.0; }
};

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }
double CpuSeconds(const rusage& usage) { return Seconds(usage.ru_utime) + Seconds(usage.ru_stime); }
long Switches(const rusage& usage) { return usage.ru_nvcsw + usage.ru_nivcsw; }

rusage SelfUsage() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage;
}

std::set<long> ThreadIds() {
  std::set<long> ids;
  std::error_code failure;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", failure)) {
    ids.insert(std::stol(entry.path().filename().string()));
  }
  return ids;
}

// A thread's CPU time so far (the scheduler's, in nanoseconds) and its
// voluntary context switches; zero for a thread that has ended.
ThreadMeasure ReadThread(long id, std::string name) {
  ThreadMeasure measure{.name = std::move(name)};
  const std::string dir = "/proc/self/task/" + std::to_string(id);
  std::ifstream schedstat(dir + "/schedstat");
  double cpuNs = 0.0;
  if (schedstat >> cpuNs) measure.cpuS = cpuNs / 1e9;
  std::ifstream status(dir + "/status");
  const std::string key = "voluntary_ctxt_switches:";
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(key)) measure.wakeUps = std::stol(line.substr(key.size()));
  }
  return measure;
}

// Interleaved stereo: two tones with a slow swell, a different pair per song.
std::vector<std::int16_t> Song(double leftHz, double rightHz) {
  std::vector<std::int16_t> samples(std::size_t{kSongFrames} * 2);
  for (std::uint32_t i = 0; i < kSongFrames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double swell = 0.6 + 0.4 * std::sin(2.0 * M_PI * 2.0 * t);
    samples[2 * i] = static_cast<std::int16_t>(14000.0 * swell * std::sin(2.0 * M_PI * leftHz * t));
    samples[2 * i + 1] = static_cast<std::int16_t>(14000.0 * swell * std::sin(2.0 * M_PI * rightHz * t));
  }
  return samples;
}

// The crossfade for `frames` frames, to within the mixer's rounding: `fading`
// attenuated linearly in dB to kCrossfadeDb over the whole time, plus `full`,
// summed with saturation.
bool WriteMixWav(const std::string& path, const std::vector<std::int16_t>& fading,
                 const std::vector<std::int16_t>& full, std::uint32_t frames) {
  std::vector<std::int16_t> samples;
  samples.reserve(std::size_t{frames} * 2);
  for (std::uint32_t n = 0; n < frames; ++n) {
    const double db = kCrossfadeDb * static_cast<double>(n) / frames;
    const double gain = std::pow(10.0, -db / 20.0);
    for (std::size_t channel = 0; channel < 2; ++channel) {
      const std::size_t at = n % kSongFrames * 2 + channel;
      const auto faded = static_cast<std::int32_t>(fading[at] * gain);
      const int sum = std::clamp(faded + full[at], -32768, 32767);
      samples.push_back(static_cast<std::int16_t>(sum));
    }
  }
  const std::vector<std::uint8_t> file = test::MakeWav(test::WavLayout{}, samples);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  return static_cast<bool>(out);
}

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

// Writes each song block afresh once it has been played, as the engine's
// feeders do: the mixer attenuates a fading song in place, so without this
// every pass of the loop would be attenuated again. The buffers must stay
// open until the writer is destroyed.
class SongWriter {
 public:
  struct Song {
    ASIOAudioBuffer* buffer;
    const std::vector<std::int16_t>* samples;
  };

  explicit SongWriter(std::array<Song, 2> songs) : songs_(songs) {
    for (std::size_t i = 0; i < songs_.size(); ++i) {
      songs_[i].buffer->SetNotify(&played_[i], kBlockBytes, kNotifyEvery);
    }
    thread_ = std::thread([this] { Run(); });
  }
  ~SongWriter() {
    stop_.Set();
    thread_.join();
    for (const Song& song : songs_) song.buffer->CancelNotify();
  }
  SongWriter(const SongWriter&) = delete;
  SongWriter& operator=(const SongWriter&) = delete;

 private:
  static constexpr std::uint32_t kBlockBytes = kSongBlockFrames * 4;

  void Run() {
    const std::array<AutoResetEvent*, 3> events = {&stop_, &played_[0], &played_[1]};
    for (int which = WaitForAny(events); which > 0; which = WaitForAny(events)) {
      Rewrite(songs_[static_cast<std::size_t>(which - 1)]);
    }
  }

  static void Rewrite(const Song& song) {
    std::uint32_t position = 0;
    if (!song.buffer->GetAudioPosition(&position)) return;
    const std::uint32_t block = (position / kBlockBytes + kSongBlocks - 1) % kSongBlocks;
    void* region1 = nullptr;
    void* region2 = nullptr;
    std::uint32_t length1 = 0;
    std::uint32_t length2 = 0;
    if (!song.buffer->Lock(block * kBlockBytes, kBlockBytes, &region1, &length1, &region2, &length2,
                           kLockAtOffset)) {
      return;
    }
    std::memcpy(region1, song.samples->data() + block * kBlockBytes / 2, length1);
    song.buffer->Unlock();
  }

  std::array<Song, 2> songs_;
  std::array<AutoResetEvent, 2> played_;
  AutoResetEvent stop_;
  std::thread thread_;
};

// Plays the crossfade through the driver for `seconds`, measuring from Open
// to Close.
bool PlayThroughDriver(const DriverChoice& choice, int device, int bufSize, int seconds,
                       const std::vector<std::int16_t>& fading, const std::vector<std::int16_t>& full,
                       Measure& measure, Lateness& lateness) {
  DriverUnderTest underTest = MakeDriver(choice);
  OutputDriver& driver = *underTest.driver;
  if (!driver.Configure(bufSize, device)) {
    std::fprintf(stderr, "cannot configure the %s: %s\n", choice.label, driver.ErrorText().c_str());
    return false;
  }
  if (underTest.deviceIndex() != device) {
    std::fprintf(stderr, "the %s does not offer device %d\n", choice.label, device);
    return false;
  }
  const std::set<long> idsBefore = ThreadIds();
  const rusage before = SelfUsage();
  const auto start = std::chrono::steady_clock::now();
  if (!driver.Open(nullptr, 8)) {
    std::fprintf(stderr, "cannot open the driver: %s\n", driver.ErrorText().c_str());
    driver.Close();
    return false;
  }
  std::vector<long> driverIds;
  for (long id : ThreadIds()) {
    if (!idsBefore.contains(id)) driverIds.push_back(id);
  }
  ASIOAudioBuffer* fadingBuffer = LoadLooping(driver, fading);
  ASIOAudioBuffer* fullBuffer = fadingBuffer == nullptr ? nullptr : LoadLooping(driver, full);
  const bool loaded = fullBuffer != nullptr;
  if (loaded) {
    fadingBuffer->ProgramFade(static_cast<std::uint32_t>(kCrossfadeDb), static_cast<std::uint32_t>(seconds) * 1000);
    SongWriter writer({{{fadingBuffer, &fading}, {fullBuffer, &full}}});
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    for (std::size_t i = 0; i < driverIds.size(); ++i) {
      const bool named = driverIds.size() == choice.threadNames.size();
      measure.threads.push_back(
          ReadThread(driverIds[i], named ? choice.threadNames[i] : "thread " + std::to_string(i + 1)));
    }
    for (long id : ThreadIds()) {
      if (!idsBefore.contains(id) && std::ranges::find(driverIds, id) == driverIds.end()) {
        measure.threads.push_back(ReadThread(id, "song writer"));
      }
    }
  }
  lateness = underTest.lateness();
  driver.Close();
  const rusage after = SelfUsage();
  measure.wallS = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  measure.cpuS = CpuSeconds(after) - CpuSeconds(before);
  measure.switches = Switches(after) - Switches(before);
  measure.wakeUps = after.ru_nvcsw - before.ru_nvcsw;
  if (!loaded) std::fprintf(stderr, "cannot load the songs\n");
  return loaded;
}

bool PlayThroughAplay(const std::string& wavPath, const DriverChoice* matched, Measure& measure) {
  std::vector<std::string> words = {"aplay", "-q", "-D", kCard};
  if (matched != nullptr) {
    words.emplace_back(matched->matchedPeriod);
    words.emplace_back(matched->matchedBuffer);
  }
  words.push_back(wavPath);
  std::vector<char*> args;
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
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "aplay failed\n");
    return false;
  }
  measure.wallS = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  measure.cpuS = CpuSeconds(usage);
  measure.switches = Switches(usage);
  measure.wakeUps = usage.ru_nvcsw;
  return true;
}

double Median(std::vector<double> values) {
  std::ranges::sort(values);
  return values[values.size() / 2];
}

double MedianOf(const std::vector<Measure>& measures, double (Measure::*figure)() const) {
  std::vector<double> values;
  for (const Measure& measure : measures) values.push_back((measure.*figure)());
  return Median(values);
}

std::string Describe(const Measure& measure) {
  char text[160];
  std::snprintf(text, sizeof text, "%6.2f s wall, %6.1f ms CPU, %5.2f %%, %ld context switches (%.0f wake-ups/s)",
                measure.wallS, measure.cpuS * 1000.0, measure.Percent(), measure.switches,
                measure.WakeUpsPerSecond());
  return text;
}

std::string DescribeThreads(const Measure& measure) {
  std::string text;
  for (const ThreadMeasure& thread : measure.threads) {
    char part[120];
    std::snprintf(part, sizeof part, "%s%s %.2f %% %.0f/s", text.empty() ? "" : ", ", thread.name.c_str(),
                  100.0 * thread.cpuS / measure.wallS, static_cast<double>(thread.wakeUps) / measure.wallS);
    text += part;
  }
  return text;
}

std::string DescribeLateness(const Lateness& lateness) {
  std::string text = std::to_string(lateness.underruns) + " underruns";
  if (lateness.blocksSkipped) text += ", " + std::to_string(*lateness.blocksSkipped) + " blocks skipped";
  if (lateness.resyncs) text += ", " + std::to_string(*lateness.resyncs) + " resyncs";
  return text;
}

// The median share and wake-ups of each driver thread over the runs.
std::string MedianThreads(const std::vector<Measure>& runs) {
  std::map<std::string, std::vector<double>> percents;
  std::map<std::string, std::vector<double>> wakeUps;
  std::vector<std::string> order;
  for (const Measure& run : runs) {
    for (const ThreadMeasure& thread : run.threads) {
      if (!percents.contains(thread.name)) order.push_back(thread.name);
      percents[thread.name].push_back(100.0 * thread.cpuS / run.wallS);
      wakeUps[thread.name].push_back(static_cast<double>(thread.wakeUps) / run.wallS);
    }
  }
  std::string text;
  for (const std::string& name : order) {
    char part[120];
    std::snprintf(part, sizeof part, "%s%s %.2f %% %.0f/s", text.empty() ? "" : ", ", name.c_str(),
                  Median(percents[name]), Median(wakeUps[name]));
    text += part;
  }
  return text;
}

// The busy process of the lateness runs, ended by its process id when the
// program is stopped by a signal too.
std::atomic<pid_t> busyPid{0};
static_assert(std::atomic<pid_t>::is_always_lock_free, "read in a signal handler");

extern "C" void EndBusyProcessAndStop(int signal) {
  const pid_t pid = busyPid.load();
  if (pid > 0) kill(pid, SIGTERM);
  std::signal(signal, SIG_DFL);
  raise(signal);
}

void EndBusyProcessOnSignals() {
  struct sigaction action {};
  action.sa_handler = EndBusyProcessAndStop;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

// `yes` writing to /dev/null for as long as the object lives: one more
// process that always wants a core.
class BusyProcess {
 public:
  BusyProcess() {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    char name[] = "yes";
    char* args[] = {name, nullptr};
    if (posix_spawnp(&pid_, "yes", &actions, nullptr, args, environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    busyPid.store(pid_);
  }
  ~BusyProcess() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    busyPid.store(0);
  }
  BusyProcess(const BusyProcess&) = delete;
  BusyProcess& operator=(const BusyProcess&) = delete;

  bool Started() const { return pid_ > 0; }

 private:
  pid_t pid_ = 0;
};

double LoadAverage() {
  double load = 0.0;
  return getloadavg(&load, 1) == 1 ? load : 0.0;
}

std::uint64_t MedianCount(std::vector<std::uint64_t> counts) {
  std::ranges::sort(counts);
  return counts[counts.size() / 2];
}

// One lateness figure: the median over the runs, and the largest.
std::string MedianAndMost(const std::vector<std::uint64_t>& counts, const char* what) {
  return std::to_string(MedianCount(counts)) + " " + what + " (most " + std::to_string(std::ranges::max(counts)) +
         ")";
}

// Plays for `seconds` per run, idle and then beside a busy process, and
// reports how late the driver fell. Goal: nothing late.
bool CompareLateness(const DriverChoice& choice, int device, int bufSize, int seconds, int runs,
                     const std::vector<std::int16_t>& fading, const std::vector<std::int16_t>& full) {
  for (const bool busy : {false, true}) {
    const char* condition = busy ? "beside a busy process (yes)" : "idle";
    std::vector<std::uint64_t> underruns;
    std::vector<std::uint64_t> skipped;
    std::vector<std::uint64_t> resyncs;
    bool countsLateBlocks = false;
    for (int run = 0; run < runs; ++run) {
      const double load = LoadAverage();
      Measure measure;
      Lateness lateness;
      {
        std::optional<BusyProcess> other;
        if (busy && !other.emplace().Started()) {
          std::fprintf(stderr, "cannot run yes\n");
          return false;
        }
        if (!PlayThroughDriver(choice, device, bufSize, seconds, fading, full, measure, lateness)) return false;
      }
      countsLateBlocks = lateness.blocksSkipped.has_value();
      underruns.push_back(lateness.underruns);
      skipped.push_back(lateness.blocksSkipped.value_or(0));
      resyncs.push_back(lateness.resyncs.value_or(0));
      std::printf("lateness run %d, %s (load average %.2f before): %s %d s of play, %s; %.2f %% CPU, "
                  "%.0f wake-ups/s\n",
                  run + 1, condition, load, choice.label, seconds, DescribeLateness(lateness).c_str(),
                  measure.Percent(), measure.WakeUpsPerSecond());
    }
    std::string figures = MedianAndMost(underruns, "underruns");
    bool met = MedianCount(underruns) == 0;
    if (countsLateBlocks) {
      figures += ", " + MedianAndMost(skipped, "blocks skipped") + ", " + MedianAndMost(resyncs, "resyncs");
      met = met && MedianCount(skipped) == 0 && MedianCount(resyncs) == 0;
    }
    std::printf("lateness, median of %d, %s: %s (goal: 0): %s\n", runs, condition, figures.c_str(),
                met ? "met" : "missed");
  }
  return true;
}

// Plays through the driver, then has aplay play the same mix, `runs` times,
// and reports the CPU shares. Goal: the driver within twice aplay's share.
bool CompareCpu(const DriverChoice& choice, int device, int bufSize, int seconds, int runs,
                const std::vector<std::int16_t>& fading, const std::vector<std::int16_t>& full,
                const std::string& wavPath) {
  // The back end's period and buffer are known for the default block size only.
  const DriverChoice* matched = bufSize == kDefaultBufSize ? &choice : nullptr;
  if (!WriteMixWav(wavPath, fading, full, static_cast<std::uint32_t>(seconds) * kRate)) return false;
  std::vector<Measure> driverRuns;
  std::vector<Measure> aplayRuns;
  std::vector<Measure> matchedRuns;
  for (int run = 0; run < runs; ++run) {
    Measure driverMeasure;
    Measure aplayMeasure;
    Measure matchedMeasure;
    Lateness lateness;
    if (!PlayThroughDriver(choice, device, bufSize, seconds, fading, full, driverMeasure, lateness) ||
        !PlayThroughAplay(wavPath, nullptr, aplayMeasure) ||
        (matched != nullptr && !PlayThroughAplay(wavPath, matched, matchedMeasure))) {
      return false;
    }
    driverRuns.push_back(driverMeasure);
    aplayRuns.push_back(aplayMeasure);
    if (matched != nullptr) matchedRuns.push_back(matchedMeasure);
    std::printf("run %d: %s (two songs crossfading, %d frames per block) %s, %s; threads: %s\n", run + 1,
                choice.label, bufSize, Describe(driverMeasure).c_str(), DescribeLateness(lateness).c_str(),
                DescribeThreads(driverMeasure).c_str());
    std::printf("run %d: aplay %s\n", run + 1, Describe(aplayMeasure).c_str());
    if (matched != nullptr) {
      std::printf("run %d: aplay at the driver's latency %s\n", run + 1, Describe(matchedMeasure).c_str());
    }
  }

  const double driverPercent = MedianOf(driverRuns, &Measure::Percent);
  const double aplayPercent = MedianOf(aplayRuns, &Measure::Percent);
  std::printf("median of %d: %s %.2f %% of one core, %.0f wake-ups/s (%s); aplay %.2f %%, %.0f wake-ups/s\n", runs,
              choice.label, driverPercent, MedianOf(driverRuns, &Measure::WakeUpsPerSecond),
              MedianThreads(driverRuns).c_str(), aplayPercent, MedianOf(aplayRuns, &Measure::WakeUpsPerSecond));
  if (matched != nullptr) {
    const double matchedPercent = MedianOf(matchedRuns, &Measure::Percent);
    std::printf("median of %d: aplay at the driver's latency (%s %s) %.2f %%, %.0f wake-ups/s\n", runs,
                matched->matchedPeriod, matched->matchedBuffer, matchedPercent,
                MedianOf(matchedRuns, &Measure::WakeUpsPerSecond));
    if (matchedPercent > 0.0) std::printf("ratio at equal latency %.2f\n", driverPercent / matchedPercent);
  }
  if (aplayPercent <= 0.0) {
    std::printf("ratio: none (aplay used no measurable CPU)\n");
    return true;
  }
  const double ratio = driverPercent / aplayPercent;
  std::printf("ratio %.2f (goal: at most %.1f): %s\n", ratio, kGoalRatio, ratio <= kGoalRatio ? "met" : "missed");
  return true;
}

int Run(int argc, char** argv) {
  const DriverChoice* choice = nullptr;
  int seconds = 10;
  int latenessSeconds = 60;
  int runs = 3;
  int bufSize = kDefaultBufSize;
  std::string asoundConf = CALYRA_TEST_ASOUND_CONF;
  for (int i = 1; i < argc; i += 2) {
    const std::string option = argv[i];
    if (i + 1 >= argc) {
      std::fputs(kUsage, stderr);
      return 2;
    }
    const std::string value = argv[i + 1];
    if (option == "--driver") {
      for (const DriverChoice& candidate : kDriverChoices) {
        if (value == candidate.option) choice = &candidate;
      }
      if (choice == nullptr) {
        std::fputs(kUsage, stderr);
        return 2;
      }
    } else if (option == "--seconds") {
      seconds = std::max(1, std::atoi(value.c_str()));
    } else if (option == "--lateness-seconds") {
      latenessSeconds = std::max(0, std::atoi(value.c_str()));
    } else if (option == "--runs") {
      runs = std::max(1, std::atoi(value.c_str()));
    } else if (option == "--bufsize") {
      bufSize = std::atoi(value.c_str());
    } else if (option == "--asound-conf") {
      asoundConf = value;
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (choice == nullptr) {
    std::fputs(kUsage, stderr);
    return 2;
  }

  // A line at a time, so that a long run shows its progress in a file too.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::optional<std::string> scratch = bench::EnterScratchDirectory("calyra-bench");
  if (!scratch) return 2;
  const std::string& dir = *scratch;
  setenv("ALSA_CONFIG_PATH", asoundConf.c_str(), 1);
  EndBusyProcessOnSignals();

  const std::vector<OutputDevice> devices = ListOutputDevices();
  const auto card = std::ranges::find(devices, std::string(kCard), &OutputDevice::name);
  if (card == devices.end()) {
    std::fprintf(stderr, "no device %s under %s\n", kCard, asoundConf.c_str());
    return 2;
  }
  const auto device = static_cast<int>(card - devices.begin());
  const std::vector<std::int16_t> fading = Song(440.0, 660.0);
  const std::vector<std::int16_t> full = Song(523.25, 392.0);

  std::printf("%s on %s: %d runs of %d s through the driver and twice through aplay, then %d of %d s idle and "
              "%d beside a busy process: about %d s\n",
              choice->label, kCard, runs, seconds, latenessSeconds > 0 ? runs : 0, latenessSeconds,
              latenessSeconds > 0 ? runs : 0, runs * (3 * seconds + 2 * latenessSeconds));
  const bool ok =
      CompareCpu(*choice, device, bufSize, seconds, runs, fading, full, dir + "/mix.wav") &&
      (latenessSeconds == 0 || CompareLateness(*choice, device, bufSize, latenessSeconds, runs, fading, full));
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return ok ? 0 : 2;
}

}  // namespace
}  // namespace calyra

int main(int argc, char** argv) { return calyra::Run(argc, argv); }
