// Sound buffers under real threads: a writer refilling the ring as the engine's
// service thread does, the block thread rendering, and control threads changing
// levels, notifications and playback meanwhile. Run under ThreadSanitizer too.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "mixing/output_pairs.h"
#include "tests/mixing/buffer_fixtures.h"

namespace calyra {
namespace {

using std::chrono::milliseconds;

// Four 2304-byte blocks form the ring the writer refills; 300 blocks are rendered in all.
constexpr std::uint32_t kFrames = 576;
constexpr std::uint32_t kBlockBytes = kFrames * 4;
constexpr int kRingBlocks = 4;
constexpr int kBlocks = 300;

// Block b carries b in every left sample and the frame number in every right one.
void WriteBlock(void* region, int block) {
  // Stereo frames: left carries the block number, which stays below 300 and so fits an int16;
  // right carries the frame number.
  auto* samples = static_cast<std::int16_t*>(region);
  for (std::uint32_t f = 0; f < kFrames; ++f) {
    samples[2 * f] = static_cast<std::int16_t>(block);
    samples[2 * f + 1] = static_cast<std::int16_t>(f);
  }
}

TEST(MixingThreads, AWriterKeepsAheadOfTheRendererAndEveryBlockArrivesInOrder) {
  auto buffer = mixing_test::MakeBuffer(kRingBlocks * kBlockBytes, 44100, 2, kFrames);
  void* ring = nullptr;
  std::uint32_t ringBytes = 0;
  ASSERT_TRUE(buffer->Lock(0, 0, &ring, &ringBytes, nullptr, nullptr, kLockEntireBuffer));
  // Blocks 0 to 3 are written before playback, so the renderer starts with a full ring.
  for (int b = 0; b < kRingBlocks; ++b)
    WriteBlock(static_cast<std::uint8_t*>(ring) + b * kBlockBytes, b);

  AutoResetEvent played;
  ASSERT_EQ(buffer->SetNotify(&played, kBlockBytes, kNotifyOnce), kNotifyArmed);
  buffer->Play(true);

  // The writer stops after block 303, the last one the loop can need, since it refills up to
  // rendered + 4.
  std::atomic<int> written{kRingBlocks};
  std::atomic<int> rendered{0};
  std::atomic<int> lockRefusals{0};
  std::atomic<int> wrongSamples{0};
  std::atomic<bool> done{false};

  // As the engine's service thread: woken once per block played, it re-arms the
  // notification and refills every ring block the renderer has finished with.
  std::thread writer([&] {
    while (written.load() < kBlocks + kRingBlocks) {
      // The 5 ms timeout lets the writer recheck progress even when no signal arrives.
      played.Wait(milliseconds(5));
      // Re-arming before refilling means the next block's signal is not missed.
      buffer->SetNotify(&played, kBlockBytes, kNotifyOnce);
      std::uint32_t position = 0;
      buffer->GetAudioPosition(&position);
      // Refills slot next % 4 only once block next - 4 in that slot has been rendered, by keeping
      // next below rendered + 4.
      for (int next = written.load(); next < rendered.load(std::memory_order_acquire) + kRingBlocks;
           ++next) {
        void* region = nullptr;
        std::uint32_t length = 0;
        // With no second-region pointers, any wrap or crossing of the cursor is refused. A refusal
        // or a short region stops the writer and is counted.
        if (!buffer->Lock((next % kRingBlocks) * kBlockBytes, kBlockBytes, &region, &length,
                          nullptr, nullptr, kLockAtOffset) ||
            length != kBlockBytes) {
          ++lockRefusals;
          return;
        }
        WriteBlock(region, next);
        buffer->Unlock();
        // The release pairs with the renderer's acquire, so the block's samples are visible before
        // it renders them.
        written.store(next + 1, std::memory_order_release);
      }
    }
  });

  // As the window's thread: levels and queries that must not disturb the output.
  std::thread control([&] {
    while (!done.load()) {
      // Zero attenuation and an empty fade are expected to leave the samples unchanged while they
      // race with rendering.
      buffer->SetAttenuation(0);
      buffer->ProgramFade(0, 0);
      std::uint32_t position = 0;
      buffer->GetAudioPosition(&position);
      buffer->IsPlaying();
      std::this_thread::yield();
    }
  });

  // As the block thread: never renders a ring block the writer has not refilled.
  std::thread renderer([&] {
    std::vector<std::int16_t> left(kFrames), right(kFrames);
    for (int b = 0; b < kBlocks; ++b) {
      while (written.load(std::memory_order_acquire) <= b) std::this_thread::yield();
      buffer->ProcessBuffers(left.data(), right.data());
      for (std::uint32_t f = 0; f < kFrames; ++f) {
        if (left[f] != b || right[f] != static_cast<std::int16_t>(f)) ++wrongSamples;
      }
      rendered.store(b + 1, std::memory_order_release);
    }
  });

  renderer.join();
  // The writer may still have refills left after the last render. Waiting for them, or for a
  // refusal, keeps the writer from being joined mid-loop.
  while (written.load() < kBlocks + kRingBlocks && lockRefusals.load() == 0) {
    std::this_thread::sleep_for(milliseconds(1));
  }
  done = true;
  writer.join();
  control.join();
  EXPECT_EQ(lockRefusals.load(), 0);
  EXPECT_EQ(wrongSamples.load(), 0);
  EXPECT_EQ(rendered.load(), kBlocks);
}

TEST(MixingThreads, PlayAndStopFromAnotherThreadLeaveAConsistentPlacement) {
  constexpr std::uint32_t kSmallFrames = 64;
  // Two output pairs means four channels. Channel c's half h points into halves[c * 2 + h].
  DeviceState state{};
  state.outputPairCount = 2;
  state.preferredBlockFrames = kSmallFrames;
  std::vector<std::vector<std::int16_t>> halves(8, std::vector<std::int16_t>(kSmallFrames));
  for (int channel = 0; channel < 4; ++channel) {
    for (int half = 0; half < 2; ++half) {
      state.bufferInfos[channel].buffers[half] =
          halves[static_cast<std::size_t>(channel * 2 + half)].data();
    }
  }
  std::vector<std::unique_ptr<AudioBuffer>> owned;
  std::vector<AudioBuffer*> table;
  // Three looping songs, each holding a distinct constant, so a mixed output sample shows which
  // songs were summed.
  for (std::int16_t value : {1000, 10, 100}) {
    owned.push_back(mixing_test::MakeBuffer(4 * kSmallFrames * 4, 44100, 2, kSmallFrames));
    mixing_test::WriteStorage(*owned.back(),
                              mixing_test::ConstantFrames(4 * kSmallFrames, value, value));
    owned.back()->Play(true);
    table.push_back(owned.back().get());
  }
  std::mutex mixerLock;
  // Dedicated pairs are used only when at most two buffers play and none is shared; otherwise the
  // shared placement mixes them. The mutex serialises this with the final direct call.
  const auto bufferSwitch = [&](int half) {
    std::lock_guard guard(mixerLock);
    std::vector<AudioBuffer*> playing;
    bool anyShared = false;
    for (AudioBuffer* buffer : table) {
      if (!buffer->IsPlaying()) continue;
      playing.push_back(buffer);
      anyShared = anyShared || buffer->GetOwner() == kOwnerShared;
    }
    if (playing.empty()) return;
    if (!anyShared && playing.size() <= 2) {
      AssignOutputPairs(playing, state, half);
    } else {
      AssignOutputPairsShared(playing, state, half);
    }
  };

  std::atomic<bool> stop{false};
  std::thread blockThread([&] {
    for (int half = 0; !stop.load(); half ^= 1) bufferSwitch(half);
  });
  for (int i = 0; i < 2000; ++i) {
    // Toggles buffers 1 and 2 from this thread while the block thread keeps placing them.
    AudioBuffer* buffer = table[1 + i % 2];
    if (buffer->IsPlaying()) {
      buffer->Stop();
    } else {
      buffer->Play(true);
    }
    if (i % 64 == 0) buffer->SetAttenuation(0);
  }
  stop = true;
  blockThread.join();

  // Stop clears the owner, so all three restart unshared and bufferSwitch(0) takes the shared path
  // with three songs.
  table[1]->Stop();
  table[2]->Stop();
  table[1]->Play(true);
  table[2]->Play(true);
  bufferSwitch(0);
  EXPECT_EQ(table[0]->GetOwner(), 0);
  EXPECT_EQ(table[1]->GetOwner(), kOwnerShared);
  EXPECT_EQ(table[2]->GetOwner(), kOwnerShared);
  EXPECT_EQ(halves[0][0], 1000);                // pair 0 left, half 0
  // Channel 2 half 0 holds buffers 1 and 2 mixed: 10 + 100 = 110.
  EXPECT_EQ(halves[4][kSmallFrames - 1], 110);  // pair 1 left, half 0
}

}  // namespace
}  // namespace calyra
