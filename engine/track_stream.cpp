/*
 * Load builds a chain in which each stage takes the one before it by move: mapped file, then
 * decode source, then buffer feeder; the other members forward to that feeder.
 */
#include "engine/track_stream.h"

#include "platform/mapped_file.h"

namespace calyra {

TrackStream::TrackStream(DriverOps& driver, std::atomic<SlotState>& state, AutoResetEvent& notifyEvent,
                         std::uint32_t loadSequence)
    : driver_(driver), state_(state), notifyEvent_(notifyEvent), loadSequence_(loadSequence) {}

std::int32_t TrackStream::Load(const std::string& path) {
  auto file = std::make_unique<MappedFile>(path);
  if (!file->IsOpen()) return kErrorFileNotOpened;
  auto source = std::make_unique<DecodeSource>(std::move(file));
  if (!source->IsValid()) return kErrorUnreadable;
  feeder_ = std::make_unique<BufferFeeder>(std::move(source), driver_, state_, notifyEvent_);
  if (!feeder_->CreateBuffer() || !feeder_->Prime()) {
    // Dropping the feeder frees the source and file it owns, which leaves feeder_ null.
    feeder_.reset();
    return kErrorUnreadable;
  }
  return 0;
}

}  // namespace calyra
