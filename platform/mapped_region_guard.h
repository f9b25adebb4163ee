#pragma once

#include <atomic>
#include <cstddef>

namespace calyra {

// Keeps a file that another program truncates while we have it mapped from
// killing the process. Touching a mapped page that now lies past the end of the
// file raises SIGBUS; for an address inside a registered region the handler maps
// a page of zeros over the faulting page, raises the region's fault flag and lets
// the access complete, so the reader sees silence and ends the song at its next
// check. Any other SIGBUS goes to the handler that was installed before ours (or
// the default action). The handler is installed with the first registration.
//
// Registration is thread-safe; the registry holds kCapacity regions at a time.
class MappedRegionGuard {
 public:
  static constexpr std::size_t kCapacity = 256;

  MappedRegionGuard() = default;
  // Registers [base, base + length). IsActive() is false when the registry is
  // full or the handler could not be installed; the region is then unguarded.
  MappedRegionGuard(const void* base, std::size_t length, bool writable);
  ~MappedRegionGuard() { Release(); }
  MappedRegionGuard(MappedRegionGuard&& other) noexcept;
  MappedRegionGuard& operator=(MappedRegionGuard&& other) noexcept;
  MappedRegionGuard(const MappedRegionGuard&) = delete;
  MappedRegionGuard& operator=(const MappedRegionGuard&) = delete;

  bool IsActive() const { return slot_ >= 0; }
  // True once an access inside the region hit a page past the end of its file.
  bool Faulted() const;
  // Unregisters; call before the region is unmapped. Idempotent.
  void Release();

  // The fault flag of the registered region holding address, or a flag that is
  // never raised. Stays meaningful while that region stays registered; cheap to
  // poll (one relaxed load) once looked up.
  static const std::atomic<bool>& FaultFlag(const void* address);

 private:
  int slot_ = -1;
};

}  // namespace calyra
