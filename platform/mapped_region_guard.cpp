#include "platform/mapped_region_guard.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <mutex>

namespace calyra {
namespace {

// Everything the handler reads is a lock-free atomic in static storage, so it
// can run on any thread at any moment, including during a registration.
struct Slot {
  std::atomic<bool> claimed{false};
  // Odd while begin, end and writable are being changed: the handler takes a
  // region only when it reads the same even value before and after it.
  std::atomic<std::uint64_t> sequence{0};
  std::atomic<std::uintptr_t> begin{0};
  std::atomic<std::uintptr_t> end{0};
  std::atomic<bool> writable{false};
  std::atomic<bool> faulted{false};
};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
static_assert(std::atomic<std::uintptr_t>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

std::array<Slot, MappedRegionGuard::kCapacity> gSlots;
const std::atomic<bool> gNeverFaulted{false};

// Written once under gInstallMutex before the handler is installed, read-only after.
struct sigaction gPrevious;
std::uintptr_t gPageSize = 0;
std::mutex gInstallMutex;
bool gInstalled = false;

struct Region {
  std::uintptr_t begin;
  std::uintptr_t end;
  bool writable;
};

// A consistent view of a slot, or false while it is free or being changed.
bool ReadSlot(const Slot& slot, Region& region) {
  const std::uint64_t before = slot.sequence.load();
  if (before % 2 != 0) return false;
  region.begin = slot.begin.load();
  region.end = slot.end.load();
  region.writable = slot.writable.load();
  return slot.sequence.load() == before && region.begin < region.end;
}

void ForwardToPrevious(int signal, siginfo_t* info, void* context) {
  if ((gPrevious.sa_flags & SA_SIGINFO) != 0) {
    gPrevious.sa_sigaction(signal, info, context);
    return;
  }
  if (gPrevious.sa_handler == SIG_IGN && info->si_code <= 0) return;  // sent, not a fault
  if (gPrevious.sa_handler != SIG_DFL && gPrevious.sa_handler != SIG_IGN) {
    gPrevious.sa_handler(signal);
    return;
  }
  // The default action: the signal stays blocked until we return, so the raised
  // one (or the repeated faulting access) then ends the process as it would have.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(SIGBUS, &fallback, nullptr);
  raise(SIGBUS);
}

void HandleSigbus(int signal, siginfo_t* info, void* context) {
  // BUS_ADRERR is what an access past the end of a mapped file raises; for a
  // signal sent by another process si_addr means nothing.
  if (info->si_code == BUS_ADRERR) {
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (Slot& slot : gSlots) {
      Region region{};
      if (!ReadSlot(slot, region) || address < region.begin || address >= region.end) continue;
      const std::uintptr_t page = address & ~(gPageSize - 1);
      const int protection = PROT_READ | (region.writable ? PROT_WRITE : 0);
      void* zeros = mmap(reinterpret_cast<void*>(page), gPageSize, protection,
                         MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (zeros == MAP_FAILED) break;
      slot.faulted.store(true);
      return;
    }
  }
  ForwardToPrevious(signal, info, context);
}

bool InstallHandler() {
  std::lock_guard lock(gInstallMutex);
  if (gInstalled) return true;
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pageSize <= 0) return false;
  gPageSize = static_cast<std::uintptr_t>(pageSize);
  if (sigaction(SIGBUS, nullptr, &gPrevious) != 0) return false;
  struct sigaction action {};
  action.sa_sigaction = HandleSigbus;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGBUS, &action, nullptr) != 0) return false;
  gInstalled = true;
  return true;
}

}  // namespace

MappedRegionGuard::MappedRegionGuard(const void* base, std::size_t length, bool writable) {
  if (base == nullptr || length == 0 || !InstallHandler()) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(base);
  for (std::size_t i = 0; i < gSlots.size(); ++i) {
    Slot& slot = gSlots[i];
    bool expected = false;
    if (!slot.claimed.compare_exchange_strong(expected, true)) continue;
    slot.sequence.fetch_add(1);
    slot.begin.store(begin);
    slot.end.store(begin + length);
    slot.writable.store(writable);
    slot.faulted.store(false);
    slot.sequence.fetch_add(1);
    slot_ = static_cast<int>(i);
    return;
  }
}

MappedRegionGuard::MappedRegionGuard(MappedRegionGuard&& other) noexcept : slot_(other.slot_) {
  other.slot_ = -1;
}

MappedRegionGuard& MappedRegionGuard::operator=(MappedRegionGuard&& other) noexcept {
  if (this != &other) {
    Release();
    slot_ = other.slot_;
    other.slot_ = -1;
  }
  return *this;
}

bool MappedRegionGuard::Faulted() const {
  return slot_ >= 0 && gSlots[static_cast<std::size_t>(slot_)].faulted.load();
}

void MappedRegionGuard::Release() {
  if (slot_ < 0) return;
  Slot& slot = gSlots[static_cast<std::size_t>(slot_)];
  slot.sequence.fetch_add(1);
  slot.begin.store(0);
  slot.end.store(0);
  slot.sequence.fetch_add(1);
  slot.claimed.store(false);
  slot_ = -1;
}

const std::atomic<bool>& MappedRegionGuard::FaultFlag(const void* address) {
  const auto where = reinterpret_cast<std::uintptr_t>(address);
  for (const Slot& slot : gSlots) {
    Region region{};
    if (ReadSlot(slot, region) && where >= region.begin && where < region.end) return slot.faulted;
  }
  return gNeverFaulted;
}

}  // namespace calyra
