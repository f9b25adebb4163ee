#pragma once

// A driver for the engine tests: real AudioBuffers, mixed like a mixer does it
// into one stereo pair, one output block at a time when the test says so. The
// clock moves on by each block's duration, and every tracked thread (the
// engine's service thread) finishes reacting before the next block, so every
// run produces the same samples.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "drivers/api/driver_ops.h"
#include "media/block.h"
#include "mixing/audio_buffer.h"
#include "mixing/output_pairs.h"
#include "platform/clock.h"
#include "platform/events.h"

namespace calyra::engine_test {

inline constexpr std::uint32_t kOutputFrames = 576;

// A tone request as the driver received it.
struct ToneCall {
  std::string operation;
  int channelSelector = -1;
  double first = 0.0;
  double second = 0.0;
  double third = 0.0;
  std::uint32_t attenuationDb = 0;
};

class TestDriver final : public DriverOps {
 public:
  explicit TestDriver(VirtualClock& clock, std::uint32_t outputFrames = kOutputFrames)
      : clock_(clock), outputFrames_(outputFrames), left_(outputFrames), right_(outputFrames) {
    state_.outputPairCount = 1;
    state_.preferredBlockFrames = static_cast<std::int32_t>(outputFrames);
    state_.outputBufferCount = 2;
    state_.bufferInfos[0].buffers[0] = left_.data();
    state_.bufferInfos[1].channelNumber = 1;
    state_.bufferInfos[1].buffers[0] = right_.data();
  }

  // Set before the engine is initialised.
  bool configureResult = true;
  bool openResult = true;
  // CreateSoundBuffer answers null.
  std::atomic<bool> refuseBuffers{false};
  // CreateSoundBuffer hands out buffers without storage (they cannot be locked).
  std::atomic<bool> unusableBuffers{false};
  // Each output block moves the clock on by its duration.
  std::atomic<bool> advanceClock{true};
  // Each output block waits for the tracked threads; without it the engine's
  // service thread may fall behind the device, as a busy machine makes it.
  std::atomic<bool> waitForTrackedThreads{true};
  // Output blocks are silence and no sound buffer advances, as while the
  // mixer plays a test tone; the clock moves on all the same.
  std::atomic<bool> holdSongs{false};
  // Frames the device holds before they are heard (GetOutputPosition).
  std::atomic<std::uint64_t> deviceDelayFrames{0};
  // Called as CreateSoundBuffer begins (a load is under way), on the loading
  // thread. Set before the engine is used.
  std::function<void()> onCreateSoundBuffer;

  bool Configure(int blockFrames, int deviceIndex) override {
    Record("Configure " + std::to_string(blockFrames) + " " + std::to_string(deviceIndex));
    return configureResult;
  }
  bool Open(void*, int maxSoundBuffers) override {
    Record("Open " + std::to_string(maxSoundBuffers));
    open_ = openResult;
    return openResult;
  }
  void Close() override {
    Record("Close at " + std::to_string(clock_.NowMs()));
    const std::lock_guard lock(mutex_);
    open_ = false;
    buffers_.clear();
  }

  ASIOAudioBuffer* CreateSoundBuffer(const BufferDescription* description) override {
    if (onCreateSoundBuffer) onCreateSoundBuffer();
    const std::lock_guard lock(mutex_);
    if (!open_ || refuseBuffers) return nullptr;
    BufferDescription made = *description;
    if (unusableBuffers) made.bufferBytes = 0;
    auto buffer = std::make_unique<AudioBuffer>(&made, outputFrames_, kTargetRate,
                                                static_cast<std::uint16_t>(created_++), true);
    if (!unusableBuffers && !buffer->InitSuccess()) return nullptr;
    buffers_.push_back(std::move(buffer));
    return buffers_.back().get();
  }
  void ReleaseSoundBuffer(ASIOAudioBuffer* buffer) override {
    const std::lock_guard lock(mutex_);
    std::erase_if(buffers_, [&](const auto& owned) { return owned.get() == buffer; });
  }

