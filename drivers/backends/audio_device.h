#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "drivers/backends/render_device.h"

namespace calyra {

// The one format every back end plays: 16-bit stereo at 44100 Hz, interleaved,
// little-endian.
inline constexpr std::uint32_t kOutputFrameRate = 44100;
inline constexpr std::uint32_t kOutputChannels = 2;
inline constexpr std::uint32_t kOutputBitsPerSample = 16;
inline constexpr std::uint32_t kOutputFrameBytes = 4;

enum class WriteResult {
  Written,      // the device took every frame
  Interrupted,  // Interrupt was called; the device may have taken part of the frames
  Failed,       // the device can no longer play; ErrorText says why
};

// An open output device; closed by its destructor.
//
// Threads: Write, Stop, DelayFrames and the destructor belong to one thread,
// the writer.
// Interrupt, Underruns and ErrorText may be called from any thread.
class AudioOutput {
 public:
  virtual ~AudioOutput() = default;

  // Plays whole frames, blocking until the device has taken all of them, so the
  // device paces the writer. Allocates nothing. After Failed, every later Write
  // fails as well.
  virtual WriteResult Write(std::span<const std::uint8_t> frames) = 0;
  // Makes a Write in progress return Interrupted promptly, and every later one
  // at once, until Stop.
  virtual void Interrupt() = 0;
  // Discards what the device holds but has not yet played and ends an
  // interruption; the next Write starts the device again.
  virtual void Stop() = 0;
  // Frames taken by Write that the listener has not heard yet: what the device
  // still holds. The writer's thread only; 0 when the device cannot tell.
  virtual std::uint32_t DelayFrames() = 0;
  // Times the device ran out of frames and was restarted.
  virtual std::uint64_t Underruns() const = 0;
  // Why the device failed; empty while it has not.
  virtual std::string ErrorText() const = 0;
};

// How a device is opened.
struct OutputSettings {
  std::uint32_t blockFrames = 0;  // the back end sizes its buffer from it
  RenderTarget render{};          // only the render device looks at it
};

// A kind of output device: ALSA playback, or the render device.
class AudioBackend {
 public:
  virtual ~AudioBackend() = default;

  // The devices that play the output format, in the order they are offered.
  virtual std::vector<std::string> ListDevices() = 0;
  // Opens a device for the output format. Null on failure, with the reason in
  // error.
  virtual std::unique_ptr<AudioOutput> Open(const std::string& name, const OutputSettings& settings,
                                            std::string& error) = 0;
};

// The process's two back ends.
AudioBackend& AlsaBackend();
AudioBackend& RenderBackend();

struct OutputDevice {
  AudioBackend* backend;
  std::string name;
};

// Every output device: ALSA's playable devices, then the render device, which
// is always there and so is the first one on a machine without a sound card.
// While an OnlyRenderDevice lives, the render device alone.
std::vector<OutputDevice> ListOutputDevices();

// For a render: while it lives, no sound card is looked at and the render
// device is the only output device. Device ids are positions in the list, so
// make it before the drivers list their devices and keep it until they are
// closed. One at a time.
class OnlyRenderDevice {
 public:
  OnlyRenderDevice();
  ~OnlyRenderDevice();
  OnlyRenderDevice(const OnlyRenderDevice&) = delete;
  OnlyRenderDevice& operator=(const OnlyRenderDevice&) = delete;
};

}  // namespace calyra
