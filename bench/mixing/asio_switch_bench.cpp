// One ASIOBuffers buffer switch of two crossfading songs, 256 frames, for each
// sample type, against a plain loop that sums the same two 16-bit streams with
// saturation and converts the sum to that type. Prints the time of each and
// their ratio (the goal is at most 2).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "mixing/asio_buffers.h"
#include "tests/support/fake_asio_driver.h"

namespace calyra {
namespace {

constexpr std::int32_t kFrames = 256;
constexpr std::uint32_t kSongBytes = 4 * 4608 * 4;  // a song's ring of four decode blocks
constexpr int kSwitchesPerRun = 2000;
constexpr int kRuns = 15;

std::vector<std::int16_t> RandomStereo(std::uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> sample(-20000, 20000);
  std::vector<std::int16_t> samples(kSongBytes / 2);
  for (auto& s : samples) s = static_cast<std::int16_t>(sample(random));
  return samples;
}

template <typename Body>
double MedianNanosPerCall(Body&& body) {
  std::vector<double> runs;
  for (int run = 0; run < kRuns; ++run) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kSwitchesPerRun; ++i) body(i);
    const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
    runs.push_back(spent.count() / kSwitchesPerRun);
  }
  std::nth_element(runs.begin(), runs.begin() + kRuns / 2, runs.end());
  return runs[kRuns / 2];
}

double SwitchNanos(ASIOSampleType type, const std::vector<std::int16_t>& a, const std::vector<std::int16_t>& b) {
  test::FakeAsioDriver driver({.blockFrames = kFrames, .sampleType = type});
  std::atomic<std::uint32_t> levels{0};
  ASIOBuffers mixer(nullptr, &driver, &levels);
  mixer.CreatePrimaryBuffers(8);
  mixer.SetAttenuationLevel(1);
  const BufferDescription description{kSongBytes, 44100, 2};
  for (const std::vector<std::int16_t>* song : {&a, &b}) {
    ASIOAudioBuffer* buffer = mixer.CreateSoundBuffer(&description);
    void* region = nullptr;
    std::uint32_t bytes = 0;
    buffer->Lock(0, 0, &region, &bytes, nullptr, nullptr, kLockEntireBuffer);
    std::memcpy(region, song->data(), bytes);
    buffer->Play(true);
  }
  driver.SwitchBlock(0);  // both summed from here on
  return MedianNanosPerCall([&](int i) { driver.SwitchBlock(i & 1); });
}

// The plain loop: saturating sum of two interleaved 16-bit streams, shifted by
// the master attenuation and converted to the driver's type, one channel buffer each.
double PlainNanos(ASIOSampleType type, const std::vector<std::int16_t>& a, const std::vector<std::int16_t>& b) {
  std::vector<std::uint8_t> left(kFrames * 4);
  std::vector<std::uint8_t> right(kFrames * 4);
  const std::size_t ringFrames = a.size() / 2;
  std::size_t cursor = 0;
  volatile std::uint8_t sink = 0;
  const double nanos = MedianNanosPerCall([&](int) {
    for (std::int32_t f = 0; f < kFrames; ++f) {
      const std::size_t at = 2 * ((cursor + static_cast<std::size_t>(f)) % ringFrames);
      const auto l = static_cast<std::int16_t>(std::clamp(a[at] + b[at], -32768, 32767) >> 1);
      const auto r = static_cast<std::int16_t>(std::clamp(a[at + 1] + b[at + 1], -32768, 32767) >> 1);
      if (type == kASIOSampleInt16) {
        std::memcpy(&left[2 * static_cast<std::size_t>(f)], &l, 2);
        std::memcpy(&right[2 * static_cast<std::size_t>(f)], &r, 2);
      } else if (type == kASIOSampleInt24) {
        const std::int32_t l24 = l * 256;
        const std::int32_t r24 = r * 256;
        std::memcpy(&left[3 * static_cast<std::size_t>(f)], &l24, 3);
        std::memcpy(&right[3 * static_cast<std::size_t>(f)], &r24, 3);
      } else {
        const std::int32_t l32 = l * 65536;
        const std::int32_t r32 = r * 65536;
        std::memcpy(&left[4 * static_cast<std::size_t>(f)], &l32, 4);
        std::memcpy(&right[4 * static_cast<std::size_t>(f)], &r32, 4);
      }
    }
    cursor = (cursor + kFrames) % ringFrames;
    sink = static_cast<std::uint8_t>(sink + left[0] + right[kFrames]);
  });
  return nanos;
}

}  // namespace
}  // namespace calyra

int main() {
  using namespace calyra;
  const std::vector<std::int16_t> a = RandomStereo(1);
  const std::vector<std::int16_t> b = RandomStereo(2);
  std::printf("one buffer switch, two crossfading songs, %d frames (median of %d runs)\n", kFrames, kRuns);
  for (const ASIOSampleType type : {kASIOSampleInt16, kASIOSampleInt24, kASIOSampleInt32}) {
    const double mixer = SwitchNanos(type, a, b);
    const double plain = PlainNanos(type, a, b);
    std::printf("type %d: ASIOBuffers %.0f ns, plain loop %.0f ns, ratio %.2f\n", type, mixer, plain, mixer / plain);
  }
  return 0;
}
