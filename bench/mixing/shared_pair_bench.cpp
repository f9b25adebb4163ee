// Summing looping stereo sound buffers into one shared output pair, 576 frames
// per block, against a plain saturating-add loop over the same amount of data.
// The rt_fraction column is the time per block as a fraction of the block's
// real-time duration (576 / 44100 s = 13.06 ms). Arguments: number of buffers.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "mixing/audio_buffer.h"
#include "mixing/output_pairs.h"

namespace calyra {
namespace {

constexpr std::uint32_t kOutputRate = 44100;
constexpr std::uint32_t kFrames = 576;
constexpr std::uint32_t kStorageFrames = 4 * 4608;  // a song's ring: four decode blocks
constexpr double kBlockSeconds = static_cast<double>(kFrames) / kOutputRate;

std::vector<std::int16_t> RandomStereo(std::uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> sample(-20000, 20000);
  std::vector<std::int16_t> samples(kStorageFrames * 2);
  for (auto& s : samples) s = static_cast<std::int16_t>(sample(random));
  return samples;
}

void ReportBlockFraction(benchmark::State& state) {
  // The counter is kBlockSeconds divided by seconds per iteration, and kInvert turns it into
  // seconds per iteration over kBlockSeconds. For example, 1.306 ms per block gives 0.1.
  state.counters["rt_fraction"] = benchmark::Counter(
      kBlockSeconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_MixSharedPair16Bits(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  std::vector<std::unique_ptr<AudioBuffer>> owned;
  std::vector<AudioBuffer*> list;
  // The byte size kStorageFrames * 4 holds four bytes per stereo frame of 16-bit samples, the same
  // amount that RandomStereo fills.
  const BufferDescription description{kStorageFrames * 4, kOutputRate, 2};
  for (std::size_t i = 0; i < count; ++i) {
    owned.push_back(std::make_unique<AudioBuffer>(&description, kFrames, kOutputRate, 0, true));
    // Seeds start at 1, the same as in BM_ReferenceSaturatingAdd, so both benchmarks sum the same
    // noise.
    const auto samples = RandomStereo(static_cast<std::uint32_t>(i + 1));
    void* region = nullptr;
    std::uint32_t length = 0;
    owned.back()->Lock(0, 0, &region, &length, nullptr, nullptr, kLockEntireBuffer);
    std::memcpy(region, samples.data(), length);
    owned.back()->Play(true);
    list.push_back(owned.back().get());
  }
  // A fade long enough to run for the whole measurement.
  owned.front()->ProgramFade(30, 4000000000u);
  std::vector<std::int16_t> left(kFrames), right(kFrames);
  for (auto _ : state) {
    MixSharedPair16Bits(list, left.data(), right.data(), kFrames * 2);
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
    benchmark::ClobberMemory();
  }
  ReportBlockFraction(state);
}

void BM_ReferenceSaturatingAdd(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  std::vector<std::vector<std::int16_t>> sources;
  for (std::size_t i = 0; i < count; ++i)
    sources.push_back(RandomStereo(static_cast<std::uint32_t>(i + 1)));
  std::vector<const std::int16_t*> data;
  for (const auto& source : sources) data.push_back(source.data());
  std::vector<std::int16_t> left(kFrames), right(kFrames);
  std::size_t frame = 0;
  for (auto _ : state) {
    for (std::size_t f = 0; f < kFrames; ++f) {
      std::int32_t sumLeft = 0;
      std::int32_t sumRight = 0;
      for (std::size_t k = 0; k < count; ++k) {
        // Samples are interleaved: left at 2 * frame, right just after. frame steps by 576 and
        // wraps at 18432 frames, which is exactly 32 blocks, so frame + f never passes the end of
        // a source.
        sumLeft += data[k][2 * (frame + f)];
        sumRight += data[k][2 * (frame + f) + 1];
      }
      // Sums stay in 32 bits before the clamp. Eight sources of at most ±20000 reach ±160000,
      // which would overflow int16 but not int32.
      left[f] = static_cast<std::int16_t>(std::clamp(sumLeft, -32768, 32767));
      right[f] = static_cast<std::int16_t>(std::clamp(sumRight, -32768, 32767));
    }
    frame = (frame + kFrames) % kStorageFrames;
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
    benchmark::ClobberMemory();
  }
  ReportBlockFraction(state);
}

// Each argument is the number of looping buffers summed per block.
BENCHMARK(BM_MixSharedPair16Bits)->Arg(1)->Arg(2)->Arg(8);
BENCHMARK(BM_ReferenceSaturatingAdd)->Arg(1)->Arg(2)->Arg(8);

}  // namespace
}  // namespace calyra

BENCHMARK_MAIN();
