#pragma once

// A benchmark's own temporary directory: made, entered, and given a key store
// of its own, so that a run neither reads nor writes the user's settings.

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

namespace calyra::bench {

// The directory's path, or nothing when it cannot be made.
inline std::optional<std::string> EnterScratchDirectory(const std::string& prefix) {
  std::string dir = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (mkdtemp(dir.data()) == nullptr) return std::nullopt;
  std::error_code failure;
  std::filesystem::current_path(dir, failure);
  if (failure) return std::nullopt;
  setenv("CALYRA_USER_HIVE", (dir + "/user.reg").c_str(), 1);
  setenv("CALYRA_SYSTEM_HIVE", (dir + "/system.reg").c_str(), 1);
  return dir;
}

}  // namespace calyra::bench
