// Cost of the tone generator: one rendered block (also as a percentage of the
// block's playing time, "pct_of_block") and one sine set-up with its dry run.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "signals/tone_generator.h"

namespace calyra {
namespace {

constexpr double kRate = 44100.0;
constexpr std::uint32_t kBlock = 576;

// Times one render call by the wall clock, as the audio thread experiences it.
class BlockTimer {
 public:
  template <typename Render>
  void Time(Render&& render) {
    const auto start = std::chrono::steady_clock::now();
    render();
    total_ += std::chrono::steady_clock::now() - start;
  }
  void Report(benchmark::State& state) const {
    const double perBlock = std::chrono::duration<double>(total_).count() / static_cast<double>(state.iterations());
    state.counters["pct_of_block"] = 100.0 * perBlock / (kBlock / kRate);
  }

 private:
  std::chrono::steady_clock::duration total_{};
};

void BM_RenderSine16(benchmark::State& state) {
  auto gen = ToneGenerator::Create(kBlock, ToneSampleFormat::kInt16);
  std::vector<std::int16_t> left(kBlock), right(kBlock);
  BlockTimer timer;
  for (auto _ : state) {
    // Bursts above 10 s are set up without a dry run, so restarting costs little.
    if (!gen->SineActive()) gen->SetupSine(kRate, 1000.0, 60.0, 6);
    timer.Time([&] { gen->RenderSine16(left.data(), right.data()); });
    benchmark::DoNotOptimize(left.data());
  }
  timer.Report(state);
}
BENCHMARK(BM_RenderSine16);

void BM_RenderSine32(benchmark::State& state) {
  auto gen = ToneGenerator::Create(kBlock, ToneSampleFormat::kInt32);
  std::vector<std::int32_t> left(kBlock), right(kBlock);
  BlockTimer timer;
  for (auto _ : state) {
    if (!gen->SineActive()) gen->SetupSine(kRate, 1000.0, 60.0, 6);
    timer.Time([&] { gen->RenderSine32(left.data(), right.data()); });
    benchmark::DoNotOptimize(left.data());
  }
  timer.Report(state);
}
BENCHMARK(BM_RenderSine32);

void BM_RenderSweep16(benchmark::State& state) {
  auto gen = ToneGenerator::Create(kBlock, ToneSampleFormat::kInt16);
  std::vector<std::int16_t> left(kBlock), right(kBlock);
  BlockTimer timer;
  for (auto _ : state) {
    if (!gen->SweepActive()) gen->SetupSweep(kRate, 20.0, 20000.0, 10.0, 6);
    timer.Time([&] { gen->RenderSweep16(left.data(), right.data()); });
    benchmark::DoNotOptimize(left.data());
  }
  timer.Report(state);
}
BENCHMARK(BM_RenderSweep16);

// The set-up time a melody note reports (0.08 s) up to the longest planned burst.
void BM_SetupSine(benchmark::State& state) {
  const double seconds = static_cast<double>(state.range(0)) / 100.0;
  auto gen = ToneGenerator::Create(kBlock, ToneSampleFormat::kInt16);
  std::vector<std::int16_t> block(kBlock);
  for (auto _ : state) {
    benchmark::DoNotOptimize(gen->SetupSine(kRate, 440.0, seconds, 6));
    state.PauseTiming();
    while (gen->SineActive()) gen->RenderSine16(block.data());
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SetupSine)->Arg(8)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace calyra

BENCHMARK_MAIN();
