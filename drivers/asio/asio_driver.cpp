/*
 * Puts an ASIO-style driver behind the player's output-driver interface. Configure builds an
 * AsioDriverCatalog, picks an entry by argument or stored index, and creates its instance. Open
 * hands that instance its sample type and, on the render entry, a clock and WAV path, then builds
 * ASIOBuffers over it; Close tears these down again. The render driver set by SetRenderDriver is
 * found among the registered entries by file identity, or else appended at the index
 * RenderDeviceIndex reports. Device names come from a fresh catalogue each time, flattened into a
 * block and split back.
 */
#include "drivers/asio/asio_driver.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>
#include <ostream>
#include <sstream>

#include "settings/app_settings.h"

namespace calyra {
namespace {

// Buffer size handed to the catalogue's Name; names are already capped at 127 characters, so they
// are never cut here.
constexpr int kAsioListNameBytes = 255;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// The device index as the ASIO driver reads it when none is given: "Devnum",
// else the first character of its text file, else 0.
int StoredAsioIndex(const StoredDeviceSettings& stored) {
  if (const std::optional<std::uint32_t> devnum = stored.Devnum()) return static_cast<int>(*devnum);
  const std::string name(DriverConfigFileName(kDriverIdAsio));
  const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(name.c_str(), "r"));
  if (!file) return 0;
  // An empty file gives EOF, which like any character below '0' yields a negative value and so 0;
  // '3' gives 3, while 'a' gives 49, which Configure turns into 0 when fewer drivers exist.
  const int index = std::fgetc(file.get()) - '0';
  return index < 0 ? 0 : index;
}

bool SameFile(const std::string& a, const std::string& b) {
  std::error_code failure;
  // Compares the files by identity rather than spelling, so a relative path or a symlink to the
  // same server file matches; any error, such as a missing file, counts as different.
  return std::filesystem::equivalent(a, b, failure) && !failure;
}

}  // namespace

unsigned ListAsioDriverNames(std::span<char, kDeviceListBytes> block, std::ostream& warnings) {
  const AsioDriverCatalog catalog(warnings);
  std::size_t used = 0;
  // An id whose name cannot be read is skipped, and the first name that does not fit ends the
  // list, while the return value still counts every driver.
  for (int id = 0; id < catalog.Count(); ++id) {
    std::array<char, kAsioListNameBytes> name{};
    if (catalog.Name(id, name.data(), kAsioListNameBytes) != kASIOOk) continue;
    if (!AppendDeviceName(block, used, name.data())) break;
  }
  return static_cast<unsigned>(catalog.Count());
}

AsioDriver::AsioDriver(const StoredDeviceSettings& stored, std::ostream& warnings)
    : stored_(stored), warnings_(warnings) {}

void AsioDriver::SetRenderDriver(std::string serverPath, std::optional<ASIOSampleType> sampleType) {
  renderDriverPath_ = std::move(serverPath);
  renderSampleType_ = sampleType;
}

int AsioDriver::RegisteredRenderEntry(const AsioDriverCatalog& catalog) const {
  if (renderDriverPath_.empty()) return -1;
  for (int id = 0; id < catalog.Count(); ++id) {
    // Matching by file identity lets a registered render driver be used through its own entry
    // instead of being added a second time.
    if (SameFile(catalog.Entry(id)->serverPath, renderDriverPath_)) return id;
  }
  return -1;
}

int AsioDriver::RenderDeviceIndex() {
  if (renderDriverPath_.empty()) return -1;
  std::ostringstream quiet;
  // Warnings are discarded here; the catalogue that Configure builds reports them.
  const AsioDriverCatalog catalog(quiet);
  const int registered = RegisteredRenderEntry(catalog);
  // Without a registration the render driver sits one past the registered ones, where
  // AddUnregistered puts it: with 3 registered drivers this gives 3.
  return registered >= 0 ? registered : catalog.Count();
}

bool AsioDriver::Configure(int /*blockFrames*/, int deviceIndex) {
  // Resets everything an earlier Configure produced, so a failure below leaves no instance, render
  // flag or sample type behind.
  Close();
  lastError_.clear();
  deviceIndex_ = 0;
  onRenderEntry_ = false;
  sampleType_.reset();
  auto catalog = std::make_unique<AsioDriverCatalog>(warnings_);
  int index = deviceIndex;
  if (!renderDriverPath_.empty() && deviceIndex >= 0) {
    const int registered = RegisteredRenderEntry(*catalog);
    // Only the index RenderDeviceIndex would report selects the render driver; any other index is
    // a plain registered entry.
    if (deviceIndex == (registered >= 0 ? registered : catalog->Count())) {
      // AddUnregistered returns -1 for a missing or untrusted file, which ends Configure just
      // below.
      if (registered < 0) index = catalog->AddUnregistered(kAsioRenderDriverName, renderDriverPath_, std::nullopt);
      if (index < 0) {
        lastError_ = "the render driver " + renderDriverPath_ + " cannot be used";
        return false;
      }
      onRenderEntry_ = true;
    }
  }
  const int count = catalog->Count();
  if (count == 0) {
    lastError_ = "no ASIO driver is registered";
    return false;
  }
  // A negative argument means no index was given.
  if (deviceIndex < 0) index = StoredAsioIndex(stored_);
  // A negative stored index stays negative and matches no driver.
  if (index >= count) index = 0;
  // On any failure below, the local catalogue is destroyed on return, so catalog_ stays empty and
  // Open refuses to run.
  status_ = catalog->OpenInstance(index, &instance_);
  if (status_ != kASIOOk || instance_ == nullptr) {
    lastError_ = "the ASIO driver could not be created (" + std::to_string(status_) + ")";
    instance_ = nullptr;
    // Keeps Status nonzero when the catalogue reported success but produced no instance.
    if (status_ == kASIOOk) status_ = kAsioCatalogNoInstance;
    return false;
  }
  deviceIndex_ = index;
  sampleType_ = catalog->Entry(index)->sampleType;
  // On the render entry a sample type given to SetRenderDriver wins; otherwise the entry's
  // registered one, possibly none.
  if (onRenderEntry_ && renderSampleType_) sampleType_ = renderSampleType_;
  catalog_ = std::move(catalog);
  return true;
}

