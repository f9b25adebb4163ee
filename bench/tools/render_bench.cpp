// Speed of `calyra-tool render` over a play list, beside ffmpeg's acrossfade
// doing the same work.
//
// Synthesises ten 3-minute songs (two tones each with a slow swell, different
// per song) as WAV files into a temporary directory, and encodes them as MP3
// with lame. For each format it renders the list with 4000 ms crossfades:
// calyra-tool at the stored block size (512 frames, the settings' default) and
// at 2304 frames, and ffmpeg chaining acrossfade over the ten inputs. Every
// run's wall and CPU time (user + system of the child), then the medians as
// multiples of real time (output length over wall time) and CPU seconds per
// hour of music. Goals: calyra-tool at least 500x real time on WAV lists, and
// faster than ffmpeg on the same list.
//
// Usage: render_bench [--runs N] [--songs N] [--seconds S]

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>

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
#include <vector>

#include "bench/scratch_directory.h"
#include "tests/support/wav_fixture.h"

extern char** environ;

namespace {

constexpr std::uint32_t kRate = 44100;
constexpr int kOverlapMs = 4000;
constexpr double kGoalTimesRealTime = 500.0;
constexpr double kSecondsPerHour = 3600.0;
constexpr std::uintmax_t kWavHeaderBytes = 44;
constexpr double kBytesPerSecond = kRate * 4.0;

struct Measure {
  double wallS = 0.0;
  double cpuS = 0.0;
  double outputS = 0.0;
  double TimesRealTime() const { return wallS > 0.0 ? outputS / wallS : 0.0; }
};

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// Two tones with a slow swell; each song has its own pair.
bool WriteSong(const std::string& path, int index, double seconds) {
  const auto frames = static_cast<std::uint32_t>(seconds * kRate);
  const double leftHz = 220.0 * std::pow(2.0, index / 12.0);
  const double rightHz = leftHz * 1.5;
  std::vector<std::int16_t> samples;
  samples.reserve(std::size_t{frames} * 2);
  for (std::uint32_t n = 0; n < frames; ++n) {
    const double t = static_cast<double>(n) / kRate;
    const double swell = 0.6 + 0.4 * std::sin(2.0 * M_PI * 0.25 * t);
    for (const double hz : {leftHz, rightHz}) {
      const auto sample = static_cast<std::int16_t>(12000.0 * swell * std::sin(2.0 * M_PI * hz * t));
      samples.push_back(sample);
    }
  }
  const std::vector<std::uint8_t> file = calyra::test::MakeWav(calyra::test::WavLayout{}, samples);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  return static_cast<bool>(out);
}

// Runs a program (found on PATH when it has no slash) with its output thrown
// away; false when it cannot be run or fails.
bool RunChild(std::vector<std::string> words, Measure* measure) {
  std::vector<char*> args;
  for (std::string& word : words) args.push_back(word.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  if (measure != nullptr) {
    measure->wallS = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    measure->cpuS = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
  }
  return true;
}

double OutputSeconds(const std::string& wavPath) {
  std::error_code failure;
  const std::uintmax_t bytes = std::filesystem::file_size(wavPath, failure);
  return failure || bytes < kWavHeaderBytes ? 0.0 : static_cast<double>(bytes - kWavHeaderBytes) / kBytesPerSecond;
}

// ffmpeg's filter graph: acrossfade chained over every input, 4 s each.
std::string CrossfadeGraph(int songs) {
  std::string graph;
  std::string previous = "[0]";
  for (int i = 1; i < songs; ++i) {
    const std::string out = i + 1 == songs ? "[out]" : "[x" + std::to_string(i) + "]";
    graph += previous + "[" + std::to_string(i) + "]acrossfade=d=" + std::to_string(kOverlapMs / 1000) + out;
    if (i + 1 < songs) graph += ";";
    previous = out;
  }
  return graph;
}

struct Contender {
  std::string name;
  std::vector<std::string> command;  // before the output file and the songs (calyra) or complete (ffmpeg)
  std::vector<Measure> runs;
};

Measure Median(std::vector<Measure> runs) {
  std::ranges::sort(runs, {}, &Measure::wallS);
  return runs[runs.size() / 2];
}

int Run(int argc, char** argv) {
  int runs = 3;
  int songCount = 10;
  double songSeconds = 180.0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--runs") {
      runs = std::max(1, std::atoi(argv[i + 1]));
    } else if (option == "--songs") {
      songCount = std::max(2, std::atoi(argv[i + 1]));
    } else if (option == "--seconds") {
      songSeconds = std::max(10.0, std::atof(argv[i + 1]));
    } else {
      std::fprintf(stderr, "usage: render_bench [--runs N] [--songs N] [--seconds S]\n");
      return 2;
    }
  }
  // A key store of its own: the settings' defaults.
  const std::optional<std::string> scratch = calyra::bench::EnterScratchDirectory("calyra-render-bench");
  if (!scratch) return 2;
  const std::string& dir = *scratch;

