// Media readers beside the references they are measured against:
//   - MediaReader::ReadBlock of a 44100 Hz 16-bit stereo WAV against a plain
//     memcpy of the same mapped bytes into the same block (goal: within 1.5x);
//   - the rate converter (48000 -> 44100 and 22050 -> 44100, stereo, 16-bit in
//     and out) against libsamplerate's SRC_LINEAR over the same samples,
//     including its conversions from and to 16-bit (goal: no slower).
// Prints Google Benchmark's table, then the ratios of the median CPU times (the
// machine may be shared; CPU time is what the code costs).

#include <benchmark/benchmark.h>
#include <samplerate.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "media/block.h"
#include "media/media_reader.h"
#include "platform/mapped_file.h"
#include "tests/support/wav_fixture.h"

namespace calyra {
namespace {

constexpr std::uint32_t kSeconds = 60;
constexpr std::size_t kHeaderBytes = 44;  // of the canonical files MakeWav writes

struct Song {
  std::vector<std::int16_t> samples;  // stereo
  std::unique_ptr<MappedFile> file;
};

// One minute of stereo noise per rate, written and mapped once.
const Song& SongAt(std::uint32_t rate) {
  static test::TempDir dir;  // outlives the mappings below
  static std::map<std::uint32_t, Song> songs;
  Song& song = songs[rate];
  if (!song.file) {
    song.samples = test::Noise(rate * kSeconds, 2, rate);
    const std::string path =
        dir.Write("song" + std::to_string(rate) + ".wav", test::MakeWav({.sampleRate = rate}, song.samples));
    song.file = std::make_unique<MappedFile>(path);
  }
  return song;
}

void ReadBlock(benchmark::State& state, std::uint32_t rate) {
  const Song& song = SongAt(rate);
  MediaReader reader(song.file->Bytes());
  if (!reader.IsValid()) {
    state.SkipWithError("the song is not valid");
    return;
  }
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

void Memcpy(benchmark::State& state) {
  const Song& song = SongAt(kTargetRate);
  const std::uint8_t* data = song.file->View() + kHeaderBytes;
  const std::size_t bytes = song.samples.size() * 2;
  std::vector<std::int16_t> block(2 * kBlockFrames);
  const std::size_t blockBytes = BlockBytes(2);
  std::uint64_t frames = 0;
  for (auto _ : state) {
    for (std::size_t at = 0; at < bytes; at += blockBytes) {
      std::memcpy(block.data(), data + at, std::min(blockBytes, bytes - at));
      benchmark::DoNotOptimize(block.data());
      benchmark::ClobberMemory();
    }
    frames += bytes / 4;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(frames));
}

void SrcLinear(benchmark::State& state, std::uint32_t rate) {
  const Song& song = SongAt(rate);
  int error = 0;
  SRC_STATE* converter = src_new(SRC_LINEAR, 2, &error);
  if (converter == nullptr) {
    state.SkipWithError(src_strerror(error));
    return;
  }
  const double ratio = static_cast<double>(kTargetRate) / rate;
  const long inputFrames = kBlockFrames;
  const auto outputFrames = static_cast<long>(inputFrames * ratio) + 16;
  std::vector<float> in(static_cast<std::size_t>(inputFrames) * 2);
  std::vector<float> out(static_cast<std::size_t>(outputFrames) * 2);
  std::vector<std::int16_t> block(out.size());
  const long totalFrames = static_cast<long>(song.samples.size() / 2);
  std::uint64_t frames = 0;
  for (auto _ : state) {
    src_reset(converter);
    long at = 0;
    SRC_DATA data{};
    data.src_ratio = ratio;
    data.data_out = out.data();
    data.output_frames = outputFrames;
    while (at < totalFrames) {
      const long n = std::min(inputFrames, totalFrames - at);
      src_short_to_float_array(song.samples.data() + at * 2, in.data(), static_cast<int>(n * 2));
      data.data_in = in.data();
      data.input_frames = n;
      data.end_of_input = at + n == totalFrames ? 1 : 0;
      if (src_process(converter, &data) != 0) {
        state.SkipWithError("src_process failed");
        break;
      }
      src_float_to_short_array(out.data(), block.data(), static_cast<int>(data.output_frames_gen * 2));
      benchmark::DoNotOptimize(block.data());
      benchmark::ClobberMemory();
      at += data.input_frames_used;
      frames += static_cast<std::uint64_t>(data.output_frames_gen);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(frames));
  src_delete(converter);
}

// Keeps the median of every benchmark for the ratios printed at the end.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        medians_[run.run_name.function_name] = run.GetAdjustedCPUTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintRatio(const char* what, const std::string& ours, const std::string& reference, const char* goal) const {
    const auto a = medians_.find(ours);
    const auto b = medians_.find(reference);
    if (a == medians_.end() || b == medians_.end()) return;
    std::printf("%-44s %6.2fx  (%s)\n", what, a->second / b->second, goal);
  }

 private:
  std::map<std::string, double> medians_;
};

}  // namespace
}  // namespace calyra

int main(int argc, char** argv) {
  using namespace calyra;
  benchmark::Initialize(&argc, argv);
  auto configure = [](benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
  };
  configure(benchmark::RegisterBenchmark("ReadBlock/44100", ReadBlock, kTargetRate));
  configure(benchmark::RegisterBenchmark("Memcpy/44100", Memcpy));
  for (const std::uint32_t rate : {48000u, 22050u}) {
    const std::string hz = std::to_string(rate);
    configure(benchmark::RegisterBenchmark(std::string("Converter/").append(hz).c_str(), ReadBlock, rate));
    configure(benchmark::RegisterBenchmark(std::string("SrcLinear/").append(hz).c_str(), SrcLinear, rate));
  }
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nRatios of the medians (lower is faster):\n");
  reporter.PrintRatio("ReadBlock / memcpy, 44100 Hz stereo", "ReadBlock/44100", "Memcpy/44100", "goal <= 1.5");
  reporter.PrintRatio("Converter / SRC_LINEAR, 48000 -> 44100", "Converter/48000", "SrcLinear/48000", "goal <= 1.0");
  reporter.PrintRatio("Converter / SRC_LINEAR, 22050 -> 44100", "Converter/22050", "SrcLinear/22050", "goal <= 1.0");
  benchmark::Shutdown();
  return 0;
}