  bool SetSampleRate(std::uint32_t) override { return false; }
  std::uint32_t GetSampleRate() override { return open_ ? kTargetRate : 0; }
  std::uint32_t GetLatency() override { return outputFrames_; }
  void EnableMusic(bool enable) override { Record(enable ? "EnableMusic 1" : "EnableMusic 0"); }
  void EnableWav(bool enable) override { Record(enable ? "EnableWav 1" : "EnableWav 0"); }
  void GenerateSineWav(int selector, double hz, double seconds, std::uint32_t db) override {
    RecordTone({"GenerateSineWav", selector, hz, seconds, 0.0, db});
  }
  void GenerateSweepWav(int selector, double startHz, double endHz, double seconds, std::uint32_t db) override {
    RecordTone({"GenerateSweepWav", selector, startHz, endHz, seconds, db});
  }
  std::uint32_t GenerateSineWavA(double hz, double seconds, std::uint32_t db) override {
    RecordTone({"GenerateSineWavA", -1, hz, seconds, 0.0, db});
    return 11;
  }
  std::uint32_t GenerateSineWavB(double hz, double seconds, std::uint32_t db) override {
    RecordTone({"GenerateSineWavB", -1, hz, seconds, 0.0, db});
    return 22;
  }
  void GenerateSweepWavA(double startHz, double endHz, double seconds, std::uint32_t db) override {
    RecordTone({"GenerateSweepWavA", -1, startHz, endHz, seconds, db});
  }
  void GenerateSweepWavB(double startHz, double endHz, double seconds, std::uint32_t db) override {
    RecordTone({"GenerateSweepWavB", -1, startHz, endHz, seconds, db});
  }
  AutoResetEvent* GetVUMeterEventHandle() override { return &levelEvent_; }
  std::uint32_t GetVUMeterLevels() override { return 0x12340567; }
  void SetAttenuationLevel(int level) override { Record("SetAttenuationLevel " + std::to_string(level)); }
  void GetOutputPosition(std::uint64_t& mixedFrames, std::uint64_t& heardFrames) override {
    const std::lock_guard lock(mutex_);
    mixedFrames = renderedFrames_;
    heardFrames = renderedFrames_ - std::min<std::uint64_t>(deviceDelayFrames, renderedFrames_);
  }

  // One output block: every playing buffer rendered (summed with saturation
  // when more than one plays) into the captured stereo output; then the clock
  // moves on and the tracked threads react.
  void RenderOutputBlock() {
    {
      const std::lock_guard lock(mutex_);
      std::vector<AudioBuffer*> playing;
      bool anyShared = false;
      for (const auto& buffer : buffers_) {
        if (holdSongs || !buffer->IsPlaying()) continue;
        playing.push_back(buffer.get());
        anyShared = anyShared || buffer->GetOwner() == kOwnerShared;
      }
      if (playing.empty()) {
        std::ranges::fill(left_, std::int16_t{0});
        std::ranges::fill(right_, std::int16_t{0});
      } else if (!anyShared && playing.size() == 1) {
        AssignOutputPairs(playing, state_, 0);
      } else {
        AssignOutputPairsShared(playing, state_, 0);
      }
      for (std::uint32_t frame = 0; frame < outputFrames_; ++frame) {
        output_.push_back(left_[frame]);
        output_.push_back(right_[frame]);
      }
      renderedFrames_ += outputFrames_;
    }
    if (advanceClock) {
      const std::uint64_t micros = renderedFrames_ * 1000000 / kTargetRate;
      clock_.AdvanceMicros(micros - clockMicros_);
      clockMicros_ = micros;
    }
    if (waitForTrackedThreads) WaitUntilTrackedThreadsIdle();
  }

  // Output blocks until `frames` have been rendered (whole output blocks).
  void Render(std::uint64_t frames) {
    for (std::uint64_t done = 0; done < frames; done += outputFrames_) RenderOutputBlock();
  }
  // Whole song blocks.
  void RenderBlocks(int blocks) { Render(std::uint64_t{kBlockFrames} * static_cast<std::uint64_t>(blocks)); }

  // The interleaved stereo output so far, handed over.
  std::vector<std::int16_t> TakeOutput() {
    const std::lock_guard lock(mutex_);
    return std::exchange(output_, {});
  }
  std::size_t LiveBuffers() const {
    const std::lock_guard lock(mutex_);
    return buffers_.size();
  }
  std::size_t PlayingBuffers() const {
    const std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::ranges::count_if(buffers_, [](const auto& b) { return b->IsPlaying(); }));
  }
  std::vector<std::string> Calls() const {
    const std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<ToneCall> Tones() const {
    const std::lock_guard lock(mutex_);
    return tones_;
  }

 private:
  void Record(std::string call) {
    const std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  void RecordTone(ToneCall call) {
    const std::lock_guard lock(mutex_);
    tones_.push_back(std::move(call));
  }

  VirtualClock& clock_;
  const std::uint32_t outputFrames_;
  mutable std::mutex mutex_;  // the mixer's lock: before any buffer's lock
  std::vector<std::unique_ptr<AudioBuffer>> buffers_;
  std::atomic<bool> open_{false};
  int created_ = 0;
  std::vector<std::int16_t> left_;
  std::vector<std::int16_t> right_;
  DeviceState state_{};
  std::vector<std::int16_t> output_;
  std::uint64_t renderedFrames_ = 0;
  std::uint64_t clockMicros_ = 0;
  std::vector<std::string> calls_;
  std::vector<ToneCall> tones_;
  AutoResetEvent levelEvent_;
};

}  // namespace calyra::engine_test