  std::printf("synthesising %d songs of %.0f s ...\n", songCount, songSeconds);
  std::vector<std::string> wavSongs;
  std::vector<std::string> mp3Songs;
  bool ok = true;
  for (int i = 0; ok && i < songCount; ++i) {
    wavSongs.push_back(dir + "/song" + std::to_string(i) + ".wav");
    ok = WriteSong(wavSongs.back(), i, songSeconds);
  }
  const bool haveLame = ok && RunChild({"lame", "--version"}, nullptr);
  for (int i = 0; haveLame && i < songCount; ++i) {
    mp3Songs.push_back(dir + "/song" + std::to_string(i) + ".mp3");
    if (!RunChild({"lame", "--quiet", "-b", "192", wavSongs[i], mp3Songs.back()}, nullptr)) mp3Songs.clear();
  }
  const bool haveFfmpeg = ok && RunChild({"ffmpeg", "-version"}, nullptr);
  if (!haveLame) std::printf("lame is missing (scripts/install-deps.sh --bench): no MP3 figures\n");
  if (!haveFfmpeg) std::printf("ffmpeg is missing (scripts/install-deps.sh --bench): no reference figures\n");

  const double musicHours = songCount * songSeconds / kSecondsPerHour;
  double wavTimes512 = 0.0;
  double wavCalyraWall = 0.0;
  double wavFfmpegWall = 0.0;
  std::printf("\n%d songs of %.0f s (%.0f s of music), %d ms crossfades, median of %d runs\n", songCount, songSeconds,
              songCount * songSeconds, kOverlapMs, runs);
  std::printf("%-4s %-32s %9s %8s %13s %7s %15s\n", "list", "renderer", "output s", "wall s", "x real time", "CPU s",
              "CPU s per hour");
  for (const std::vector<std::string>* songs : {&wavSongs, &mp3Songs}) {
    if (!ok || songs->empty()) continue;
    const std::string format = songs == &wavSongs ? "WAV" : "MP3";
    const std::string out = dir + "/out.wav";
    std::vector<Contender> contenders;
    for (const char* bufSize : {"512", "2304"}) {
      Contender calyra{std::string("calyra-tool render, ") + bufSize + " frames", {}, {}};
      calyra.command = {CALYRA_TOOL_PATH, "render", "--no-effect", "--overlap", std::to_string(kOverlapMs),
                        "--bufsize", bufSize, out};
      calyra.command.insert(calyra.command.end(), songs->begin(), songs->end());
      contenders.push_back(calyra);
    }
    if (haveFfmpeg) {
      Contender ffmpeg{"ffmpeg acrossfade", {"ffmpeg", "-v", "error", "-y"}, {}};
      for (const std::string& song : *songs) ffmpeg.command.insert(ffmpeg.command.end(), {"-i", song});
      ffmpeg.command.insert(ffmpeg.command.end(),
                            {"-filter_complex", CrossfadeGraph(songCount), "-map", "[out]", "-c:a", "pcm_s16le", out});
      contenders.push_back(ffmpeg);
    }
    for (int run = 0; ok && run < runs; ++run) {
      for (Contender& contender : contenders) {
        Measure measure;
        if (!RunChild(contender.command, &measure)) {
          std::fprintf(stderr, "%s failed\n", contender.name.c_str());
          ok = false;
          break;
        }
        measure.outputS = OutputSeconds(out);
        std::filesystem::remove(out);
        contender.runs.push_back(measure);
      }
    }
    for (const Contender& contender : contenders) {
      if (!ok) break;
      const Measure median = Median(contender.runs);
      std::printf("%-4s %-32s %9.1f %8.2f %12.0fx %7.2f %15.2f\n", format.c_str(), contender.name.c_str(),
                  median.outputS, median.wallS, median.TimesRealTime(), median.cpuS, median.cpuS / musicHours);
      if (format == "WAV" && contender.name.find("512") != std::string::npos) {
        wavTimes512 = median.TimesRealTime();
        wavCalyraWall = median.wallS;
      }
      if (format == "WAV" && contender.name.starts_with("ffmpeg")) wavFfmpegWall = median.wallS;
    }
  }
  std::error_code ignored;
  std::filesystem::current_path(std::filesystem::temp_directory_path(), ignored);
  std::filesystem::remove_all(dir, ignored);
  if (!ok) return 2;
  std::printf("\ngoal: WAV lists at least %.0fx real time: %s (%.0fx at the default 512 frames)\n", kGoalTimesRealTime,
              wavTimes512 >= kGoalTimesRealTime ? "met" : "MISSED", wavTimes512);
  if (wavFfmpegWall > 0.0) {
    std::printf("goal: faster than ffmpeg on the same WAV list: %s (%.1fx its speed)\n",
                wavCalyraWall < wavFfmpegWall ? "met" : "MISSED", wavFfmpegWall / wavCalyraWall);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return Run(argc, argv); }