bool AsioDriver::Open(void* window, int maxSoundBuffers) {
  lastError_.clear();
  // A set mixer_ means Open already succeeded; after Close a new Configure is needed, since Close
  // drops the catalogue and instance.
  if (!catalog_ || instance_ == nullptr || status_ != kASIOOk || mixer_) {
    lastError_ = "the ASIO driver is not configured";
    return false;
  }
  if (sampleType_) {
    ASIOSampleType type = *sampleType_;
    instance_->future(kCalyraFutureSetSampleType, &type);
  }
  const Clock* mixerClock = clock_;
  if (onRenderEntry_) {
    if (renderTarget_.clock != nullptr) {
      // Offline, the driver's sleeps between blocks are where the render
      // moves on; in real time it sleeps on the render target's clock.
      Clock* pacing = renderTarget_.clock;
      // Only a VirtualClock marks offline rendering; any other clock goes to the driver unwrapped.
      if (auto* offline = dynamic_cast<VirtualClock*>(renderTarget_.clock)) {
        pacingClock_ = std::make_unique<RenderPacingClock>(*offline, renderTarget_.beforeBlock);
        pacing = pacingClock_.get();
      }
      instance_->future(kCalyraFutureSetClock, pacing);
      // ASIOBuffers times tone set-ups on the render target's own clock even when the driver paces
      // with the wrapper.
      mixerClock = renderTarget_.clock;
    }
    if (!renderTarget_.wavPath.empty()) {
      instance_->future(kCalyraFutureSetOutputPath, const_cast<char*>(renderTarget_.wavPath.c_str()));
    }
  }
  // nothrow new lets an allocation failure be reported through lastError_ like a failed
  // initialisation.
  mixer_.reset(new (std::nothrow) ASIOBuffers(window, instance_, &levelWord_, *mixerClock));
  if (!mixer_ || !mixer_->InitSuccess()) {
    lastError_ = "the ASIO driver did not initialise";
    if (mixer_ && !mixer_->ErrorText().empty()) lastError_ += ": " + std::string(mixer_->ErrorText());
    mixer_.reset();
    return false;
  }
  if (!mixer_->CreatePrimaryBuffers(maxSoundBuffers)) {
    lastError_ = "the ASIO driver refused its buffers";
    mixer_.reset();
    return false;
  }
  // Offline nothing moves the render on but the driver's blocks: it runs from
  // the start, as the render device does, so that a render begins at time 0
  // and reaches the timed actions before the first sound.
  if (pacingClock_) pacingClock_->SetBlock(mixer_->GetLatency(), mixer_->GetSampleRate());
  // Open starts the device itself only when rendering offline.
  if (pacingClock_ && !mixer_->StartDevice()) {
    lastError_ = "the ASIO driver did not start";
    mixer_.reset();
    return false;
  }
  return true;
}

void AsioDriver::Close() {
  mixer_.reset();
  catalog_.reset();
  pacingClock_.reset();
  instance_ = nullptr;
  // 1 stands for no instance, so Status is nonzero until a Configure succeeds.
  status_ = 1;
  levelWord_.store(0, std::memory_order_relaxed);
}

std::uint32_t AsioDriver::GetLatency() { return mixer_ ? mixer_->GetLatency() : 0; }

void AsioDriver::GetOutputPosition(std::uint64_t& mixedFrames, std::uint64_t& heardFrames) {
  mixedFrames = heardFrames = 0;
  if (!mixer_) return;
  // Counts whole blocks: a 512-frame latency and 10 blocks switched give heard 5120 and mixed
  // 5632, one block ahead.
  const std::uint64_t frames = mixer_->GetLatency();
  heardFrames = mixer_->BlocksSwitched() * frames;
  mixedFrames = heardFrames + frames;
}

AutoResetEvent* AsioDriver::GetVUMeterEventHandle() { return mixer_ ? mixer_->GetVUMeterEventHandle() : nullptr; }

std::uint32_t AsioDriver::GetVUMeterLevels() { return levelWord_.load(std::memory_order_relaxed); }

std::vector<std::string> AsioDriver::DeviceNames() {
  std::array<char, kDeviceListBytes> block{};
  const unsigned count = ListAsioDriverNames(block, warnings_);
  std::vector<std::string> names;
  // Reads the block as consecutive NUL-terminated names, stopping at the driver count, an empty
  // name or the block's end.
  for (std::size_t offset = 0; names.size() < count && offset < block.size() && block[offset] != '\0';) {
    names.emplace_back(block.data() + offset);
    offset += names.back().size() + 1;
  }
  return names;
}

}  // namespace calyra
