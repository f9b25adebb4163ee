// One 576-frame output block pulled through IMIX::PrepareBuffer, as the DirectX
// and MMSys Wav feeder threads pull it: the Mixer's buffer switch, the
// interleaving with the master shift, the peak metering and the block event.
// The rt_fraction column is the time per block as a fraction of the block's
// real-time duration (576 / 44100 s = 13.06 ms).
//
//   BM_MixedBlock/songs/shift  looping stereo songs (a song's ring of four decode
//                              blocks of noise) summed, with a master shift
//   BM_ToneBlock/shift         the main test tone (a steady sine) instead

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "mixing/imix.h"
#include "mixing/mixer.h"

namespace calyra {
namespace {

constexpr std::uint32_t kFrames = 576;
constexpr std::uint32_t kBlockBytes = kFrames * kIMIXFrameBytes;
constexpr std::uint32_t kSongBytes = 4 * 4608 * 4;
constexpr int kRing = 8;
constexpr double kBlockSeconds = static_cast<double>(kFrames) / 44100.0;

void ReportBlockFraction(benchmark::State& state) {
  state.counters["rt_fraction"] = benchmark::Counter(
      kBlockSeconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Pulls blocks round the driver's ring for as long as the benchmark runs.
void PullBlocks(benchmark::State& state, IMIX& device) {
  std::vector<std::int16_t> block(kFrames * 2);
  int slot = 0;
  for (auto _ : state) {
    device.PrepareBuffer(block.data(), slot, kBlockBytes);
    slot = (slot + 1) % kRing;
    benchmark::DoNotOptimize(block.data());
    benchmark::ClobberMemory();
  }
  ReportBlockFraction(state);
}

void BM_MixedBlock(benchmark::State& state) {
  IMIX device("DirectX", kRing, kBlockBytes);
  Mixer mixer(&device, nullptr);
  if (!mixer.InitSuccess() || !mixer.CreatePrimaryBuffers(8)) {
    state.SkipWithError("mixer not ready");
    return;
  }
  std::mt19937 random(1);
  std::uniform_int_distribution<int> sample(-20000, 20000);
  const BufferDescription description{kSongBytes, 44100, 2};
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    AudioBuffer* song = mixer.CreateSoundBuffer(&description);
    void* region = nullptr;
    std::uint32_t length = 0;
    song->Lock(0, 0, &region, &length, nullptr, nullptr, kLockEntireBuffer);
    auto* samples = static_cast<std::int16_t*>(region);
    for (std::uint32_t s = 0; s < length / 2; ++s) samples[s] = static_cast<std::int16_t>(sample(random));
    song->Play(true);
  }
  mixer.SetAttenuationLevel(static_cast<int>(state.range(1)));
  PullBlocks(state, device);
}

void BM_ToneBlock(benchmark::State& state) {
  IMIX device("DirectX", kRing, kBlockBytes);
  Mixer mixer(&device, nullptr);
  if (!mixer.InitSuccess() || !mixer.CreatePrimaryBuffers(8)) {
    state.SkipWithError("mixer not ready");
    return;
  }
  // Long enough (about three million blocks) to play through the whole measurement.
  mixer.GenerateSineWav(kToneBoth, 1000.0, 40000.0, 6);
  mixer.SetAttenuationLevel(static_cast<int>(state.range(0)));
  PullBlocks(state, device);
}

BENCHMARK(BM_MixedBlock)->ArgNames({"songs", "shift"})->Args({1, 0})->Args({2, 0})->Args({2, 2});
BENCHMARK(BM_ToneBlock)->ArgName("shift")->Arg(0)->Arg(2);

}  // namespace
}  // namespace calyra

BENCHMARK_MAIN();
