/*
 * Carries the MMSys Wav driver through Configure, Open and Close over the wave-out layer, and
 * lists its devices. Configure counts the devices and picks a device index and block size. Open
 * builds a WaveOutStream on that device, then a Mixer whose clock is the render target's when the
 * device is the render device. It then points the stream at the Mixer's IMIX and starts it. Close
 * keeps the stream's error text, stops and drops the stream, then deletes the Mixer. Position,
 * underruns and error text come from the stream while one exists.
 */
#include "drivers/mmsys_wav/mmsys_wav_driver.h"

#include <array>
#include <cstring>
#include <new>

#include "drivers/mmsys_wav/wave_out.h"
#include "settings/app_settings.h"

namespace calyra {
namespace {

// The number of wave-out devices, or 0 when one of them cannot be described.
unsigned CountWaveOutDevices() {
  // WaveOutGetNumDevs lists the devices afresh, so the ids checked below and later lookups by id
  // refer to this same list.
  const unsigned count = WaveOutGetNumDevs();
  for (unsigned id = 0; id < count; ++id) {
    WaveOutCaps caps;
    // One unreadable device makes the count 0, which Configure reports as having no device.
    if (WaveOutGetDevCaps(id, caps) != kMmSysErrNoError) return 0;
  }
  return count;
}

}  // namespace

// Unreadable devices are skipped but still counted, so the count can exceed the names written;
// AppendDeviceName's false stops the list at the first name that does not fit.
unsigned ListWaveOutDeviceNames(std::span<char, kDeviceListBytes> block) {
  const unsigned count = WaveOutGetNumDevs();
  std::size_t used = 0;
  for (unsigned id = 0; id < count; ++id) {
    WaveOutCaps caps;
    if (WaveOutGetDevCaps(id, caps) != kMmSysErrNoError) continue;
    if (!AppendDeviceName(block, used, caps.productName)) break;
  }
  return count;
}

bool MmsysWavDriver::Configure(int blockFrames, int deviceIndex) {
  Close();
  lastError_.clear();
  // State is reset before any check, so a failed Configure leaves the driver unconfigured and
  // GetLatency reporting kDefaultBufSize.
  configured_ = false;
  deviceIndex_ = 0;
  bufSize_ = kDefaultBufSize;
  const unsigned count = CountWaveOutDevices();
  if (count == 0) {
    lastError_ = "no wave-out device";
    return false;
  }
  const DeviceSettings settings = ChooseDeviceSettings(static_cast<int>(count), blockFrames, deviceIndex, stored_,
                                                       DriverConfigFileName(kDriverIdWav));
  deviceIndex_ = settings.deviceIndex;
  bufSize_ = settings.bufSize;
  configured_ = true;
  return true;
}

bool MmsysWavDriver::Open(void* window, int maxSoundBuffers) {
  Close();
  lastError_.clear();
  const auto fail = [this](const char* why) {
    lastError_ = why;
    return false;
  };
  if (!configured_) return fail("the driver has no device");
  const auto blockFrames = static_cast<std::uint32_t>(bufSize_);
  // The nothrow allocation turns a failed allocation into a return value instead of an exception.
  stream_.reset(new (std::nothrow) WaveOutStream(static_cast<unsigned>(deviceIndex_), blockFrames, renderTarget_));
  if (!stream_) return fail("out of memory");
  if (!stream_->Usable()) return fail("the device does not play 16-bit stereo at 44100 Hz");
  // No lastError_ here: while stream_ exists, ErrorText answers with the stream's own text first.
  if (!stream_->Open()) return false;  // the stream says why
  // Offline, tone set-ups take no time on the render device's own clock, so a
  // melody's gaps are the same on every run.
  WaveOutCaps caps;
  // The product name is the only test for the render device; if the caps cannot be read, the
  // steady or set clock is used.
  const bool onRenderDevice = WaveOutGetDevCaps(static_cast<unsigned>(deviceIndex_), caps) == kMmSysErrNoError &&
                              kRenderDeviceName == caps.productName;
  const Clock& mixerClock = onRenderDevice && renderTarget_.clock != nullptr ? *renderTarget_.clock : *clock_;
  if (!MakeMixer(DriverType::MmsysWav, kWaveOutRingBlocks, stream_->BlockBytes(), window, mixerClock,
                 maxSoundBuffers)) {
    return fail("the mixer could not be made");
  }
  // The source is set before Start so the stream's first block already has the IMIX to draw from.
  stream_->SetSource(Imix());
  if (!stream_->Start()) return fail("the stream could not be started");
  return true;
}

void MmsysWavDriver::Close() {
  if (stream_) {
    // Read before Stop and reset, since the text goes with the stream; an empty text leaves the
    // Configure or Open reason in place.
    if (std::string streamError = stream_->ErrorText(); !streamError.empty()) lastError_ = std::move(streamError);
    stream_->Stop();
    stream_.reset();
  }
  DeleteMixer();
}

std::uint32_t MmsysWavDriver::GetLatency() { return static_cast<std::uint32_t>(bufSize_); }

void MmsysWavDriver::GetOutputPosition(std::uint64_t& mixedFrames, std::uint64_t& heardFrames) {
  mixedFrames = heardFrames = 0;
  if (stream_) stream_->GetOutputPosition(mixedFrames, heardFrames);
}

std::uint64_t MmsysWavDriver::Underruns() const { return stream_ ? stream_->Underruns() : 0; }

std::string MmsysWavDriver::ErrorText() const {
  if (stream_) {
    if (std::string streamError = stream_->ErrorText(); !streamError.empty()) return streamError;
  }
  return lastError_;
}

std::vector<std::string> MmsysWavDriver::DeviceNames() {
  std::array<char, kDeviceListBytes> block{};
  const unsigned count = ListWaveOutDeviceNames(block);
  std::vector<std::string> names;
  // The block holds names ended by NUL bytes, with an empty name at the end; for "A\0BB\0\0" and a
  // count of 3, names are read at offsets 0 and 2, then block[5] is empty and the loop stops with
  // two names.
  for (std::size_t offset = 0; names.size() < count && offset < block.size() && block[offset] != '\0';) {
    names.emplace_back(block.data() + offset);
    offset += names.back().size() + 1;
  }
  return names;
}

// With no devices this gives -1.
int MmsysWavDriver::RenderDeviceIndex() { return static_cast<int>(WaveOutGetNumDevs()) - 1; }

}  // namespace calyra
