#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "drivers/mmsys_wav/wave_out.h"
#include "mixing/imix.h"
#include "platform/events.h"

namespace calyra {

// Blocks kept queued on the wave-out device. What the mixer renders is heard
// after these and after what the device itself holds (ALSA: at least four
// blocks and 100 ms; the render device: nothing offline).
inline constexpr int kWaveOutRingBlocks = 8;
// The peaks of this many of the latest blocks are kept, so that the level
// word can be that of the block being heard while the device holds them.
inline constexpr int kWaveOutLevelHistoryBlocks = 512;

// The MMSys Wav driver's stream: a ring of eight blocks queued on a wave-out
// device, refilled by a feeder thread through IMIX::PrepareBuffer whenever the
// device has taken a block, and queued again.
//
// Lifecycle, all on the thread that opens and closes the driver:
// construct (queries the format), Open (ring and device), SetSource, Start
// (queues eight silent blocks, starts the feeder), Stop, destroy. Every step
// after the constructor fails, or does nothing, when the one before it did
// not succeed; destruction is safe in every state and returns promptly.
//
// The feeder runs at high priority as a tracked thread (offline rendering
// waits for it). It is the only caller of the source's PrepareBuffer, refills
// in ring order from where it stopped, and ends when a block cannot be
// written (the device failed): output then stops until the stream is
// destroyed. The ring, the headers, the level history and the event are made
// before it starts: it allocates nothing. Before each block it publishes the
// peaks of the block the device is playing, which the device's position tells
// (the last frame played is in it), so the level meters follow the sound.
class WaveOutStream {
 public:
  // Asks the device whether it plays 16-bit stereo 44100 Hz; the stream is
  // unusable when it does not (or the id is unknown). blockFrames: frames per
  // block; render: what the device plays to if it is the render device.
  WaveOutStream(unsigned deviceId, std::uint32_t blockFrames, RenderTarget render = {});
  // Wakes and joins the feeder, then resets, unprepares and closes the device.
  ~WaveOutStream();
  WaveOutStream(const WaveOutStream&) = delete;
  WaveOutStream& operator=(const WaveOutStream&) = delete;

  bool Usable() const { return usable_; }
  // Makes the zeroed ring and opens the device. False when unusable, out of
  // memory, or the device does not open (ErrorText says why); nothing is then
  // left open.
  bool Open();
  // The IMIX that fills the blocks; not owned, and it must outlive the feeder
  // (the stream's destruction ends the feeder).
  void SetSource(IMIX* source) { source_ = source; }
  // Queues the eight blocks of the ring (silent: the ring is zeroed), then
  // starts the feeder. False when the stream is not open, has no source, was
  // started before, or the thread cannot be made.
  bool Start();
  // Ends the refilling and has the device return every queued block.
  void Stop();

  std::uint32_t BlockBytes() const { return blockBytes_; }
  // Frames since Start: where the block being mixed (or the next one) ends,
  // and how many the device has played. Any thread; 0 before Start.
  void GetOutputPosition(std::uint64_t& mixedFrames, std::uint64_t& heardFrames) const;
  // Times the device ran out of blocks (0 before Open).
  std::uint64_t Underruns() const;
  // Why the device did not open or stopped playing; empty otherwise.
  std::string ErrorText() const;

 private:
  static void OnDeviceMessage(WaveOut* waveOut, WaveOutMessage message, void* instance, WaveHeader* header);
  void Feed();
  bool IsDone(int block) const;
  int NextInUse(int block) const;
  // The peaks of the block the device plays now; `next` is the number of the
  // block about to be prepared (blocks counted from Start).
  std::uint32_t HeardLevels(std::uint64_t next) const;

  std::array<WaveHeader, kWaveOutRingBlocks> headers_;
  // Headers that were prepared at Start and so take part in the ring.
  std::array<bool, kWaveOutRingBlocks> inUse_{};
  WaveFormat format_;
  const RenderTarget render_;
  IMIX* source_ = nullptr;
  std::unique_ptr<char[]> ring_;
  // Packed peaks of block n at n % kWaveOutLevelHistoryBlocks; the primed
  // blocks are silent. The feeder's own.
  std::unique_ptr<std::uint32_t[]> levels_;
  std::uint64_t blocksQueued_ = 0;  // Start's, then the feeder's
  std::atomic<std::uint64_t> mixedFrames_{0};
  std::unique_ptr<WaveOut> waveOut_;
  std::thread feeder_;
  AutoResetEvent blockDone_;
  std::uint32_t ringBytes_;
  std::uint32_t blockBytes_ = 0;
  unsigned deviceId_;
  std::string openError_;
  bool usable_ = false;
  bool headersPrepared_ = false;
  // Set by the device's open notification, cleared by Stop.
  std::atomic<bool> deviceStarted_{false};
  // Cleared by Stop, destruction and the device's close notification.
  std::atomic<bool> running_{false};
};

}  // namespace calyra
