#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "mixing/asio_types.h"

namespace calyra {

// A driver's registration in the machine hive, as the catalogue reads it.
struct AsioRegistration {
  std::string name{};      // the subkey of "software\asio"
  std::string serverPath{};  // the shared object; stored absolute
  std::string description{};  // empty: none (the catalogue then shows the name)
  std::optional<ASIOSampleType> sampleType{};  // stored as "SampleType"
};

// A fresh class id in registry text form, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
// (random, version 4).
std::string NewClassIdText();

// Writes the registration under a fresh class id, replacing one of the same
// name (and its class key). False, with `error` saying why, for a name that is
// empty, longer than 127 characters or holds a backslash, a server file that
// the catalogue would not load (missing, not a regular file, writable by
// others than its owner), or a hive that cannot be written.
bool RegisterAsioDriver(const AsioRegistration& registration, std::string& error);
// Removes the registration `name` and its class key. False, with `error`, when
// there is none or the hive cannot be written.
bool UnregisterAsioDriver(std::string_view name, std::string& error);

}  // namespace calyra
