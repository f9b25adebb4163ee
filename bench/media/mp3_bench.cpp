// MP3 reading beside libmpg123's own whole-file interface, over a 10-minute
// 44100 Hz stereo song that lame encodes at start-up from a synthesised signal
// (chords and a little noise) into a temporary directory:
//   - MediaReader::ReadBlock through the whole song against an mpg123_read
//     loop over the same file, 16-bit stereo both (goal: within 1.15x);
//   - opening the song (frame scan, tables, decoder) against mpg123_scan of
//     the same file (goal: at most half the time);
//   - a seek: the frames it decodes (goal: at most eight) and its time in
//     frame decodes.
// Prints Google Benchmark's table, then the ratios of the median CPU times.
// Needs lame (scripts/install-deps.sh --bench).

#include <benchmark/benchmark.h>
#include <mpg123.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "media/block.h"
#include "media/media_reader.h"
#include "media/mp3_reader.h"
#include "platform/mapped_file.h"
#include "tests/support/wav_fixture.h"

namespace calyra {
namespace {

constexpr std::uint32_t kSeconds = 600;

// Writes kSeconds of stereo music-like signal through lame; false when lame
// cannot be run.
bool EncodeSong(const std::string& path) {
  const std::string command = "lame --quiet -r -s 44.1 --bitwidth 16 --signed --little-endian -m j -b 128 - '" +
                              path + "'";
  FILE* lame = popen(command.c_str(), "w");
  if (lame == nullptr) return false;
  static constexpr double kScale[] = {220.0, 246.9, 261.6, 293.7, 329.6, 349.2, 392.0, 440.0};
  std::mt19937 random(1);
  std::normal_distribution<double> noise(0.0, 300.0);
  std::vector<std::int16_t> second(std::size_t{kTargetRate} * 2);
  double phases[3] = {};
  for (std::uint32_t s = 0; s < kSeconds; ++s) {
    for (std::uint32_t i = 0; i < kTargetRate; ++i) {
      // A new three-note chord every half second.
      const std::uint32_t chord = (s * 2 + i / (kTargetRate / 2)) * 7919;
      double left = 0.0;
      double right = 0.0;
      for (int v = 0; v < 3; ++v) {
        phases[v] += 2.0 * std::numbers::pi * kScale[(chord >> (3 * v)) % 8] * (v + 1) / kTargetRate;
        const double tone = std::sin(phases[v]) * 4000.0 / (v + 1);
        left += tone;
        right += v == 1 ? -tone : tone;
      }
      second[2 * i] = static_cast<std::int16_t>(left + noise(random));
      second[2 * i + 1] = static_cast<std::int16_t>(right + noise(random));
    }
    if (std::fwrite(second.data(), sizeof(std::int16_t), second.size(), lame) != second.size()) break;
  }
  return pclose(lame) == 0;
}

struct Song {
  std::string path;
  std::unique_ptr<MappedFile> file;
};

const Song& TheSong() {
  static test::TempDir dir;  // outlives the mapping
  static Song song;
  if (!song.file) {
    song.path = dir.File("song.mp3");
    std::fprintf(stderr, "encoding %u s of 44100 Hz stereo with lame...\n", kSeconds);
    if (EncodeSong(song.path)) song.file = std::make_unique<MappedFile>(song.path);
    if (!song.file || !song.file->IsOpen()) std::fprintf(stderr, "lame failed; is it installed?\n");
  }
  return song;
}

struct HandleDeleter {
  void operator()(mpg123_handle* handle) const { mpg123_delete(handle); }
};
using Handle = std::unique_ptr<mpg123_handle, HandleDeleter>;

// libmpg123 over the file as an application would use it: 16-bit stereo.
Handle OpenWithLibmpg123(const std::string& path) {
  int error = 0;
  Handle handle(mpg123_new(nullptr, &error));
  if (!handle) return handle;
  mpg123_param(handle.get(), MPG123_ADD_FLAGS, MPG123_QUIET, 0);
  mpg123_format_none(handle.get());
  mpg123_format(handle.get(), kTargetRate, MPG123_STEREO, MPG123_ENC_SIGNED_16);
  if (mpg123_open(handle.get(), path.c_str()) != MPG123_OK) handle.reset();
  return handle;
}

void ReadBlock(benchmark::State& state) {
  const Song& song = TheSong();
  if (!song.file) return state.SkipWithError("no song");
  MediaReader reader(song.file->Bytes());
  if (!reader.IsValid()) return state.SkipWithError("the song is not valid");
  std::vector<std::int16_t> block(2 * kBlockFrames);
  std::uint64_t frames = 0;
  for (auto _ : state) {
    reader.Rewind();
    while (const std::uint32_t n = reader.ReadBlock(block)) {
      frames += n;
      benchmark::DoNotOptimize(block.data());
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(frames));
}

void Mpg123Read(benchmark::State& state) {
  const Song& song = TheSong();
  if (!song.file) return state.SkipWithError("no song");
  Handle handle = OpenWithLibmpg123(song.path);
  if (!handle) return state.SkipWithError("mpg123_open failed");
  std::vector<std::int16_t> block(2 * kBlockFrames);
  std::uint64_t frames = 0;
  for (auto _ : state) {
    mpg123_seek(handle.get(), 0, SEEK_SET);
    for (;;) {
      std::size_t done = 0;
      const int result = mpg123_read(handle.get(), block.data(), block.size() * 2, &done);
      frames += done / 4;
      benchmark::DoNotOptimize(block.data());
      benchmark::ClobberMemory();
      if (result != MPG123_OK && result != MPG123_NEW_FORMAT) break;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(frames));
}

void OpenAndScan(benchmark::State& state) {
  const Song& song = TheSong();
  if (!song.file) return state.SkipWithError("no song");
  for (auto _ : state) {
    MediaReader reader(song.file->Bytes());
    if (!reader.IsValid()) return state.SkipWithError("the song is not valid");
    benchmark::DoNotOptimize(reader.FrameCount());
  }
}

void Mpg123Scan(benchmark::State& state) {
  const Song& song = TheSong();
  if (!song.file) return state.SkipWithError("no song");
  Handle handle = OpenWithLibmpg123(song.path);
  if (!handle) return state.SkipWithError("mpg123_open failed");
  for (auto _ : state) {
    if (mpg123_scan(handle.get()) != MPG123_OK) return state.SkipWithError("mpg123_scan failed");
    benchmark::DoNotOptimize(mpg123_length(handle.get()));
  }
}

void Seek(benchmark::State& state) {
  const Song& song = TheSong();
  if (!song.file) return state.SkipWithError("no song");
  MediaReader reader(song.file->Bytes());
  if (!reader.IsValid()) return state.SkipWithError("the song is not valid");
  std::mt19937 random(7);
  std::uniform_int_distribution<std::int32_t> block(1, static_cast<std::int32_t>(reader.BlockCount()) - 5);
  for (auto _ : state) reader.SeekToBlock(block(random));
}

// The most frames any seek decodes, over one seek to every block.
std::uint64_t MostFramesPerSeek() {
  const Song& song = TheSong();
  if (!song.file) return 0;
  Mp3Reader reader(song.file->Bytes());
  if (!reader.Scan()) return 0;
  std::uint64_t most = 0;
  for (std::uint64_t frame = 0; frame < reader.SourceFrames(); frame += kBlockFrames) {
    const std::uint64_t before = reader.FramesDecoded();
    reader.SeekToFrame(frame);
    most = std::max(most, reader.FramesDecoded() - before);
  }
  return most;
}

// Keeps the median of every benchmark for the figures printed at the end.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        // In seconds, whatever unit the table shows.
        medians_[run.run_name.function_name] = run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  double Median(const std::string& name) const {
    const auto found = medians_.find(name);
    return found == medians_.end() ? 0.0 : found->second;
  }

  void PrintRatio(const char* what, const std::string& ours, const std::string& reference, const char* goal) const {
    if (Median(ours) == 0.0 || Median(reference) == 0.0) return;
    std::printf("%-48s %6.3fx  (%s)\n", what, Median(ours) / Median(reference), goal);
  }

 private:
  std::map<std::string, double> medians_;
};

}  // namespace
}  // namespace calyra

int main(int argc, char** argv) {
  using namespace calyra;
  benchmark::Initialize(&argc, argv);
  if (!TheSong().file) return 1;
  auto configure = [](benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
  };
  configure(benchmark::RegisterBenchmark("ReadBlock", ReadBlock));
  configure(benchmark::RegisterBenchmark("Mpg123Read", Mpg123Read));
  configure(benchmark::RegisterBenchmark("OpenAndScan", OpenAndScan));
  configure(benchmark::RegisterBenchmark("Mpg123Scan", Mpg123Scan));
  benchmark::RegisterBenchmark("Seek", Seek)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\nRatios of the medians (lower is faster), %u s of 44100 Hz stereo at 128 kbit/s:\n", kSeconds);
  reporter.PrintRatio("ReadBlock / mpg123_read", "ReadBlock", "Mpg123Read", "goal <= 1.15");
  reporter.PrintRatio("Open (scan, tables, decoder) / mpg123_scan", "OpenAndScan", "Mpg123Scan", "goal <= 0.5");
  const double frames = MediaReader(TheSong().file->Bytes()).FrameCount() / 1152.0;
  const double frameDecode = reporter.Median("ReadBlock") / frames;
  if (frameDecode > 0.0) {
    std::printf("%-48s %6.2f   (frame decodes of time)\n", "Seek", reporter.Median("Seek") / frameDecode);
  }
  std::printf("%-48s %6llu   (goal <= 8)\n", "Most frames a seek decodes",
              static_cast<unsigned long long>(MostFramesPerSeek()));
  benchmark::Shutdown();
  return 0;
}
