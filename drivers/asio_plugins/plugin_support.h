#pragma once

// What the driver modules that ship with Calyra share: copying the texts of the
// driver contract and the layout of the integer sample types.
//
// A driver module is loaded into a host that has its own copy of every Calyra
// static library, so a module links none of them: it sees the host only through
// the IASIO contract and the virtual functions of the objects the host hands it
// (its Clock). Everything here is inline and keeps no state.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "mixing/asio_types.h"

// Marks the factory, the one symbol a module exports.
#define CALYRA_ASIO_DRIVER_EXPORT extern "C" __attribute__((visibility("default")))

namespace calyra::asio_plugin {

// Copies `source` into `destination` of `capacity` bytes, cut and terminated;
// a null destination is ignored.
inline void CopyText(char* destination, const char* source, std::size_t capacity) {
  if (destination == nullptr || capacity == 0) return;
  std::size_t length = 0;
  while (length + 1 < capacity && source[length] != '\0') ++length;
  std::memcpy(destination, source, length);
  destination[length] = '\0';
}

// Bytes per sample of the integer types 16, 17 and 18; 0 for any other type.
inline std::uint32_t SampleBytes(ASIOSampleType type) {
  switch (type) {
    case kASIOSampleInt16:
      return 2;
    case kASIOSampleInt24:
      return 3;
    case kASIOSampleInt32:
      return 4;
    default:
      return 0;
  }
}

}  // namespace calyra::asio_plugin
